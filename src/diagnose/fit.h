// SPDX-License-Identifier: MIT
// What a sequence of reads usually gave for each value written (or each
// position of a probe): the answer the faults are fitted to.
#pragma once

#include <array>
#include <cstdint>

#include "board/board_ports.h"

namespace sccio::diagnose {

// What a sequence of reads usually gave, and how often it gave anything else.
struct Usual {
    std::array<Byte, 256> value{};
    std::uint64_t bad = 0;
    std::uint64_t total = 0;
    unsigned flipped = 0;
};

// count(v, r): how often position v read r.
template <typename Count>
Usual usual_of(Count count) {
    Usual u;
    for (unsigned v = 0; v < 256; ++v) {
        std::uint32_t best = 0;
        std::uint64_t sum = 0;
        for (unsigned r = 0; r < 256; ++r) {
            const std::uint32_t c = count(v, r);
            sum += c;
            if (c > best) {
                best = c;
                u.value[v] = static_cast<Byte>(r);
            }
        }
        u.total += sum;
        u.bad += sum - best;
        for (unsigned r = 0; r < 256; ++r)
            if (count(v, r) != 0 && r != u.value[v]) u.flipped |= r ^ u.value[v];
    }
    return u;
}

}  // namespace sccio::diagnose
