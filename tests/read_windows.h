// SPDX-License-Identifier: MIT
// Where each check and probe reads, counted as the board model counts a
// glitch's place: the reads of one channel's register 13, or of the binary
// inputs, from 1, pass after pass. Written out from the access counts and
// the probes' sizes, for the tests that put a bad read in each window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access_counts.h"
#include "diagnose/probes.h"

namespace sccio::testing {

struct Window {
    std::string name;
    std::uint64_t first, last;  // within a pass, from 1
};

struct Windows {
    std::vector<Window> windows;
    std::uint64_t per_pass;
};

inline constexpr std::uint64_t PAIR_CHECK_READS = PAIR_CHECK_ACCESSES / 8;  // of each channel
inline constexpr std::uint64_t TABLE_READS = 256ull * diagnose::TABLE_REPEATS;
inline constexpr std::uint64_t ALIAS_READS = diagnose::ALIAS_VALUE_SETS * 2ull;
inline constexpr std::uint64_t BINARY_CHECK_READS = BINARY_CHECK_ACCESSES / 2;
inline constexpr std::uint64_t LOOPBACK_READS = 2ull * 256 * diagnose::LOOPBACK_REPEATS;

// A channel's reads of register 13 in a pass: the three checks that read
// it, then its table and the alias probe; a quick pass has the probes only.
inline Windows channel_windows(bool quick) {
    std::vector<std::pair<std::string, std::uint64_t>> parts;
    if (!quick)
        parts = {{"address check", ADDRESS_CHECK_READS},
                 {"data check", DATA_CHECK_READS},
                 {"comparison check", PAIR_CHECK_READS}};
    parts.push_back({"table probe", TABLE_READS});
    parts.push_back({"alias probe", ALIAS_READS});
    Windows w{{}, 0};
    for (const auto& [name, reads] : parts) {
        w.windows.push_back({name, w.per_pass + 1, w.per_pass + reads});
        w.per_pass += reads;
    }
    return w;
}

// The reads of the binary inputs in a pass: the binary check, then the
// loopback probe.
inline Windows binio_windows(bool quick) {
    Windows w{{}, 0};
    if (!quick) {
        w.windows.push_back({"binary check", 1, BINARY_CHECK_READS});
        w.per_pass = BINARY_CHECK_READS;
    }
    w.windows.push_back({"loopback probe", w.per_pass + 1, w.per_pass + LOOPBACK_READS});
    w.per_pass += LOOPBACK_READS;
    return w;
}

}  // namespace sccio::testing
