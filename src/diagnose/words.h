// SPDX-License-Identifier: MIT
// Small pieces of the diagnosis's wording.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sccio::diagnose {

// 1234567 as "1,234,567".
inline std::string thousands(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

// The bits set in mask, lowest first; none for a negative mask.
inline std::vector<unsigned> bits_of(int mask) {
    std::vector<unsigned> bits;
    for (unsigned k = 0; k < 8; ++k)
        if (mask >= 0 && ((static_cast<unsigned>(mask) >> k) & 1u)) bits.push_back(k);
    return bits;
}

// "1", "1 and 6", "1, 3 and 6", each after prefix.
inline std::string listed(const std::vector<unsigned>& items, const std::string& prefix = "") {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out += prefix + std::to_string(items[i]);
    }
    return out;
}

// " (bits 0 and 3 flipped)", or that they were not seen.
inline std::string flipped_words(int mask) {
    const std::vector<unsigned> bits = bits_of(mask);
    if (mask <= 0) return " (which bits flipped was not seen)";
    return std::string(" (bit") + (bits.size() > 1 ? "s " : " ") + listed(bits) + " flipped)";
}

}  // namespace sccio::diagnose
