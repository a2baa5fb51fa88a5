// SPDX-License-Identifier: MIT
// The standard streams held open: one that is closed gets /dev/null in its
// place, so that no file the program opens later takes its number.
// Standard output stays unwritable (/dev/null opened for reading), so that
// what is written into a closed stdout fails as it should.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sccio {

inline void hold_standard_streams() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            ::close(held);
        }
    }
}

}  // namespace sccio
