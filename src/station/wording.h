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

#include "board/board_ports.h"
#include "common/long_options.h"
#include "diagnose/finding.h"
#include "diagnose/scope.h"
#include "station/board_map.h"

namespace sccio::station {

using diagnose::ComponentState;
using diagnose::Finding;
using diagnose::ScopeTally;
using diagnose::ScopeTarget;
using diagnose::Status;

// Binds the catalogue in directory (share/locale); call after setlocale.
void bind_wording(const char* directory);

// The catalogue's folder for a program that holds no privilege and may run
// from the build folder: the one SCCIO_LOCALEDIR names, else locale/ beside
// the program (as built), else installed. Installed, no such folder is
// beside it (bin/locale is the locale program).
std::string catalogue_found(const char* installed);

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

// How the language writes numbers and shares, asked of the catalogue and
// the locale once: for a table of many numbers, each written as number()
// and percent() write it, without asking again.
struct NumberStyle {
    std::string separator;  // between groups of digits; none: not grouped
    std::string grouping;   // the groups' lengths, as the locale gives them
    std::string point;      // the decimal point
    // A share's pattern cut where its number goes: "", "%" for "89.9%".
    std::vector<std::string> percent_pieces;
};
NumberStyle number_style();
// number(n), percent(part, whole) after out.
void append_number(std::string& out, std::uint64_t n, const NumberStyle& style);
void append_percent(std::string& out, std::uint64_t part, std::uint64_t whole,
                    const NumberStyle& style);
// The tenths of a percent that percent() writes of part / whole (whole > 0),
// and a share of so many tenths as percent() writes it: the more tenths,
// never the fewer characters.
std::uint64_t percent_tenths(std::uint64_t part, std::uint64_t whole);
void append_tenths(std::string& out, std::uint64_t tenths, const NumberStyle& style);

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

// The columns text (in the locale's character set) takes on a terminal: a
// byte that is no character takes one.
std::size_t display_width(std::string_view text);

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

// Channels that share a state, each range of three or more as one:
// "SCC0, SCC1 and SCC3 to SCC7: working" (status Working, Faulty or NotProbed).
std::string channels_state_text(const std::vector<unsigned>& channels, Status status);

// Where places are, grouped by part: "U12 pins 13 (D1) and 8 (D6)",
// "U3 and U12", "X2 contacts 4 (OUT3) and 17 (IN3)".
std::string places_text(const std::vector<Place>& places);

// A finding's sentence and where to look: "...; check U12 pin 13 (D1)".
std::string located(const std::string& sentence, const std::vector<Place>& places);

// Why a file (a log, a board map) cannot be used: the system's text for
// error, or for ENOTSUP (as opening it says of a fifo or a device) "not a
// regular file".
std::string file_error_text(int error);

// Why a board map cannot be used: "--board-map FILE:7:1: scc8: ...".
std::string map_error_text(const MapError& error, std::string_view file);

}  // namespace sccio::station

namespace sccio::station {

// The progress line of a run of several passes: "pass 3 of 40, 0:12
// elapsed, 2:28 left, 1 fault so far"; pass 1 knows nothing to come.
std::string progress_text(unsigned pass, unsigned passes, double elapsed_seconds,
                          double left_seconds, std::size_t faults);

// The progress line of --until-fail: "pass 37, 4:05 elapsed, until the
// first fault" (with the most passes, when given: "pass 37 of at most 100").
std::string until_fail_progress_text(unsigned pass, unsigned most, bool bounded,
                                     double elapsed_seconds);

// The report's line for --until-fail: "The first fault showed in pass 37,
// after 4:05", or that none did in so many passes.
std::string until_fail_text(bool fault, unsigned passes, double elapsed_seconds);

// "0:12", "1:02:03".
std::string clock_text(double seconds);

// The target of --scope as said: "SCC2 data bit 5", "SCC2-3", "wire 4".
std::string scope_target_text(const ScopeTarget& target);
// The line that begins a scope loop: the target, its accesses in order,
// where to probe on the board, and how it ends.
std::string scope_start_text(const ScopeTarget& target, const std::vector<Place>& places);
// Once a second and at the end: "SCC2 data bit 5: 1,234,567 loops in 0:12;
// the last read back as written".
std::string scope_status_text(const ScopeTarget& target, const ScopeTally& tally,
                              double elapsed_seconds);

// While one lives, the messages come in UTF-8 whatever the locale's
// character set (for the HTML page), numbers grouped as the language does.
class Utf8Words {
public:
    Utf8Words();
    ~Utf8Words();
    Utf8Words(const Utf8Words&) = delete;
    Utf8Words& operator=(const Utf8Words&) = delete;

private:
    std::string before_;
};

// The language of the messages, as HTML names it: "cs", or "en".
std::string words_language();

// The language's decimal point: "." or ",", in the character set of the words.
std::string radix_point();

// part of whole in percent, to a tenth, as the language writes it:
// "89.9%", "89,9 %"; "-" for no whole.
std::string percent(std::uint64_t part, std::uint64_t whole);

// Why getopt refused an option (name: the option; candidates: what an
// ambiguous one may mean): "unrecognized option '--x'", as getopt says it.
std::string refused_option_text(OptionProblem problem, const std::string& name,
                                const std::vector<std::string>& candidates);

// Standard output refused what was for it (error: the system's text):
// "standard output: ...; the result was not delivered".
std::string undelivered_text(const char* error);

// The line after a usage error, as GNU tools say it: where to read more
// ("Try 'PROGRAM --help' for more information.").
std::string try_help_text(const char* program);

}  // namespace sccio::station
