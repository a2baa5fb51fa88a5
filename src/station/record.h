// SPDX-License-Identifier: MIT
// The JSON record a test station keeps of a run: the same words in every
// locale (English), so that the records of every station read alike. Its
// schema is schema/sccio-diagnose.schema.json, version RECORD_SCHEMA.
#pragma once

#include <nlohmann/json.hpp>

#include "station/run_info.h"

namespace sccio::diagnose {

nlohmann::ordered_json json_record(const RunInfo& info, const Evidence& evidence,
                                   const Diagnosis& diagnosis);

}  // namespace sccio::diagnose
