// SPDX-License-Identifier: MIT
// A finding by its fields, without its words and rates, as the diagnosis
// tests compare them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "diagnose/finding.h"

namespace sccio::testing {

using diagnose::Finding;

inline std::string key(const std::string& component, const std::string& kind,
                       const std::vector<unsigned>& channels = {},
                       const std::vector<unsigned>& bits = {}, int level = -1, int value = -1,
                       const std::vector<unsigned>& lines = {}) {
    std::string k = component + " " + kind;
    for (unsigned c : channels) k += " ch" + std::to_string(c);
    for (unsigned b : bits) k += " bit" + std::to_string(b);
    if (level >= 0) k += " level" + std::to_string(level);
    if (value >= 0) k += " value" + std::to_string(value);
    for (unsigned l : lines) k += " line" + std::to_string(l);
    return k;
}

// A channel's data bits and the loopback's wires alike as "bit".
inline std::string key(const Finding& f) {
    std::vector<unsigned> lines = f.bits;
    lines.insert(lines.end(), f.wires.begin(), f.wires.end());
    return key(std::string(diagnose::component_name(f.component)),
               std::string(diagnose::kind_name(f.kind)), f.channels, lines,
               f.level ? static_cast<int>(*f.level) : -1, f.value ? static_cast<int>(*f.value) : -1,
               f.lines);
}

// "{ [scc stuck ch2 bit1 level0] ... }"
inline std::string shown(const std::multiset<std::string>& keys) {
    std::string out = "{";
    for (const std::string& k : keys) out += " [" + k + "]";
    return out + " }";
}

}  // namespace sccio::testing
