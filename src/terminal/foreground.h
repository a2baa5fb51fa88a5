// SPDX-License-Identifier: MIT
// Output to, and control of, a terminal the program may share with a shell
// that has put it in the background.
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <csignal>

namespace sccio {

// Terminal output or control from a background process group would stop
// the program with SIGTTOU (output only with tostop set); with SIGTTOU
// blocked the kernel lets it through instead. Safe in a signal handler.
class TtouBlocked {
public:
    TtouBlocked() noexcept {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~TtouBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    TtouBlocked(const TtouBlocked&) = delete;
    TtouBlocked& operator=(const TtouBlocked&) = delete;

private:
    sigset_t saved_;
};

// Whether the program's process group is the terminal's foreground one.
inline bool in_foreground(int fd) noexcept {
    return tcgetpgrp(fd) == getpgrp();
}

}  // namespace sccio
