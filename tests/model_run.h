// SPDX-License-Identifier: MIT
// The diagnosis's checks and probes run on the board model as a station
// runs them: the board described, then one or more passes, whole or of the
// probes alone.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "diagnose/diagnosis.h"
#include "model_board.h"

namespace sccio::testing {

inline diagnose::Evidence run_on_model(const std::string& faults, unsigned passes = 1,
                                       bool quick = false) {
    board_with(faults);
    diagnose::Evidence evidence;
    for (unsigned p = 0; p < passes; ++p) {
        if (quick)
            diagnose::run_quick_pass(evidence, [] { return false; });
        else
            diagnose::run_pass(evidence, [] { return false; });
    }
    return evidence;
}

}  // namespace sccio::testing
