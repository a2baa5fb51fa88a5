// SPDX-License-Identifier: MIT
// Signal dispositions as the programs set them: a handler put in place
// (unless the program was started with the signal ignored), the default
// action back, a set of signals blocked or let through. Every call is
// safe inside a signal handler.
#pragma once

#include <pthread.h>

#include <csignal>
#include <initializer_list>

namespace sccio {

// The set of the signals given.
inline sigset_t signal_set(std::initializer_list<int> signals) noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : signals) sigaddset(&set, signal);
    return set;
}

// Puts handler (or SIG_IGN) in place for signal, whatever was there; `mask`
// (none when null) is blocked while it runs. What it replaced goes to
// *found when given. Returns whether it is in place.
inline bool install_handler(int signal, void (*handler)(int), const sigset_t* mask = nullptr,
                            int flags = 0, struct sigaction* found = nullptr) noexcept {
    struct sigaction action {};
    action.sa_handler = handler;
    if (mask != nullptr)
        action.sa_mask = *mask;
    else
        sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    return sigaction(signal, &action, found) == 0;
}

// The same, unless the program was started with the signal ignored (by
// nohup, or by a shell for a background job without job control): it then
// stays ignored, and false is returned.
inline bool install_unless_ignored(int signal, void (*handler)(int), const sigset_t* mask = nullptr,
                                   struct sigaction* found = nullptr) noexcept {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return false;
    return install_handler(signal, handler, mask, 0, found);
}

// The signal's default action again; what was in place goes to *found.
// Returns whether it is in place (found is only then what was).
inline bool restore_default(int signal, struct sigaction* found = nullptr) noexcept {
    return install_handler(signal, SIG_DFL, nullptr, 0, found);
}

// What an installer above found in place, put back. Returns whether it is.
inline bool put_back(int signal, const struct sigaction& found) noexcept {
    return sigaction(signal, &found, nullptr) == 0;
}

// The signals of set held back, or let through, for the calling thread.
inline void block_signals(const sigset_t& set) noexcept {
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
inline void unblock_signals(const sigset_t& set) noexcept {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace sccio
