// SPDX-License-Identifier: MIT
// A string capability of the terminal, looked up in terminfo.
#pragma once

#include <cstddef>

namespace sccio {

// Fills buffer with the bytes of the string capability `name` of the
// terminal on fd, as the terminal wants them sent (padding and all), and
// returns how many. 0 when $TERM is unset or unknown, the terminal lacks the
// capability, or it does not fit: the caller then has a fallback of its own.
std::size_t terminal_capability(int fd, const char* name, char* buffer, std::size_t size) noexcept;

}  // namespace sccio
