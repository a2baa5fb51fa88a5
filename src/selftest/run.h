// SPDX-License-Identifier: MIT
// The self-test on the console: the 21 checks of the run order, each
// verdict line written as soon as its check returns.
#pragma once

#include <string_view>

#include "checks/run_order.h"

namespace sccio {

// Writes the OK text when count is zero, the failure text otherwise.
void report_verdict(MismatchCount count, std::string_view ok_text,
                    std::string_view failure_text) noexcept;

// The whole self-test on the console; returns the exit status (0). A break
// ends the program from inside with status 255.
int run_self_test() noexcept;

}  // namespace sccio
