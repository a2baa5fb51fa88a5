// SPDX-License-Identifier: MIT
// The diagnosis as a whole, for its callers: the evidence, the pass that
// gathers it, and the analysis of it.
#pragma once

#include "analysis.h"
#include "evidence.h"
#include "finding.h"
#include "pass.h"
