// SPDX-License-Identifier: MIT
// What a run of sccio-diagnose is, beside what the board answered: its
// metadata (program, host, station, serial, times, passes), why it ended
// without a result, and its result. The report, the record and the OCP
// stream all take it from here.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnose/diagnosis.h"
#include "station/board_map.h"
#include "station/soak.h"

namespace sccio::station {

using diagnose::Diagnosis;
using diagnose::Evidence;
using diagnose::RunError;
using diagnose::RunResult;

// What a run holds of the outside world (names, SCCIO_SIM, the command
// line) is shown as the record and the stream show text: valid UTF-8, any
// other byte as \xNN; begin_run makes it so, once.
struct RunInfo {
    std::string program;  // as invoked
    std::string version;
    bool simulated = false;  // the board model, not the real board
    std::string simulation;  // SCCIO_SIM on the model
    std::string host;
    std::string station;       // --station, or the host
    std::string serial;        // empty when not given
    std::string command_line;  // the program and its arguments
    std::string run_id;        // a random UUID
    std::string start;         // RFC 3339, UTC, to the millisecond
    std::string end;
    std::uint64_t duration_ms = 0;
    unsigned passes_requested = 1;
    bool quick = false;        // the probes only
    bool until_fail = false;   // passes until the first fault showed (passes_requested the most)
    bool repaired = false;     // the operator said the board was repaired since its last run
    bool interrupted = false;  // a signal ended the run before its last pass
    int signal = 0;            // that signal
    RunError error = RunError::None;
    int error_number = 0;  // the errno of the error
    // The bytes cut off the log's end before the record went in: what a
    // writer that died in the middle of its record left.
    std::uint64_t log_cut_bytes = 0;
    // A last line of the log that is not one of ours, ended and kept.
    std::uint64_t log_kept_bytes = 0;
    // Where on the board the findings point, when a board map was read.
    bool mapped = false;
    BoardMap map;
    // --soak: the error list and the bad reads of each bit.
    SoakLog soak;
};

// What a run is given from outside, as it came: texts of any bytes.
struct RunGiven {
    std::string_view program;  // the name it was invoked by
    std::string_view version;
    bool simulated = false;
    std::string_view simulation;  // SCCIO_SIM
    std::string_view host;
    std::string_view station;  // empty: the host's
    std::string_view serial;   // empty: none
    std::string_view command_line;
    unsigned passes = 1;
    bool quick = false;
    bool repaired = false;
};

// A run begun at `start`, with a fresh run id, from what it was given.
RunInfo begin_run(const RunGiven& given, std::chrono::system_clock::time_point start);

// The run's result, the one every output and the exit status go by: Error
// for a run that could not start, Incomplete for one a signal ended before
// its last pass, and otherwise Fail whenever a read of any check or probe
// differed from what a sound board answers or anything was found, Pass
// only when nothing did and nothing was.
RunResult run_result(const RunInfo& info, const Evidence& evidence, const Diagnosis& diagnosis);

// when as RFC 3339, UTC, to the millisecond: "2026-12-23T15:16:23.085Z".
std::string utc_text(std::chrono::system_clock::time_point when);

// A random (version 4) UUID.
std::string random_uuid();

}  // namespace sccio::station
