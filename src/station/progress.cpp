// SPDX-License-Identifier: MIT
// The progress line on the terminal, drawn and erased with terminfo.
#include "station/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cwchar>

#include "common/signals.h"
#include "common/write_all.h"
#include "terminal/foreground.h"
#include "terminal/terminfo.h"

namespace sccio::station {
namespace {

volatile std::sig_atomic_t g_resized = 0;

extern "C" void on_resize(int) {
    g_resized = 1;
}

unsigned width_of(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

}  // namespace

std::string fitted(const std::string& text, unsigned columns) {
    std::mbstate_t state{};
    std::size_t at = 0;
    unsigned used = 0;
    while (at < text.size()) {
        wchar_t c = 0;
        const std::size_t n = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
        if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2))
            break;  // what cannot be read is not shown
        const int w = wcwidth(c);
        const unsigned cells = w > 0 ? static_cast<unsigned>(w) : 0;
        if (used + cells > columns) break;
        used += cells;
        at += n;
    }
    return text.substr(0, at);
}

ProgressLine::ProgressLine(int fd) : fd_(fd), shown_(isatty(fd) == 1) {
    if (!shown_) return;
    char sequence[64];
    const std::size_t n = terminal_capability(fd, "el", sequence, sizeof sequence);
    // ECMA-48, where the terminal is not known.
    clear_to_end_ = n != 0 ? std::string(sequence, n) : std::string("\033[K");
    install_handler(SIGWINCH, on_resize, nullptr, SA_RESTART);
}

ProgressLine::~ProgressLine() {
    if (shown_) restore_default(SIGWINCH);
}

bool ProgressLine::resized() const {
    return g_resized != 0;
}

void ProgressLine::draw(const std::string& text, unsigned keep) {
    if (!shown_) return;
    g_resized = 0;
    // Only in the foreground; SIGTTOU blocked covers the instant the shell
    // takes the terminal back between the look and the write.
    const TtouBlocked blocked;
    if (!in_foreground(fd_)) return;
    // At least one column short of the width: a line that fills the last
    // column wraps on some terminals, and the next carriage return would
    // leave it.
    const unsigned columns = width_of(fd_);
    keep = std::max(keep, 1u);
    write_all(fd_, "\r" + fitted(text, columns > keep ? columns - keep : 1) + clear_to_end_);
    drawn_ = true;
}

void ProgressLine::erase() {
    if (!shown_ || !drawn_) return;
    const TtouBlocked blocked;
    // Drawn in the foreground and in the background now: the shell's
    // prompt may be there; it is left alone.
    if (!in_foreground(fd_)) return;
    write_all(fd_, "\r" + clear_to_end_);
    drawn_ = false;
}

}  // namespace sccio::station
