// SPDX-License-Identifier: MIT
// How many port accesses each check makes, and how many reads of one
// channel's register 13: written out here once, independently of the
// program's own constants, for the tests, the benchmarks and the fault
// dictionary.
#pragma once

#include <cstdint>

namespace sccio::testing {

inline constexpr std::uint64_t ADDRESS_CHECK_ACCESSES = 262'140;  // 65,535 steps of 4
inline constexpr std::uint64_t DATA_CHECK_ACCESSES = 262'144;     // 65,536 steps of 4
inline constexpr std::uint64_t PAIR_CHECK_ACCESSES = 522'240;     // 65,280 steps of 8
inline constexpr std::uint64_t BINARY_CHECK_ACCESSES = 131'072;   // 65,536 steps of 2
inline constexpr std::uint64_t WHOLE_RUN_ACCESSES = 8 * ADDRESS_CHECK_ACCESSES +
                                                    8 * DATA_CHECK_ACCESSES +
                                                    4 * PAIR_CHECK_ACCESSES + BINARY_CHECK_ACCESSES;
static_assert(WHOLE_RUN_ACCESSES == 6'414'304);

// Reads of one channel's register 13 in its address and data checks.
inline constexpr std::uint64_t ADDRESS_CHECK_READS = ADDRESS_CHECK_ACCESSES / 4;
inline constexpr std::uint64_t DATA_CHECK_READS = DATA_CHECK_ACCESSES / 4;

// The accesses made before entry `entry` (1-based) of the run order starts.
constexpr std::uint64_t accesses_before(int entry) {
    std::uint64_t total = 0;
    for (int e = 1; e < entry; ++e) {
        if (e <= 8)
            total += ADDRESS_CHECK_ACCESSES;
        else if (e <= 16)
            total += DATA_CHECK_ACCESSES;
        else if (e <= 20)
            total += PAIR_CHECK_ACCESSES;
        else
            total += BINARY_CHECK_ACCESSES;
    }
    return total;
}

}  // namespace sccio::testing
