// SPDX-License-Identifier: MIT
// The diagnosis in words: every sentence a technician reads is made here,
// from the findings' facts, through the message catalogue. In a language
// the catalogue has, the words and the numbers are that language's; in any
// other, English.
#pragma once

#include <locale.h>

#include <clocale>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "board_ports.h"
#include "finding.h"

namespace sccio::diagnose {

// Binds the catalogue in directory (share/locale); call after setlocale.
void bind_wording(const char* directory);

// While one lives, this thread speaks English, as the record does.
class EnglishWords {
public:
    EnglishWords();
    ~EnglishWords();
    EnglishWords(const EnglishWords&) = delete;
    EnglishWords& operator=(const EnglishWords&) = delete;

private:
    locale_t english_;
    locale_t before_;
};

// pattern with %1$s, %2$s, ... replaced by the arguments, %% by %.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> arguments);

// 4008940 as "4,008,940" in English, or as the language groups it.
std::string number(std::uint64_t n);

// "SCC2".
std::string channel_name(unsigned channel);

// text (UTF-8) in the character set of the messages, the locale's: a
// character the set cannot show is written as \xNN, byte by byte.
std::string in_message_charset(std::string_view utf8);

// A name (a file's) as it may be shown, in UTF-8: control characters (C0,
// DEL and C1) and bytes that are not UTF-8 written as \xNN (Shown::Printable).
std::string escaped_name(std::string_view name);

// The same in the character set of the messages.
std::string shown_name(std::string_view name);

// "1", "1 and 6", "1, 3 and 6", each after prefix.
std::string listed(const std::vector<unsigned>& items, std::string_view prefix = "");
std::string listed(const std::vector<std::string>& items);

// Why the board could not be reached (a refusal of its ports, or on the
// board model a description that does not parse), for program to say:
// "no access to the board's I/O ports ...: ...; run it as root, ...".
std::string board_access_text(const BoardOpening& opened, std::string_view program);

// One finding as a sentence.
std::string sentence(const Finding& finding);

// A component's state: "SCC3: working", "faulty", ...
std::string state_text(const ComponentState& state);

}  // namespace sccio::diagnose

namespace sccio::diagnose {

// The progress line of a run of several passes: "pass 3 of 40, 0:12
// elapsed, 2:28 left, 1 fault so far"; pass 1 knows nothing to come.
std::string progress_text(unsigned pass, unsigned passes, double elapsed_seconds,
                          double left_seconds, std::size_t faults);

}  // namespace sccio::diagnose
