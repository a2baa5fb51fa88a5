// SPDX-License-Identifier: MIT
// The report a technician reads, in the language of the messages.
#pragma once

#include <string>

#include "station/run_info.h"

namespace sccio::station {

using diagnose::Diagnosis;
using diagnose::Evidence;

// The screen the report is for. By default it fits: the self-test in one
// line when every check is OK, else its failed checks; the findings; the
// result; lines wrapped at `columns`, and at most `rows` of them, with a
// line that says how many more there are where some were left out.
// verbose: the whole report, every check and every component, unwrapped.
struct ReportShape {
    bool verbose = false;
    unsigned columns = 0;  // 0: lines are not wrapped
    unsigned rows = 0;     // 0: no line is left out
};

// An 80x25 screen, less the command's line and the prompt's.
inline constexpr ReportShape SCREEN_80X25 = {false, 80, 23};

std::string human_report(const RunInfo& info, const Evidence& evidence, const Diagnosis& diagnosis,
                         const ReportShape& shape = {});

// text wrapped at blanks into lines of at most columns display columns
// (the locale's character set), the first indented by its own leading
// blanks, the others by `indent` blanks.
std::vector<std::string> wrapped(const std::string& text, unsigned columns, unsigned indent);

}  // namespace sccio::station
