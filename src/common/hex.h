// SPDX-License-Identifier: MIT
// Numbers in hexadecimal, as the project writes port numbers and bytes:
// "0x" and upper-case digits; and a byte that is not shown as it is, as
// "\xNN". The formatting into a buffer is safe inside a signal handler.
#pragma once

#include <cstddef>
#include <string>

namespace sccio {

// Writes value as "0x..." with at least `digits` digits into out, which
// holds at least 19 characters, and ends it with a NUL; returns its length.
inline std::size_t format_hex(char* out, unsigned long value, unsigned digits = 1) noexcept {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    char reversed[16];
    unsigned n = 0;
    do {
        reversed[n++] = DIGITS[value & 0xF];
        value >>= 4;
    } while ((value != 0 || n < digits) && n < sizeof reversed);
    std::size_t i = 0;
    out[i++] = '0';
    out[i++] = 'x';
    while (n > 0) out[i++] = reversed[--n];
    out[i] = '\0';
    return i;
}

// The same as a string: hex(0x3C, 2) is "0x3C".
inline std::string hex(unsigned long value, unsigned digits = 1) {
    char text[20];
    return {text, format_hex(text, value, digits)};
}

// A byte written as "\x1B" (two upper-case digits), where it cannot be
// shown as it is.
inline void append_escaped(std::string& out, unsigned char byte) {
    char text[20];
    const std::size_t n = format_hex(text, byte, 2);
    out += '\\';
    out.append(text + 1, n - 1);  // "x1B" of "0x1B"
}

}  // namespace sccio
