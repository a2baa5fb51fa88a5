// SPDX-License-Identifier: MIT
// How faults turn what is driven into what is read, shared by the board
// model (which makes them) and the diagnosis (which works back from them).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sccio {

// Two lines (data bits of a register, or binary inputs) shorted together.
using ShortedPair = std::array<std::uint8_t, 2>;

// Lines shorted together form nets; every line of a net reads the AND of
// the levels driven on all of them, whatever the order the shorts came in.
inline std::uint8_t shorted_nets(std::uint8_t value,
                                 const std::vector<ShortedPair>& shorts) noexcept {
    if (shorts.empty()) return value;
    std::array<std::uint8_t, 8> net{};  // each line's net, as a mask
    for (unsigned k = 0; k < 8; ++k) net[k] = static_cast<std::uint8_t>(1u << k);
    for (const ShortedPair& p : shorts) {
        const auto joined = static_cast<std::uint8_t>(net[p[0]] | net[p[1]]);
        for (unsigned k = 0; k < 8; ++k)
            if ((joined >> k) & 1u) net[k] = joined;
    }
    std::uint8_t out = value;
    for (unsigned k = 0; k < 8; ++k)
        if ((value & net[k]) != net[k]) out = static_cast<std::uint8_t>(out & ~(1u << k));
    return out;
}

}  // namespace sccio
