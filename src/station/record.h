// SPDX-License-Identifier: MIT
// The JSON record a test station keeps of a run: the same words in every
// locale (English), so that the records of every station read alike. Its
// schema is schema/sccio-diagnose.schema.json, version RECORD_SCHEMA.
#pragma once

#include <string>

#include "station/run_info.h"

namespace sccio::station {

using diagnose::Diagnosis;
using diagnose::Evidence;

// The record as JSON text: one line (indent -1), as the log keeps it, or
// indented by so many blanks; a byte of a text that is not UTF-8 is
// written as U+FFFD.
std::string record_text(const RunInfo& info, const Evidence& evidence, const Diagnosis& diagnosis,
                        int indent = -1);

}  // namespace sccio::station
