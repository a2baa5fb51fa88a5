// SPDX-License-Identifier: MIT
// Kept apart: <term.h> defines macros with plain names (lines, columns...).
#include "terminal/terminfo.h"

#include <curses.h>
#include <term.h>

namespace sccio {
namespace {

// Copies one terminfo string into a caller's buffer; tputs hands each byte to a plain function
// with no context argument, so buffer, size and count travel through these globals, and two calls
// must not overlap.
char* g_out = nullptr;
std::size_t g_size = 0;
std::size_t g_used = 0;

int collect(int c) {
    if (g_used < g_size) g_out[g_used] = static_cast<char>(c);
    // Counts bytes that did not fit too, which is how an overflow is noticed at the end.
    ++g_used;
    return c;
}

}  // namespace

std::size_t terminal_capability(int fd, const char* name, char* buffer, std::size_t size) noexcept {
    g_out = buffer;
    g_size = size;
    g_used = 0;
    int status = 0;
    if (setupterm(nullptr, fd, &status) == OK) {
        const char* value = tigetstr(name);
        // tigetstr returns -1 for a name that is not a string capability and null for one the
        // terminal lacks.
        if (value != nullptr && value != reinterpret_cast<char*>(-1)) tputs(value, 1, collect);
        del_curterm(cur_term);
    }
    const std::size_t used = g_used;
    g_out = nullptr;
    // A partly filled buffer is reported as 0, never as a shortened sequence.
    return used <= size ? used : 0;
}

}  // namespace sccio
