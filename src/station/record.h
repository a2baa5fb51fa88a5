// SPDX-License-Identifier: MIT
// The JSON record a test station keeps of a run: the same words in every
// locale (English), so that the records of every station read alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "analysis.h"

namespace sccio::diagnose {

inline constexpr int RECORD_SCHEMA = 2;

// Why a run ended without a result.
enum class RunError : std::uint8_t { None, PortsRefused, LogUnusable };

struct RunInfo {
    std::string program;  // as invoked
    std::string version;
    std::string board;       // "board", or "model" for the board model
    std::string simulation;  // SCCIO_SIM on the model
    std::string host;
    std::string station;  // --station, or the host
    std::string serial;   // empty when not given
    std::string run_id;   // a random UUID
    std::string start;    // RFC 3339, UTC, to the millisecond
    std::string end;
    std::uint64_t duration_ms = 0;
    unsigned passes_requested = 1;
    bool quick = false;        // the probes only
    bool interrupted = false;  // a signal ended the run before its last pass
    int signal = 0;            // that signal
    RunError error = RunError::None;
    int error_number = 0;  // the errno of the error
    // The bytes cut off the log's end before the record went in: what a
    // writer that died in the middle of its record left.
    std::uint64_t log_cut_bytes = 0;
};

// The run's result, the one word every output and the exit status go by:
// "error" for a run that could not start, "incomplete" for one a signal
// ended before its last pass, and otherwise "fail" whenever a read of any
// check or probe differed from what a sound board answers or anything was
// found, "pass" only when nothing did and nothing was.
const char* run_result(const RunInfo& info, const Evidence& evidence, const Diagnosis& diagnosis);

// text with every byte that is not part of valid UTF-8 written as \xNN.
std::string utf8_escaped(const std::string& text);

// when as RFC 3339, UTC, to the millisecond: "2026-12-23T15:16:23.085Z".
std::string utc_text(std::chrono::system_clock::time_point when);

// A random (version 4) UUID.
std::string random_uuid();

nlohmann::ordered_json json_record(const RunInfo& info, const Evidence& evidence,
                                   const Diagnosis& diagnosis);

}  // namespace sccio::diagnose
