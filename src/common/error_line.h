// SPDX-License-Identifier: MIT
// A program's message on stderr, as coreutils' error() writes it: one line,
// "PROGRAM: MESSAGE", with ": " and the system's text for an errno after
// it when there is one.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/write_all.h"

namespace sccio {

// The line goes out in one write (a long one, over 1 KiB, in several),
// nothing allocated; errno is as it was. PROGRAM is the name the program
// was invoked by, unless another is given.
inline void error_line(std::string_view message, int error = 0,
                       const char* program = program_invocation_short_name) noexcept {
    const int saved_errno = errno;
    const std::string_view parts[] = {
        program, ": ", message, error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "",
        "\n"};
    char line[1024];
    std::size_t used = 0;
    bool fits = true;
    for (const std::string_view part : parts) {
        if (used + part.size() > sizeof line) fits = false;
        if (!fits) break;
        std::memcpy(line + used, part.data(), part.size());
        used += part.size();
    }
    if (fits) {
        write_all(STDERR_FILENO, {line, used});
    } else {
        for (const std::string_view part : parts) write_all(STDERR_FILENO, part);
    }
    errno = saved_errno;
}

}  // namespace sccio
