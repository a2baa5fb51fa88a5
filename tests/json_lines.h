// SPDX-License-Identifier: MIT
// Text of one JSON document a line (a log, an OCP stream), split into its
// lines, or into the documents themselves.
#pragma once

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace sccio::testing {

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> documents;
    for (const std::string& line : lines_of(text)) documents.push_back(nlohmann::json::parse(line));
    return documents;
}

}  // namespace sccio::testing
