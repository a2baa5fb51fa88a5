// SPDX-License-Identifier: MIT
// The run as a stream of OCP Test and Validation output artifacts (spec
// version 2.0): one JSON object a line, each written as it happens, for a
// test executive or a result store.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "station/run_info.h"

namespace sccio::station {

using diagnose::Diagnosis;
using diagnose::Evidence;

// An error of the run, as the stream says it: the ports refused, a log
// that cannot be used, or a record the log did not take (the wait for its
// lock ended by a signal, its lock not free in time, the write failed).
enum class OcpError : std::uint8_t {
    PortsRefused,
    LogUnusable,
    LockWaitEnded,
    LockNotFree,
    LogNotWritten,
};

class OcpStream {
public:
    explicit OcpStream(int fd) : fd_(fd) {}

    // schemaVersion and testRunStart.
    void start(const RunInfo& info);
    // One step for a check that has ended: its count, which must be 0.
    void check(unsigned pass, std::size_t entry, std::uint64_t count);
    // --soak: a pass that saw bad reads, as a step with its measurement.
    void soak_pass(const SoakError& error);
    // An error of the run; error_number is the errno behind it, where
    // there is one.
    void error(OcpError error, int error_number);
    // The probes' step with a diagnosis for each finding and each working
    // component (for a run that ran).
    void diagnoses(const RunInfo& info, const Diagnosis& diagnosis);
    // testRunEnd.
    void end(const RunInfo& info, const Evidence& evidence, const Diagnosis& diagnosis);

    // Whether every artifact went out; if not, the errno of the write that
    // failed.
    bool delivered() const { return delivered_; }
    int write_error() const { return write_error_; }

private:
    void emit(nlohmann::ordered_json payload);
    int fd_;
    std::uint64_t sequence_ = 0;
    unsigned steps_ = 0;
    bool delivered_ = true;
    int write_error_ = 0;
};

}  // namespace sccio::station
