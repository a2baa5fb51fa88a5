// SPDX-License-Identifier: MIT
// The words of the summary of logs: its labels, headings and sentences,
// through the message catalogue, in the language of the messages.
#pragma once

#include <cstdint>
#include <string>

#include "summary/summary.h"

namespace sccio::summary {

using diagnose::Component;
using diagnose::Kind;
using diagnose::RunResult;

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
    BoardsPerHour,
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
std::string duplicate_place_text(const std::string& where, const std::string& first_file,
                                 bool conflict);
// How many of the copies read again differ from the copy before.
std::string conflicts_text(std::uint64_t count);
// Why the page is not written where it was asked for: it is a log given,
// or another file that is there.
std::string page_refused_text(bool a_log);
// What could not be delivered: standard output (what empty) or a file.
std::string summary_undelivered_text(const std::string& what, const char* error);

}  // namespace sccio::summary
