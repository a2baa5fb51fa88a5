// SPDX-License-Identifier: MIT
// Kept apart: <term.h> defines macros with plain names (lines, columns...).
#include "progress.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include "write_all.h"

namespace sccio::diagnose {
namespace {

std::string* g_collected = nullptr;

int collect(int c) {
    g_collected->push_back(static_cast<char>(c));
    return c;
}

}  // namespace

ProgressLine::ProgressLine(int fd) : fd_(fd), shown_(isatty(fd) == 1) {
    if (!shown_) return;
    clear_to_end_ = "\033[K";  // ECMA-48, where the terminal is not known
    int status = 0;
    if (setupterm(nullptr, fd, &status) == OK) {
        const char* el = tigetstr("el");
        if (el != nullptr && el != reinterpret_cast<char*>(-1)) {
            std::string sequence;
            g_collected = &sequence;
            tputs(el, 1, collect);  // padding and all, as the terminal wants it
            g_collected = nullptr;
            if (!sequence.empty()) clear_to_end_ = sequence;
        }
        del_curterm(cur_term);
    }
}

void ProgressLine::draw(const std::string& text) {
    if (!shown_) return;
    write_all(fd_, "\r" + text + clear_to_end_);
    drawn_ = true;
}

void ProgressLine::erase() {
    if (!shown_ || !drawn_) return;
    write_all(fd_, "\r" + clear_to_end_);
    drawn_ = false;
}

}  // namespace sccio::diagnose
