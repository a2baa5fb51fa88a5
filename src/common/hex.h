// SPDX-License-Identifier: MIT
// Numbers in hexadecimal, as the project writes port numbers and bytes:
// "0x" and upper-case digits. Safe inside a signal handler.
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

}  // namespace sccio
