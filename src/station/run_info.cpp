// SPDX-License-Identifier: MIT
// The run's metadata, its run id and its result.
#include "station/run_info.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/shown_text.h"

namespace sccio::station {

using diagnose::Diagnosis;
using diagnose::Evidence;
using diagnose::RunError;
using diagnose::RunResult;

RunResult run_result(const RunInfo& info, const Evidence& e, const Diagnosis& d) {
    // The order decides: an error outranks an interruption, and both outrank what was found, so a
    // run stopped by a signal is Incomplete even when it already has findings.
    if (info.error != RunError::None) return RunResult::Error;
    if (info.interrupted) return RunResult::Incomplete;
    // A read that differed fails the run even when the diagnosis drew no finding from it.
    const bool sound = d.findings.empty() && !e.any_read_differed();
    return sound ? RunResult::Pass : RunResult::Fail;
}

std::string utc_text(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // Whole seconds go to the calendar fields and the remainder is printed apart, as strftime has
    // no milliseconds: 1500 ms gives second 1 and ".500Z".
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms % 1000));
    return out;
}

std::string random_uuid() {
    unsigned char b[16] = {};
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so each turn asks
    // only for the rest, from b + got on.
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The high four bits become the version: 0xAB turns into 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    // The top two bits become binary 10, the variant: 0xFF turns into 0xBF.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

RunInfo begin_run(const RunGiven& given, std::chrono::system_clock::time_point start) {
    const auto text = [](std::string_view outside) { return shown(outside, Shown::Utf8); };
    RunInfo info;
    info.program = text(given.program);
    info.version = given.version;
    info.simulated = given.simulated;
    info.simulation = text(given.simulation);
    info.host = text(given.host);
    // The fallback is info.host, already converted, so the host must be set first.
    info.station = given.station.empty() ? info.host : text(given.station);
    info.serial = text(given.serial);
    info.command_line = text(given.command_line);
    info.run_id = random_uuid();
    info.start = utc_text(start);
    info.passes_requested = given.passes;
    info.quick = given.quick;
    info.repaired = given.repaired;
    return info;
}

}  // namespace sccio::station
