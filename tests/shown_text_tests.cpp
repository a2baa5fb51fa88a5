// SPDX-License-Identifier: MIT
// Outside text as the programs show it back: one policy in three
// strengths, each byte that is not shown as it is written \xNN.
#include <gtest/gtest.h>

#include <string>

#include "common/shown_text.h"

namespace sccio {
namespace {

struct ShownCase {
    std::string text;
    std::string utf8, printable, ascii;
};

TEST(ShownText, EachStrengthEscapesWhatItMust) {
    const ShownCase cases[] = {
        {"scc2:const=0xAA", "scc2:const=0xAA", "scc2:const=0xAA", "scc2:const=0xAA"},
        // A terminal's escape sequence and DEL.
        {"\x1b[2J\x7f", "\x1b[2J\x7f", "\\x1B[2J\\x7F", "\\x1B[2J\\x7F"},
        // Valid UTF-8: a letter, and a C1 control character (U+009B).
        {"\xc5\xbelu\xc5\xa5", "\xc5\xbelu\xc5\xa5", "\xc5\xbelu\xc5\xa5",
         "\\xC5\\xBElu\\xC5\\xA5"},
        {"x\xc2\x9b", "x\xc2\x9b", "x\\xC2\\x9B", "x\\xC2\\x9B"},
        // Not UTF-8: a lone byte, an overlong form, a surrogate, a cut character.
        {"a\xff", "a\\xFF", "a\\xFF", "a\\xFF"},
        {"\xc0\x80", "\\xC0\\x80", "\\xC0\\x80", "\\xC0\\x80"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},
        {"\xe2\x82", "\\xE2\\x82", "\\xE2\\x82", "\\xE2\\x82"},
        // Quotes and backslashes break only a quoted diagnostic.
        {"\"a\\b\"", "\"a\\b\"", "\"a\\b\"", "\\x22a\\x5Cb\\x22"},
    };
    for (const ShownCase& c : cases) {
        EXPECT_EQ(shown(c.text, Shown::Utf8), c.utf8) << c.text;
        EXPECT_EQ(shown(c.text, Shown::Printable), c.printable) << c.text;
        EXPECT_EQ(shown(c.text, Shown::Ascii), c.ascii) << c.text;
    }
    // Cut short once the shown text holds the limit, never inside an escape.
    EXPECT_EQ(shown("abcdef", Shown::Ascii, 4), "abcd...");
    EXPECT_EQ(shown("ab\x01\x02", Shown::Ascii, 4), "ab\\x01...");
    EXPECT_EQ(shown("abcd", Shown::Ascii, 4), "abcd");
}

TEST(ShownText, PrintableAsciiTakesOneToMaxPrintableCharacters) {
    EXPECT_TRUE(printable_ascii("SN 0042-A", 64));
    EXPECT_TRUE(printable_ascii(std::string(64, '~').c_str(), 64));
    EXPECT_FALSE(printable_ascii(std::string(65, 'x').c_str(), 64));
    EXPECT_FALSE(printable_ascii("", 64));
    EXPECT_FALSE(printable_ascii("A\x1b[2J", 64));
    EXPECT_FALSE(printable_ascii("\xc5\xbe", 64));
}

}  // namespace
}  // namespace sccio
