// SPDX-License-Identifier: MIT
// Single keys from the terminal while a loop runs: the terminal in raw
// mode (no echo, no line editing, the signal keys still signals) only while
// the program holds it in the foreground, and left as found whatever ends
// the loop: its end, a signal, a stop (Ctrl+Z) and fg, a closed terminal.
#pragma once

#include <csignal>

namespace sccio {

class RawKeys {
public:
    // Takes the terminal on fd if it is one; nothing otherwise.
    explicit RawKeys(int fd) noexcept;
    ~RawKeys();
    RawKeys(const RawKeys&) = delete;
    RawKeys& operator=(const RawKeys&) = delete;

    bool active() const noexcept { return fd_ >= 0; }
    // A key typed since, or 0 when none waits; never waits itself.
    int key() noexcept;
    // Waits for a key until `wake` is set (by a signal handler) or `ms`
    // passed; 0 when none came.
    int wait_key(const volatile std::sig_atomic_t& wake, int ms) noexcept;
    // Gives the terminal back as found; taken again by take().
    void give_back() noexcept;
    void take() noexcept;
    // Whether the program was continued (after Ctrl+Z, by fg) since last
    // asked: the screen is the shell's meanwhile, and is drawn again.
    static bool continued() noexcept;

private:
    int fd_ = -1;
};

}  // namespace sccio
