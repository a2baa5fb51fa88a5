// SPDX-License-Identifier: MIT
// What the analysis of each component shares: what a component is found
// to do (the faults that explain its reads), the reads left over that they
// do not explain, the checks' counts that nothing places, and the findings
// made of them. For channels.cpp, addressing.cpp, loopback.cpp and
// analysis.cpp only.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "checks/scc_checks.h"
#include "diagnose/explain.h"
#include "diagnose/finding.h"

namespace sccio::diagnose {

inline constexpr unsigned CHANNELS = SCC_CHANNEL_COUNT;

// What a component is found to do: the faults that explain it, and for
// each value (or position) what it therefore reads.
struct Explained {
    bool probed = false;
    bool constant = false;      // reads one value whatever is written: nothing else shows
    std::vector<Atom> faults;   // those every explanation has
    std::vector<Byte> nets;     // shorted nets every explanation has
    std::vector<Atom> unsure;   // those only some have
    std::vector<AtomSet> sets;  // every explanation
    bool explained = true;      // some set of at most MAX_FAULTS does it
    Byte wrong_bits = 0;        // not explained: the bits that go wrong
    std::array<Byte, 256> reads{};
    bool exact() const { return explained && unsure.empty(); }
};

// The bits (or wires) the faults act on; every one for an inversion.
Byte bits_touched(const std::vector<Atom>& atoms);

// The faults all explanations share, and those they do not.
void settle(const Explanation& e, Explained& x);

// Read-backs that differ from what the explained faults give, seen so far
// for one component.
struct Residual {
    std::uint64_t bad = 0;
    std::uint64_t total = 0;
    unsigned flipped = 0;
    // For each data bit (or wire), the reads in which it differed from what
    // the faults give: in the probes' reads, and beyond what the faults give
    // in the checks' counts of it.
    BitCounts probe_bits{};
    BitCounts check_bits{};
    // The mismatches a check counted beyond those its faults give: no fewer
    // than low, no more than high.
    void add_check(std::uint64_t counted, std::uint64_t low, std::uint64_t high,
                   std::uint64_t read_backs) {
        total += read_backs;
        if (counted < low) bad += low - counted;
        if (counted > high) bad += counted - high;
    }
    // count reads of `read` where the faults give `expected`.
    void add_reads(std::uint64_t count, unsigned read, unsigned expected) {
        total += count;
        if (count == 0 || read == expected) return;
        bad += count;
        flipped |= read ^ expected;
        for (unsigned k = 0; k < 8; ++k)
            if (((read ^ expected) >> k) & 1u) probe_bits[k] += count;
    }
    // What checks counted in each bit against what the faults give there.
    // A read the faults already make wrong counts once however many more
    // bits flip in it, so the most in one bit is no more than the bad reads
    // beyond those the count shows: `shown` of them, from add_check.
    void add_check_bits(const BitCounts& counted, const BitCounts& given, std::uint64_t shown) {
        std::uint64_t most = 0;
        for (unsigned k = 0; k < 8; ++k) {
            const std::uint64_t d =
                counted[k] > given[k] ? counted[k] - given[k] : given[k] - counted[k];
            check_bits[k] += d;
            most = std::max(most, d);
        }
        if (most > shown) bad += most - shown;
    }
};

// Checks whose counts nothing localises: which, and what they counted.
struct Unplaced {
    std::vector<unsigned> checks;
    std::uint64_t bad = 0;
    std::uint64_t total = 0;
    void add(std::size_t entry, std::uint64_t counted, std::uint64_t read_backs) {
        checks.push_back(static_cast<unsigned>(entry));
        bad += counted;
        total += read_backs;
    }
};

// A component's faults, and what cannot be told apart, appended to out;
// `settles` holds the slow inputs whose second read shows the new level.
void component_findings(Component component, const Explained& x,
                        const std::vector<unsigned>& channels, Byte settles,
                        std::vector<Finding>& out);

// The reads of a component that came and went.
Finding intermittent(Component component, std::vector<unsigned> channels, const Residual& r,
                     Seen seen = Seen::ReadBacks);

// What checks counted that nothing localises.
Finding not_localised(Component component, std::vector<unsigned> channels, const Unplaced& u);

}  // namespace sccio::diagnose
