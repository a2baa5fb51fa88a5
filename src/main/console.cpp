#include "console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "clear_sequence.h"

namespace sccio {

volatile std::sig_atomic_t break_pending = 0;

namespace {

// Everything here is set up by console_open before any signal handler that
// reads it is installed, and only read by the handlers.
int g_fd = -1;              // the terminal, or stderr without one
bool g_terminal = false;    // g_fd is the controlling terminal
bool g_have_modes = false;  // g_found holds the terminal's settings
termios g_found{};          // as console_open found them
termios g_run{};            // as the run uses them

struct SavedAction {
    int signal;
    bool installed;
    struct sigaction action;
};
// SIGINT first: it is the break key.
SavedAction g_saved[] = {
    {SIGINT, false, {}},  {SIGTERM, false, {}}, {SIGHUP, false, {}},
    {SIGQUIT, false, {}}, {SIGTSTP, false, {}},
};

void write_all(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the console has gone; there is nowhere to say so
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Carriage return and line feed: the cursor goes to column 1 of the next
// line even where the terminal's output processing is off.
std::string_view line_break() noexcept {
    return g_terminal ? "\r\n" : "\n";
}

void restore_terminal_modes() noexcept {
    if (g_have_modes) tcsetattr(g_fd, TCSANOW, &g_found);
}

void apply_run_modes() noexcept {
    if (g_have_modes) tcsetattr(g_fd, TCSANOW, &g_run);
}

void restore_signal(SavedAction& saved) noexcept {
    if (saved.installed) {
        sigaction(saved.signal, &saved.action, nullptr);
        saved.installed = false;
    }
}

void unblock(int signal) noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

extern "C" void on_break_key(int) {
    break_pending = 1;
}

// SIGTERM, SIGHUP, SIGQUIT: not the break key. The terminal is given back as
// found, then the program ends by the same signal, so whoever started it
// sees the real cause.
extern "C" void on_ending_signal(int signal) {
    restore_terminal_modes();
    for (SavedAction& saved : g_saved) restore_signal(saved);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    unblock(signal);
    raise(signal);
    _exit(128 + signal);  // not reached unless the signal was blocked elsewhere
}

// Ctrl+Z: the terminal is given back before the program stops and set up
// again when it goes on; the run continues where it was.
extern "C" void on_stop(int) {
    const int saved_errno = errno;
    restore_terminal_modes();
    struct sigaction stop {};
    struct sigaction mine {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &mine);
    unblock(SIGTSTP);
    raise(SIGTSTP);
    // Continued (SIGCONT).
    sigaction(SIGTSTP, &mine, nullptr);
    if (g_have_modes && tcgetpgrp(g_fd) == getpgrp()) apply_run_modes();
    errno = saved_errno;
}

void install(SavedAction& saved, void (*handler)(int), bool even_if_ignored) noexcept {
    struct sigaction current {};
    sigaction(saved.signal, nullptr, &current);
    // A signal the program was started with ignored (nohup, a shell's
    // background job) stays ignored; the break key is always armed.
    if (!even_if_ignored && current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(saved.signal, &action, &saved.action) == 0) saved.installed = true;
}

}  // namespace

void console_open() noexcept {
    break_pending = 0;
    g_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    g_terminal = g_fd >= 0;
    if (!g_terminal) {
        // No controlling terminal (a service, ssh without a terminal): the
        // report goes, plain, to stderr rather than nowhere.
        g_fd = STDERR_FILENO;
    } else if (tcgetattr(g_fd, &g_found) == 0) {
        g_run = g_found;
        // Typed keys are neither echoed nor read: they wait. The break key
        // still raises SIGINT, the driver echoes no "^C" of its own (no
        // echo at all) and flushes no queued output when it is pressed.
        g_run.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        g_run.c_lflag |= ISIG | NOFLSH;
        if (g_run.c_cc[VINTR] == _POSIX_VDISABLE) g_run.c_cc[VINTR] = 0x03;  // Ctrl+C
        g_have_modes = true;
    }
    install(g_saved[0], on_break_key, true);
    install(g_saved[1], on_ending_signal, false);
    install(g_saved[2], on_ending_signal, false);
    install(g_saved[3], on_ending_signal, false);
    install(g_saved[4], on_stop, false);
    apply_run_modes();
}

void console_clear() noexcept {
    if (!g_terminal) return;  // a plain report on stderr is not a screen
    char sequence[256];
    const std::size_t size = clear_sequence(g_fd, sequence, sizeof sequence);
    write_all(g_fd, sequence, size);
}

void console_write_line(std::string_view text) noexcept {
    // The text and its line break go out in one write, so that no report
    // line is ever cut.
    char line[128];
    const std::string_view brk = line_break();
    if (text.size() + brk.size() <= sizeof line) {
        std::memcpy(line, text.data(), text.size());
        std::memcpy(line + text.size(), brk.data(), brk.size());
        write_all(g_fd, line, text.size() + brk.size());
    } else {
        write_all(g_fd, text.data(), text.size());
        write_all(g_fd, brk.data(), brk.size());
    }
    console_check_break();
}

void console_check_break() noexcept {
    if (!break_pending) return;
    break_pending = 0;
    if (g_terminal) tcflush(g_fd, TCIFLUSH);  // the keys waiting are thrown away
    char line[4] = {'^', 'C'};
    const std::string_view brk = line_break();
    std::memcpy(line + 2, brk.data(), brk.size());
    write_all(g_fd, line, 2 + brk.size());
    console_close();
    _exit(255);
}

void console_close() noexcept {
    restore_terminal_modes();
    g_have_modes = false;
    for (SavedAction& saved : g_saved) restore_signal(saved);
    if (g_terminal) ::close(g_fd);
    g_terminal = false;
    g_fd = STDERR_FILENO;
}

}  // namespace sccio
