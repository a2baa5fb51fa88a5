// SPDX-License-Identifier: MIT
#include "station/soak_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "common/write_all.h"
#include "station/progress.h"
#include "terminal/foreground.h"
#include "terminal/terminfo.h"

namespace sccio::station {

// Redraws a whole terminal screen at a time. The constructor finds out once whether the descriptor
// is a terminal and keeps the sequence that clears it; draw() then joins that sequence, the header
// and the newest entries that fit into one string and writes it in one call. Off a terminal, or in
// the background, draw() writes nothing. line() tests neither, so the choice between the two is
// the caller's.
SoakScreen::SoakScreen(int fd) : fd_(fd), shown_(isatty(fd) == 1) {
    if (!shown_) return;
    char sequence[64];
    const std::size_t n = terminal_capability(fd, "clear", sequence, sizeof sequence);
    // ECMA-48, where the terminal is not known: home, then erase the display.
    clear_ = n != 0 ? std::string(sequence, n) : std::string("\033[H\033[2J");
}

void SoakScreen::draw(const std::vector<std::string>& header, const std::deque<std::string>& list) {
    if (!shown_ || !in_foreground(fd_)) return;
    winsize size{};
    // These stay when the ioctl fails or reports a size of zero.
    unsigned columns = 80, rows = 25;
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 && size.ws_row != 0) {
        columns = size.ws_col;
        rows = size.ws_row;
    }
    // The last column and row stay empty: nothing wraps, nothing scrolls.
    const unsigned width = columns > 1 ? columns - 1 : 1;
    std::string screen = clear_;
    unsigned used = 0;
    for (const std::string& h : header) {
        if (used + 1 >= rows) break;
        screen += fitted(h, width) + "\n";
        ++used;
    }
    const std::size_t room = rows > used + 1 ? rows - used - 1 : 0;
    // With 25 rows and 3 header lines room is 21, so of 30 entries the oldest 9 are skipped.
    const std::size_t first = list.size() > room ? list.size() - room : 0;
    for (std::size_t i = first; i < list.size(); ++i) screen += fitted(list[i], width) + "\n";
    write_all(fd_, screen);
}

void SoakScreen::line(const std::string& text) {
    write_all(fd_, text + "\n");
}

void SoakScreen::bell() {
    if (shown_) write_all(fd_, "\a");
}

}  // namespace sccio::station
