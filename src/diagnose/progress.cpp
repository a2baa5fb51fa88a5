// SPDX-License-Identifier: MIT
#include "progress.h"

#include <unistd.h>

#include "terminfo.h"
#include "write_all.h"

namespace sccio::diagnose {

// Keeps one line of a terminal up to date by returning to its start and writing over it. The
// constructor decides once whether fd is a terminal; if not, draw and erase write nothing.
ProgressLine::ProgressLine(int fd) : fd_(fd), shown_(isatty(fd) == 1) {
    if (!shown_) return;
    char sequence[64];
    const std::size_t n = terminal_capability(fd, "el", sequence, sizeof sequence);
    // ECMA-48, where the terminal is not known.
    clear_to_end_ = n != 0 ? std::string(sequence, n) : std::string("\033[K");
}
void ProgressLine::draw(const std::string& text) {
    if (!shown_) return;
    // Clearing after the text removes the tail of a longer earlier line.
    write_all(fd_, "\r" + text + clear_to_end_);
    drawn_ = true;
}

void ProgressLine::erase() {
    if (!shown_ || !drawn_) return;
    write_all(fd_, "\r" + clear_to_end_);
    drawn_ = false;
}

}  // namespace sccio::diagnose
