// SPDX-License-Identifier: MIT
// What sccio-diagnose says: in plain English for a technician, or as the
// JSON record a test station keeps.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "diagnosis.h"

namespace sccio::diagnose {

struct RunInfo {
    std::string program;  // sccio-diagnose or sccio-diagnose-sim
    std::string version;
    std::string board;       // "board", or "model" for the board model
    std::string simulation;  // SCCIO_SIM on the model
    std::string host;
    std::string serial;  // empty when not given
    std::string start;   // RFC 3339, UTC
    std::string end;
    unsigned passes_requested = 1;
    bool interrupted = false;
};

std::size_t fault_count(const Diagnosis& diagnosis);

std::string human_report(const RunInfo& info, const Evidence& evidence, const Diagnosis& diagnosis);

nlohmann::ordered_json json_record(const RunInfo& info, const Evidence& evidence,
                                   const Diagnosis& diagnosis);

}  // namespace sccio::diagnose
