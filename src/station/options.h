// SPDX-License-Identifier: MIT
// sccio-diagnose's command line, read without a word of output: what to
// say about a bad one is decided once the language is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnose/scope.h"
#include "station/summary.h"

namespace sccio::diagnose {

enum class Problem {
    None,
    UnknownOption,      // name: the option as given
    AmbiguousOption,    // name: the option as given; candidates: what it may mean
    MissingArgument,    // name: the option
    ExtraArgument,      // name: the option that takes none
    EmptyLog,           // --log ""
    BadSerial,          // --serial out of its limits
    BadStation,         // --station out of its limits
    BadRepeat,          // --repeat not 1 to MAX_REPEAT
    Operands,           // arguments besides the options
    JsonAndOcp,         // --json with --ocp
    SummaryWithoutLog,  // --summary with no log
    SummaryAndRun,      // --summary with an option of a run
    SummaryOnly,        // name: an option of --summary, given without it
    BadBy,              // name: the --by value that is none of station, day, shift, serial
    BadShifts,          // --shifts not a list of distinct HH:MM
    BadTime,            // name: --since or --until, with no ISO 8601 date or time
    CsvAndJson,         // --csv with --json
    RunsWithoutCsv,     // --runs without --csv
    EmptyBoardMap,      // --board-map ""
    BadScope,           // --scope TARGET that is no target
    ScopeAndRun,        // --scope with an option of a run (other than --board-map)
    BadTrend,           // --trend neither hour nor day
    BadTarget,          // --target not a percentage from 0 to 100
    BadSeparator,       // --csv-separator neither , nor ;
};

struct Options {
    bool json = false;
    bool ocp = false;
    bool quick = false;
    bool summary = false;
    bool help = false;
    bool version = false;
    bool verbose = false;     // the whole report: every check, every component
    bool until_fail = false;  // passes until the first fault shows (at most `repeat`)
    bool repeat_given = false;
    bool repaired = false;             // --repaired: the board was repaired since its last run
    std::optional<ScopeTarget> scope;  // one access pattern repeated until the break key
    const char* board_map = nullptr;   // --board-map FILE; none: the default, if it exists
    const char* log = nullptr;
    const char* serial = nullptr;
    const char* station = nullptr;
    unsigned repeat = 1;             // with --until-fail: the most passes (MAX_REPEAT unless given)
    std::vector<const char*> files;  // --summary's logs, in their order; "-": standard input
    SummaryOptions summary_options;  // --csv, --runs, --html, --by, --shifts, --since, --until, ...
    Problem problem = Problem::None;
    std::string name;                     // the option a problem is about, shown as printable ASCII
    std::vector<std::string> candidates;  // the long options an ambiguous one may mean
};

inline constexpr unsigned MAX_REPEAT = 1'000'000;
inline constexpr std::size_t MAX_LABEL = 64;  // --serial and --station

Options parse_options(int argc, char** argv);

// "scc2", "scc2:bit5", "scc2-3", "wire4" as a target of --scope; nothing
// when it is none (a pair is an even channel and the odd one above it).
std::optional<ScopeTarget> parse_scope_target(const char* text);

// An ISO 8601 date ("2026-12-23") or time ("2026-12-23T15:00", seconds,
// a fraction, "Z" or an offset may follow; a space may stand for the T):
// the instant in milliseconds since 1970, UTC; a time without a zone is
// local. A date alone is its first instant, or with end_of_day the first
// of the next day. Nothing when it is none.
std::optional<std::int64_t> parse_instant(const char* text, bool end_of_day);

// "06:00,14:00,22:00" as minutes after midnight, rising; nothing when it
// is not a list of distinct times of day.
std::optional<std::vector<int>> parse_shifts(const char* text);

}  // namespace sccio::diagnose
