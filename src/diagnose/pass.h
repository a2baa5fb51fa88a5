// SPDX-License-Identifier: MIT
// One pass on the board: the self-test's 21 checks, then every probe, each
// added to the evidence once it is done.
#pragma once

#include "evidence.h"

namespace sccio::diagnose {

// `stop` is looked at after each check and probe; returns false when it
// ended the pass early.
bool run_pass(Evidence& evidence, bool (*stop)());

// The probes alone, as run_pass runs them after the checks.
bool run_probes(Evidence& evidence, bool (*stop)());

}  // namespace sccio::diagnose
