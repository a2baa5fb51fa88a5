// SPDX-License-Identifier: MIT
// sccio-summary's command line, read without a word of output: what to
// say about a bad one is decided once the language is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/long_options.h"
#include "summary/summary.h"

namespace sccio::summary {

enum class SummaryProblem {
    None,
    Refused,          // getopt refused an option: refused says why; name, candidates
    WithoutLog,       // no log given
    EmptyHtml,        // --html ""
    BadBy,            // name: the --by value that is none of BREAKDOWN_NAMES
    BadShifts,        // --shifts not a list of distinct HH:MM
    BadTime,          // name: --since or --until, with no ISO 8601 date or time of the calendar
    InvertedWindow,   // --until not after --since
    CsvAndJson,       // --csv with --json
    RunsWithoutCsv,   // --runs without --csv
    BadSerial,        // --serial out of its limits
    EmptySerialFile,  // --serial-file ""
    BadTrend,         // --trend neither hour nor day
    BadTarget,        // --target not a percentage from 0 to 100
    BadSeparator,     // --csv-separator neither , nor ;
};

struct SummaryCommand {
    bool help = false;
    bool version = false;
    std::vector<const char*> files;  // the logs, in their order; "-": standard input
    SummaryOptions options;
    SummaryProblem problem = SummaryProblem::None;
    OptionProblem refused = OptionProblem::None;
    std::string name;                     // the option a problem is about, shown as printable ASCII
    std::vector<std::string> candidates;  // the long options an ambiguous one may mean
};

SummaryCommand parse_summary_command(int argc, char** argv);

// An ISO 8601 date ("2026-12-23") or time ("2026-12-23T15:00", seconds,
// a fraction, "Z" or an offset may follow; a space may stand for the T):
// the instant in milliseconds since 1970, UTC; a time without a zone is
// local. A date alone is its first instant, or with end_of_day the first
// of the next day. Nothing when it is none.
std::optional<std::int64_t> parse_instant(const char* text, bool end_of_day);

// "06:00,14:00,22:00" as minutes after midnight, rising; nothing when it
// is not a list of distinct times of day.
std::optional<std::vector<int>> parse_shifts(const char* text);

}  // namespace sccio::summary
