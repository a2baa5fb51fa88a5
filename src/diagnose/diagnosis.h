// SPDX-License-Identifier: MIT
// The diagnosis as a whole, for its callers: the evidence, the pass that
// gathers it, and the analysis of it.
#pragma once

#include "diagnose/analysis.h"
#include "diagnose/evidence.h"
#include "diagnose/finding.h"
#include "diagnose/pass.h"
