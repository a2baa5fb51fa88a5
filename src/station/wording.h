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
#include "diagnose/finding.h"
#include "diagnose/scope.h"
#include "station/board_map.h"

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

}  // namespace sccio::diagnose

namespace sccio::diagnose {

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

}  // namespace sccio::diagnose

// The words of --summary.
#include "station/summary.h"

namespace sccio::diagnose {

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

// part of whole in percent, to a tenth, as the language writes it:
// "89.9%", "89,9 %"; "-" for no whole.
std::string percent(std::uint64_t part, std::uint64_t whole);

// "SCC channel", "bit stuck at a level", ...: what the record calls "scc", "stuck".
std::string component_label(Component component);
std::string kind_label(Kind kind);
// "SCC channel: bit stuck at a level"
std::string mode_label(Mode mode);

// The words of the summary's headings, columns and short labels.
enum class SummaryWord {
    Component,
    Kind,
    FailureMode,
    Runs,
    Share,
    Cumulative,
    Boards,
    Passed,
    Failed,
    Interrupted,
    Errors,
    FirstPassYield,
    FinalYield,
    Retests,
    Serial,
    LastFailure,
    Station,
    Time,
    FailuresByRun,
    RetestsTitle,
    YieldOverTime,
    ParetoByRun,
    ParetoByBoard,
    CumulativeLine,
    ReportTitle,
    TheBoard,
    TheModel,
    NoRuns,
    Part,
    StationRuns,
    Median,
    Percentile90,
    PerHour,
    ClockHours,
    RetestPasses,
    OfFailures,
    RepairedPasses,
    FailuresAtStation,
    StationModes,
    StationParts,
    FalseFailsTitle,
    CycleTimeTitle,
    StandsOut,
    Attempt,
    Start,
    Result,
    Duration,
    Findings,
    Where,
    Repaired,
    NeverPassedTimelines,
    Others,
};
std::string summary_word(SummaryWord word);

// "SCC2", "SCC2 bit 5", "wire 5".
std::string part_label(const Part& part);
// "wire open on wire 5", or the mode's label alone.
std::string cell_label(const StationCell& cell);
// "FT-03: wire open on wire 5 in 15 of the 16 runs that showed it (93.8%); 15 of its
// 40 runs (37.5%), the other stations 1 of 120 (0.8%); binomial p = 2.1e-12"
std::string outlier_text(const Outlier& outlier);
// "binary loopback: wire open (wire 5; J1:5)": a recorded finding, where it points.
std::string finding_text(const RecordedFinding& finding);
// "1.2 s": a duration in milliseconds, in seconds to a tenth.
std::string seconds_text(std::uint64_t ms);
// "12.5": runs per hour, to a tenth.
std::string rate_text(double per_hour);
// "pass", "fail", "interrupted", "error": a run's result.
std::string result_label(RunResult result);
// "Board SN-1: 3 runs"; "Board SN-1: no run in the logs".
std::string timeline_title(const std::string& serial, std::size_t runs);
// "Period: 2026-12-21 06:00 to 2026-12-27 21:59 (local time)"
std::string period_text(std::int64_t first_ms, std::int64_t last_ms);
// "Made 2026-12-28 08:00 (local time)"
std::string made_text(std::int64_t now_ms);
// "Target first-pass yield: 95.0%"
std::string target_text(double target);

// "By station", "By day", "By shift (start, local time)", "By board".
std::string breakdown_title(Breakdown by);

// "On the board: 1,204 runs of 1,180 boards"
std::string section_heading(bool model, std::uint64_t runs, std::uint64_t boards);
// "first-pass yield: 1,121 of 1,180 boards (95.0%)", or the final one.
std::string yield_text(bool first_pass, std::uint64_t passed, std::uint64_t boards);
// "3 runs interrupted; 1 run in error"
std::string unfinished_text(std::uint64_t interrupted, std::uint64_t errors);
// "5 runs without a serial number"
std::string without_serial_text(std::uint64_t runs);
// "Channels that fail most: SCC2 (14), SCC5 (9)"; the wires likewise.
std::string most_failing_text(bool channels, const std::string& list);
// "no retest: 1,100 boards", "2 retests: 15 boards"
std::string retest_text(std::uint64_t retests, std::uint64_t boards);
// "Boards that never passed: 12"
std::string never_passed_title(std::uint64_t boards);
// "last failed 2026-12-23 15:16 at line-2, 3 runs: ..."
std::string never_passed_text(const NeverPassed& board);
// "... and 40 more"
std::string more_text(std::uint64_t more);
// "Runs started from 2026-12-01 00:00 until 2026-12-31 00:00"
std::string window_text(const SummaryOptions& options);
// "2026-12-23 15:16", local time.
std::string local_minute_text(std::int64_t utc_ms);
// The lines that close a summary: lines that are not records, runs read
// twice, repaired logs.
std::string not_records_text(std::uint64_t count, const std::string& where);
std::string duplicates_text(std::uint64_t count, const std::string& where);
std::string repairs_text(std::uint64_t records, std::uint64_t bytes);
// "b.jsonl:4 (first in a.jsonl)"
std::string duplicate_place_text(const std::string& where, const std::string& first_file);
// What could not be delivered: standard output (what empty) or a file.
std::string summary_undelivered_text(const std::string& what, const char* error);

}  // namespace sccio::diagnose
