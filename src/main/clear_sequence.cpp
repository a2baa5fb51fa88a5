// SPDX-License-Identifier: MIT
// Kept apart: <term.h> defines macros with plain names (lines, columns...).
#include "clear_sequence.h"

#include <curses.h>
#include <term.h>

#include <cstring>

namespace sccio {
namespace {

// tputs hands its output function one character and nothing else, so the buffer reaches collect
// through these three. clear_sequence sets them anew on each call.
char* g_out = nullptr;
std::size_t g_size = 0;
std::size_t g_used = 0;

int collect(int c) {
    if (g_used < g_size) g_out[g_used++] = static_cast<char>(c);
    return c;
}

constexpr char ECMA48_HOME_AND_ERASE[] = "\033[H\033[2J";

}  // namespace

std::size_t clear_sequence(int fd, char* buffer, std::size_t size) noexcept {
    g_out = buffer;
    g_size = size;
    g_used = 0;
    int status = 0;
    // With a status pointer given, setupterm returns an error for an unknown terminal; with a null
    // one it would print a message and exit.
    if (setupterm(nullptr, fd, &status) == OK) {
        const char* clear = tigetstr("clear");
        if (clear != nullptr && clear != reinterpret_cast<char*>(-1)) {
            tputs(clear, 1, collect);
        }
        del_curterm(cur_term);
    }
    // A full buffer may hold a cut sequence, so it counts as a failure, just as an empty one does.
    if (g_used == 0 || g_used == g_size) {
        g_used = sizeof ECMA48_HOME_AND_ERASE - 1;
        if (g_used > size) g_used = 0;
        std::memcpy(buffer, ECMA48_HOME_AND_ERASE, g_used);
    }
    return g_used;
}

}  // namespace sccio
