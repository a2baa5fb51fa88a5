// SPDX-License-Identifier: MIT
// The console: the terminal's settings, the break key and the signals.
#include "selftest/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/signals.h"
#include "common/write_all.h"
#include "terminal/foreground.h"
#include "terminal/terminfo.h"

namespace sccio {

volatile std::sig_atomic_t break_pending = 0;

namespace {

// Set up by console_open before any handler that reads it is installed.
int g_fd = -1;            // the terminal, or stderr without one
bool g_terminal = false;  // g_fd is the controlling terminal
char g_clear[256];        // the bytes that blank this terminal's screen
std::size_t g_clear_size = 0;

// The terminal's settings: as found when the program took the terminal,
// and as the run uses them. g_applied says the run's are in force.
termios g_found{};
termios g_run{};
volatile std::sig_atomic_t g_applied = 0;

// What each signal does while the console is open.
enum class Kind {
    Break,     // the break key: sets break_pending, nothing else
    Ending,    // the terminal is given back, then the program ends by the signal
    Fatal,     // a crash: as Ending
    Stop,      // Ctrl+Z: the terminal is given back while stopped
    Continue,  // back from a stop: the run's settings again, if in the foreground
    Quiet,     // a pipe that has gone: ignored, the write simply fails
};

struct SignalRow {
    int signal;
    Kind kind;
    bool installed;
    struct sigaction found;
};

SignalRow g_signals[] = {
    {SIGINT, Kind::Break, false, {}},     {SIGTERM, Kind::Ending, false, {}},
    {SIGHUP, Kind::Ending, false, {}},    {SIGQUIT, Kind::Ending, false, {}},
    {SIGSEGV, Kind::Fatal, false, {}},    {SIGBUS, Kind::Fatal, false, {}},
    {SIGFPE, Kind::Fatal, false, {}},     {SIGILL, Kind::Fatal, false, {}},
    {SIGABRT, Kind::Fatal, false, {}},    {SIGTSTP, Kind::Stop, false, {}},
    {SIGCONT, Kind::Continue, false, {}}, {SIGPIPE, Kind::Quiet, false, {}},
};

// Carriage return and line feed: the cursor goes to column 1 of the next
// line even where the terminal's output processing is off.
std::string_view line_break() noexcept {
    return g_terminal ? "\r\n" : "\n";
}

bool in_foreground() noexcept {
    return sccio::in_foreground(g_fd);
}

// Takes the terminal for the run, if the program is in the foreground and
// has not yet: typed keys are neither echoed nor read, they wait. The break
// key still raises SIGINT, the driver echoes no "^C" of its own (no echo at
// all) and flushes no queued output when it is pressed. The settings are
// read afresh each time, as whoever had the terminal left them.
void take_terminal() noexcept {
    if (!g_terminal || g_applied) return;
    const int saved_errno = errno;
    TtouBlocked blocked;
    if (in_foreground() && tcgetattr(g_fd, &g_found) == 0) {
        g_run = g_found;
        g_run.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        g_run.c_lflag |= ISIG | NOFLSH;
        if (g_run.c_cc[VINTR] == _POSIX_VDISABLE) g_run.c_cc[VINTR] = 0x03;  // Ctrl+C
        if (tcsetattr(g_fd, TCSANOW, &g_run) == 0) g_applied = 1;
    }
    errno = saved_errno;
}

// Gives the terminal its settings back, whether in the foreground or not.
void give_back_terminal() noexcept {
    if (!g_applied) return;
    const int saved_errno = errno;
    TtouBlocked blocked;
    tcsetattr(g_fd, TCSANOW, &g_found);
    g_applied = 0;
    errno = saved_errno;
}

void restore_signals() noexcept {
    for (SignalRow& row : g_signals) {
        if (row.installed) {
            put_back(row.signal, row.found);
            row.installed = false;
        }
    }
}

// The signals held back from the program's start until the console's
// handlers are in place: the break key, and those that end or stop it.
sigset_t early_signals() noexcept {
    sigset_t set = signal_set({});
    for (const SignalRow& row : g_signals)
        if (row.kind == Kind::Break || row.kind == Kind::Ending || row.kind == Kind::Stop)
            sigaddset(&set, row.signal);
    return set;
}

extern "C" void on_break_key(int) {
    break_pending = 1;
}

// Not the break key: the terminal is given back as found, then the program
// ends by the same signal, so whoever started it sees the real cause.
extern "C" void on_ending_signal(int signal) {
    give_back_terminal();
    restore_signals();
    restore_default(signal);
    unblock_signals(signal_set({signal}));
    raise(signal);
    _exit(128 + signal);  // not reached
}

// Ctrl+Z: the terminal is given back before the program stops; the run goes
// on where it was when it is continued.
extern "C" void on_stop(int) {
    const int saved_errno = errno;
    give_back_terminal();
    // Only with the default action in place: raised into this handler, the
    // signal would come back here.
    struct sigaction mine {};
    if (restore_default(SIGTSTP, &mine)) {
        unblock_signals(signal_set({SIGTSTP}));
        raise(SIGTSTP);
        put_back(SIGTSTP, mine);
    }
    errno = saved_errno;
}

// Continued, after a stop or by a shell's fg: the run's settings again when
// the program is now in the foreground. They are put in force every time,
// even when they are thought to be: a stop the program did not see (kill
// -STOP) lets the shell give the terminal its own settings meanwhile.
extern "C" void on_continue(int) {
    if (!g_applied) {
        take_terminal();
        return;
    }
    const int saved_errno = errno;
    TtouBlocked blocked;
    if (in_foreground()) tcsetattr(g_fd, TCSANOW, &g_run);
    errno = saved_errno;
}

void install(SignalRow& row) noexcept {
    void (*handler)(int) = SIG_IGN;
    switch (row.kind) {
    case Kind::Break:
        handler = on_break_key;
        break;
    case Kind::Ending:
    case Kind::Fatal:
        handler = on_ending_signal;
        break;
    case Kind::Stop:
        handler = on_stop;
        break;
    case Kind::Continue:
        handler = on_continue;
        break;
    case Kind::Quiet:
        handler = SIG_IGN;
        break;
    }
    // A signal the program was started with ignored (nohup, a shell's
    // background job) stays ignored; the break key is always armed.
    if (row.kind == Kind::Break || row.kind == Kind::Continue)
        row.installed = install_handler(row.signal, handler, nullptr, 0, &row.found);
    else
        row.installed = install_unless_ignored(row.signal, handler, nullptr, &row.found);
}

}  // namespace

void console_open() noexcept {
    break_pending = 0;
    g_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    g_terminal = g_fd >= 0;
    if (g_terminal) {
        // Looked up before anything is changed: whatever happens in the
        // terminal database happens to a terminal still as it was.
        g_clear_size = terminal_capability(g_fd, "clear", g_clear, sizeof g_clear);
        if (g_clear_size == 0) {
            // ECMA-48 home and erase, where $TERM is unset or unknown.
            constexpr std::string_view HOME_AND_ERASE = "\033[H\033[2J";
            std::memcpy(g_clear, HOME_AND_ERASE.data(), HOME_AND_ERASE.size());
            g_clear_size = HOME_AND_ERASE.size();
        }
    } else {
        // No controlling terminal (a service, ssh without a terminal): the
        // report goes, plain, to stderr rather than nowhere.
        g_fd = STDERR_FILENO;
    }
    for (SignalRow& row : g_signals) install(row);
    take_terminal();
    // Signals held back since the program started are taken now, by the
    // handlers: a break key pressed right at the start is a break.
    console_release_early_signals();
}

void console_hold_early_signals() noexcept {
    block_signals(early_signals());
}

void console_release_early_signals() noexcept {
    unblock_signals(early_signals());
}

void console_clear() noexcept {
    if (!g_terminal) return;  // a plain report on stderr is not a screen
    write_all(g_fd, {g_clear, g_clear_size});
}

void console_write_line(std::string_view text) noexcept {
    // A shell's fg brings a running job to the foreground without a word
    // to it: each line looks whether the terminal is the program's now.
    if (!g_applied) take_terminal();
    // The text and its line break go out in one write, so that no report
    // line is ever cut.
    char line[CONSOLE_LINE_MAX + 2];
    const std::string_view brk = line_break();
    text = text.substr(0, CONSOLE_LINE_MAX);
    std::memcpy(line, text.data(), text.size());
    std::memcpy(line + text.size(), brk.data(), brk.size());
    write_all(g_fd, {line, text.size() + brk.size()});
    console_check_break();
}

void console_check_break() noexcept {
    if (!break_pending) return;
    break_pending = 0;
    if (g_terminal && g_applied) {
        TtouBlocked blocked;
        tcflush(g_fd, TCIFLUSH);  // the keys waiting are thrown away
    }
    char line[4] = {'^', 'C'};
    const std::string_view brk = line_break();
    std::memcpy(line + 2, brk.data(), brk.size());
    write_all(g_fd, {line, 2 + brk.size()});
    console_close();
    _exit(255);
}

void console_close() noexcept {
    // From here to the end nothing acts on the break key any more, and a
    // press must not end the program by SIGINT either: it stays blocked
    // until the program has ended.
    block_signals(signal_set({SIGINT}));
    give_back_terminal();
    restore_signals();
    if (g_terminal) ::close(g_fd);
    g_terminal = false;
    g_fd = STDERR_FILENO;
}

}  // namespace sccio
