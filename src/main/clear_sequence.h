// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace sccio {

// Fills buffer with the bytes that blank the screen of the terminal on fd
// and home its cursor: the terminal's own clear capability from terminfo,
// or ECMA-48 home and erase where $TERM is unset or unknown. Returns the
// number of bytes written into buffer.
std::size_t clear_sequence(int fd, char* buffer, std::size_t size) noexcept;

}  // namespace sccio
