// SPDX-License-Identifier: MIT
// Writing a whole buffer to a file descriptor, safe inside a signal handler.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace sccio {

// Writes all of text to fd, going on after a signal and after a short
// write. Stops when fd refuses it and returns false, errno saying why; most
// callers have nowhere to say so and let it go.
inline bool write_all(int fd, std::string_view text) noexcept {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace sccio
