// SPDX-License-Identifier: MIT
// How what is read follows what was written: the usual answer to each
// value, and for each bit of it, which simple rule it keeps.
#pragma once

#include <array>
#include <cstdint>

#include "board_ports.h"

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

// How one bit of what is read follows what was written.
enum class Follows : std::uint8_t { Itself, Low, High, Inverted, Other, Anded, Previous, Nothing };
struct Fit {
    Follows follows = Follows::Nothing;
    unsigned bit = 0;  // Other: the bit it follows; Anded: the bit it is ANDed with
};

// Every bit of what is read, fitted, and how many follow each way.
struct BitFits {
    std::array<Fit, 8> fit;
    unsigned constant = 0;  // bits held at one level
    unsigned inverted = 0;
    unsigned itself = 0;  // bits that follow as they should
};

// read(i): what position i read; now(i), before(i): the byte written then,
// and the one written before it.
template <typename Read, typename Now, typename Before>
Fit fit_bit(unsigned k, unsigned positions, Read read, Now now, Before before) {
    const auto all = [&](auto predicate) {
        for (unsigned i = 0; i < positions; ++i)
            if (!predicate(i)) return false;
        return true;
    };
    const auto bit = [](unsigned value, unsigned b) { return (value >> b) & 1u; };
    if (all([&](unsigned i) { return bit(read(i), k) == bit(now(i), k); }))
        return {Follows::Itself};
    if (all([&](unsigned i) { return bit(read(i), k) == 0; })) return {Follows::Low};
    if (all([&](unsigned i) { return bit(read(i), k) == 1; })) return {Follows::High};
    if (all([&](unsigned i) { return bit(read(i), k) != bit(now(i), k); }))
        return {Follows::Inverted};
    for (unsigned j = 0; j < 8; ++j) {
        if (j == k) continue;
        if (all([&](unsigned i) { return bit(read(i), k) == (bit(now(i), k) & bit(now(i), j)); }))
            return {Follows::Anded, j};
    }
    for (unsigned j = 0; j < 8; ++j) {
        if (j == k) continue;
        if (all([&](unsigned i) { return bit(read(i), k) == bit(now(i), j); }))
            return {Follows::Other, j};
    }
    if (all([&](unsigned i) { return bit(read(i), k) == bit(before(i), k); }))
        return {Follows::Previous};
    return {Follows::Nothing};
}

template <typename Read, typename Now, typename Before>
BitFits fit_bits(Read read, Now now, Before before) {
    BitFits fits;
    for (unsigned k = 0; k < 8; ++k) {
        fits.fit[k] = fit_bit(k, 256, read, now, before);
        const Follows f = fits.fit[k].follows;
        fits.constant += f == Follows::Low || f == Follows::High;
        fits.inverted += f == Follows::Inverted;
        fits.itself += f == Follows::Itself;
    }
    return fits;
}

}  // namespace sccio::diagnose
