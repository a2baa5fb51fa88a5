// SPDX-License-Identifier: MIT
// The self-test's checks as the diagnosis runs them: the very port accesses
// of scc_checks.cpp and binio_check.cpp, in the same order and back to back,
// keeping beside the count what each read-back differed by (the read XOR
// the value expected), so that an intermittent fault names its bits. The
// self-test keeps its own loops, untouched.
#pragma once

#include <array>
#include <cstdint>

#include "checks/run_order.h"

namespace sccio::diagnose {

// What one run of a check read: by_difference[d] is the number of
// read-backs that differed from the value expected by d, [0] those that
// were right. Filled with one increment per read-back, the same whatever
// the board answers: no branch on what was read.
struct CheckTally {
    std::array<std::uint32_t, 256> by_difference{};

    // The read-backs that differed.
    MismatchCount bad() const noexcept;
    // For each data bit (or wire), the read-backs in which it differed.
    std::array<std::uint32_t, 8> per_bit() const noexcept;
};

// The checks of run_order.h, one routine each, as the self-test's. Each
// clears the tally first.
[[gnu::noinline]] void tally_address_check(PortAddress port, CheckTally& tally) noexcept;
[[gnu::noinline]] void tally_data_check(PortAddress port, CheckTally& tally) noexcept;
[[gnu::noinline]] void tally_pair_check(PortAddress even_port, CheckTally& tally) noexcept;
[[gnu::noinline]] void tally_binary_check(PortAddress, CheckTally& tally) noexcept;

// The routine that runs the entry's check.
using TallyRoutine = void (*)(PortAddress, CheckTally&) noexcept;
constexpr TallyRoutine tally_routine(const RunEntry& entry) noexcept {
    switch (entry.kind) {
    case CheckKind::Address:
        return tally_address_check;
    case CheckKind::Data:
        return tally_data_check;
    case CheckKind::Pair:
        return tally_pair_check;
    case CheckKind::Binary:
        return tally_binary_check;
    }
    return tally_binary_check;
}

}  // namespace sccio::diagnose
