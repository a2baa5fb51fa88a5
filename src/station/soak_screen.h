// SPDX-License-Identifier: MIT
// The soak loop's screen on a terminal: a header, then the newest entries
// of the error list that fit, each cut to the terminal's width, redrawn
// whole; drawn only while the program is in the terminal's foreground.
// Where the output is no terminal, each entry is a line of its own.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace sccio::station {

class SoakScreen {
public:
    explicit SoakScreen(int fd);
    bool shown() const { return shown_; }
    // The header's lines, then the list, newest last.
    void draw(const std::vector<std::string>& header, const std::deque<std::string>& list);
    // One entry, for output that is no terminal.
    void line(const std::string& text);
    void bell();

private:
    int fd_;
    bool shown_;
    std::string clear_;  // the terminal's own, from terminfo
};

}  // namespace sccio::station
