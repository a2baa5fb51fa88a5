// SPDX-License-Identifier: MIT
// A progress line on a terminal, redrawn in place and erased at the end.
#pragma once

#include <string>

namespace sccio::diagnose {

class ProgressLine {
public:
    // Shows nothing unless fd is a terminal.
    explicit ProgressLine(int fd);
    bool shown() const { return shown_; }
    void draw(const std::string& text);
    void erase();

private:
    int fd_;
    bool shown_ = false;
    bool drawn_ = false;
    std::string clear_to_end_;  // the terminal's own, from terminfo
};

}  // namespace sccio::diagnose
