// SPDX-License-Identifier: MIT
// What the evidence says is broken: findings a technician can look up on
// the board, as data.
#pragma once

#include "diagnose/evidence.h"
#include "diagnose/finding.h"

namespace sccio::diagnose {

Diagnosis diagnose(const Evidence& evidence);

// The faults a diagnosis names (the findings: each is one fault).
std::size_t fault_count(const Diagnosis& diagnosis);

}  // namespace sccio::diagnose
