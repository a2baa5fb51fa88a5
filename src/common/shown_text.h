// SPDX-License-Identifier: MIT
// Outside text (a file's name, an option, SCCIO_SIM, the program's name, a
// host's, a serial) as the programs show it back: never a byte that could
// act on a terminal or break what it is put into. What cannot be shown as
// it is, is written "\xNN", byte by byte. One policy, in three strengths,
// for where the text goes.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "common/hex.h"

namespace sccio {

enum class Shown : unsigned char {
    Utf8,       // into a record or a stream: valid UTF-8 as it is, any other byte escaped
    Printable,  // onto a terminal: as Utf8, and control characters (C0, DEL, C1) escaped too
    Ascii,      // into a quoted diagnostic: printable ASCII as it is, but neither \ nor "
};

namespace shown_detail {

// The length of the valid UTF-8 character at p (at most `left` bytes), and
// its code point; 0 when no valid character starts there.
inline std::size_t utf8_character(const unsigned char* p, std::size_t left, unsigned& code) {
    const unsigned char c = p[0];
    std::size_t length = 0;
    unsigned lowest = 0;
    if (c < 0x80)
        length = 1;
    else if (c >= 0xC2 && c <= 0xDF)
        length = 2, lowest = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        length = 3, lowest = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        length = 4, lowest = 0x10000;
    bool valid = length != 0 && length <= left;
    code = length == 1 ? c : c & (0x7Fu >> length);
    for (std::size_t k = 1; valid && k < length; ++k) {
        valid = (p[k] & 0xC0) == 0x80;
        code = (code << 6) | (p[k] & 0x3Fu);
    }
    valid = valid && code >= lowest && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    return valid ? length : 0;
}

inline bool control(unsigned code) {
    return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
}

}  // namespace shown_detail

// text as it may be shown where `how` says; once the result holds `limit`
// bytes, what is left of the text is "...".
inline std::string shown(std::string_view text, Shown how, std::size_t limit = std::string::npos) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        std::size_t n = 1;
        bool as_it_is = false;
        if (how == Shown::Ascii) {
            as_it_is = p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\' && p[i] != '"';
        } else {
            unsigned code = 0;
            const std::size_t length = shown_detail::utf8_character(p + i, text.size() - i, code);
            if (length != 0) {
                n = length;
                as_it_is = how == Shown::Utf8 || !shown_detail::control(code);
            }
        }
        if (as_it_is)
            out.append(text.substr(i, n));
        else
            for (std::size_t k = 0; k < n; ++k) append_escaped(out, p[i + k]);
        i += n;
    }
    return out;
}

// Whether text may be taken as it is where only printable ASCII will do
// (a serial, a station's name): 1 to max characters, each one of them.
inline bool printable_ascii(const char* text, std::size_t max) {
    const std::size_t n = std::strlen(text);
    if (n == 0 || n > max) return false;
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) > 0x7E)
            return false;
    return true;
}

}  // namespace sccio
