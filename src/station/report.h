// SPDX-License-Identifier: MIT
// The report a technician reads, in the language of the messages.
#pragma once

#include <string>

#include "run_info.h"

namespace sccio::diagnose {

std::string human_report(const RunInfo& info, const Evidence& evidence, const Diagnosis& diagnosis);

}  // namespace sccio::diagnose
