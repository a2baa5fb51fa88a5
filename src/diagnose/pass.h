// SPDX-License-Identifier: MIT
// One pass on the board: the self-test's 21 checks, then every probe, each
// added to the evidence once it is done.
#pragma once

#include "diagnose/evidence.h"

namespace sccio::diagnose {

// Told of each check once it has ended, between two checks: its entry in
// the run order and its count (a stream for a test executive).
class CheckObserver {
public:
    virtual void check_ended(std::size_t entry, MismatchCount count) = 0;

protected:
    CheckObserver() = default;
    CheckObserver(const CheckObserver&) = default;
    CheckObserver& operator=(const CheckObserver&) = default;
    ~CheckObserver() = default;
};

// `stop` is looked at after each check and probe; returns false when it
// ended the pass early.
bool run_pass(Evidence& evidence, bool (*stop)(), CheckObserver* observer = nullptr);

// A pass of the probes alone (--quick), counted as a pass.
bool run_quick_pass(Evidence& evidence, bool (*stop)());

// The probes alone, as run_pass runs them after the checks.
bool run_probes(Evidence& evidence, bool (*stop)());

}  // namespace sccio::diagnose
