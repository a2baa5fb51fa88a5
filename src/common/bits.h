// SPDX-License-Identifier: MIT
// The bits set in a byte's mask, as a list.
#pragma once

#include <vector>

namespace sccio {

// The bits set in the low eight bits of mask, lowest first: 0x41 is {0, 6}.
inline std::vector<unsigned> bits_of(unsigned mask) {
    std::vector<unsigned> bits;
    for (unsigned k = 0; k < 8; ++k)
        if ((mask >> k) & 1u) bits.push_back(k);
    return bits;
}

}  // namespace sccio
