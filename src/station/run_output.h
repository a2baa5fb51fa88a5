// SPDX-License-Identifier: MIT
// What a run writes on standard output, chosen from the options once: the
// report a technician reads, the JSON record, or the OCP stream for a test
// executive. Each is told the run's events in their order and makes of
// them what it writes; a new output is one more of these.
#pragma once

#include <memory>

#include "diagnose/pass.h"
#include "station/ocp.h"
#include "station/run_info.h"

namespace sccio::station {

using diagnose::CheckObserver;
using diagnose::Diagnosis;
using diagnose::Evidence;

class RunOutput {
public:
    virtual ~RunOutput() = default;
    RunOutput(const RunOutput&) = delete;
    RunOutput& operator=(const RunOutput&) = delete;

    // The run has begun: its metadata is known.
    virtual void start(const RunInfo&) {}
    // What kept the run from its result, or its record from the log;
    // error_number is the errno behind it, where there is one.
    virtual void error(OcpError, int /*error_number*/) {}
    // Told of each check of pass `pass` as it ends (none: not told).
    virtual CheckObserver* checks(unsigned /*pass*/) { return nullptr; }
    // --soak: a pass that saw bad reads, its entry of the error list.
    virtual void soak_pass(const SoakError&) {}
    // The diagnosis, once made (before the record is kept).
    virtual void diagnosed(const RunInfo&, const Diagnosis&) {}
    // The result, written at the end; false when it was not delivered,
    // with the errno of the write that failed in error_number.
    virtual bool deliver(const RunInfo& info, const Evidence& evidence, const Diagnosis& diagnosis,
                         int& error_number) = 0;

protected:
    RunOutput() = default;
};

enum class OutputFormat : std::uint8_t { Report, Json, Ocp };

// The output on fd; verbose: the whole report.
std::unique_ptr<RunOutput> make_run_output(OutputFormat format, int fd, bool verbose);

}  // namespace sccio::station
