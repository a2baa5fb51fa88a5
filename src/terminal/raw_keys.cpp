// SPDX-License-Identifier: MIT
#include "terminal/raw_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "common/signals.h"
#include "terminal/foreground.h"

namespace sccio {
namespace {

// One terminal at a time, reached from the stop and continue handlers.
int g_fd = -1;
termios g_found{};
volatile std::sig_atomic_t g_applied = 0;
volatile std::sig_atomic_t g_continued = 0;
struct sigaction g_old_stop {};
struct sigaction g_old_continue {};

void apply() noexcept {
    if (g_fd < 0 || g_applied) return;
    const int saved = errno;
    TtouBlocked blocked;
    if (in_foreground(g_fd) && tcgetattr(g_fd, &g_found) == 0) {
        termios raw = g_found;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
        raw.c_lflag |= ISIG;
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(g_fd, TCSANOW, &raw) == 0) g_applied = 1;
    }
    errno = saved;
}

void restore() noexcept {
    if (g_fd < 0 || !g_applied) return;
    const int saved = errno;
    TtouBlocked blocked;
    tcsetattr(g_fd, TCSANOW, &g_found);
    g_applied = 0;
    errno = saved;
}

// Ctrl+Z: the terminal as found before the stop; raw again on fg.
extern "C" void on_stop(int) {
    const int saved = errno;
    restore();
    struct sigaction mine {};
    restore_default(SIGTSTP, &mine);
    unblock_signals(signal_set({SIGTSTP}));
    raise(SIGTSTP);
    sigaction(SIGTSTP, &mine, nullptr);
    errno = saved;
}

extern "C" void on_continue(int) {
    // A stop the program did not see (kill -STOP) let the shell set the
    // terminal meanwhile: its settings are read afresh.
    g_applied = 0;
    g_continued = 1;
    apply();
}

}  // namespace

RawKeys::RawKeys(int fd) noexcept {
    if (isatty(fd) != 1 || g_fd >= 0) return;
    fd_ = fd;
    g_fd = fd;
    struct sigaction stop {
    }, cont{};
    stop.sa_handler = on_stop;
    cont.sa_handler = on_continue;
    stop.sa_flags = cont.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, nullptr, &g_old_stop);
    // A stop ignored when the program started (no job control) stays so.
    if (g_old_stop.sa_handler != SIG_IGN) sigaction(SIGTSTP, &stop, nullptr);
    sigaction(SIGCONT, &cont, &g_old_continue);
    apply();
}

RawKeys::~RawKeys() {
    if (fd_ < 0) return;
    restore();
    sigaction(SIGTSTP, &g_old_stop, nullptr);
    sigaction(SIGCONT, &g_old_continue, nullptr);
    g_fd = -1;
}

bool RawKeys::continued() noexcept {
    const bool was = g_continued != 0;
    g_continued = 0;
    return was;
}

void RawKeys::give_back() noexcept {
    restore();
}

void RawKeys::take() noexcept {
    apply();
}

int RawKeys::key() noexcept {
    if (fd_ < 0) return 0;
    apply();  // back in the foreground after a bg and fg the shell made
    if (!g_applied) return 0;
    unsigned char c = 0;
    TtouBlocked blocked;
    return ::read(fd_, &c, 1) == 1 ? c : 0;
}

int RawKeys::wait_key(const volatile std::sig_atomic_t& wake, int ms) noexcept {
    if (fd_ < 0) return 0;
    pollfd p{fd_, POLLIN, 0};
    if (!wake && ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN)) return key();
    return 0;
}

}  // namespace sccio
