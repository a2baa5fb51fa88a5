// SPDX-License-Identifier: MIT
// A progress line on a terminal, redrawn in place and erased at the end.
// It is drawn only while the program is in the terminal's foreground, never
// wider than the terminal, and follows the terminal's width as it changes.
#pragma once

#include <string>

namespace sccio::station {

class ProgressLine {
public:
    // Shows nothing unless fd is a terminal.
    explicit ProgressLine(int fd);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool shown() const { return shown_; }
    // Whether the terminal changed its size since the line was last drawn.
    bool resized() const;
    // text, cut to the width less `keep` columns (1 at least).
    void draw(const std::string& text, unsigned keep = 1);
    void erase();

private:
    int fd_;
    bool shown_ = false;
    bool drawn_ = false;
    std::string clear_to_end_;  // the terminal's own, from terminfo
};

// text cut to at most columns display columns (UTF-8 in the locale's
// character set), never in the middle of a character.
std::string fitted(const std::string& text, unsigned columns);

}  // namespace sccio::station
