// SPDX-License-Identifier: MIT
// The soak loop's error list, as data: one entry for each pass that saw a
// bad read (the pass, when, the check or probe, the bits), bounded, with
// the number left out, and the bad reads of each bit over all passes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "diagnose/evidence.h"
#include "diagnose/finding.h"

namespace sccio::station {

using diagnose::BitCounts;
using diagnose::Evidence;
using diagnose::Finding;

// Where a pass's bad reads were seen: a check (its entry in the run order),
// a channel's probes, or the loopback probe.
enum class SoakSource : std::uint8_t { Check, ChannelProbes, LoopbackProbe };

struct SoakError {
    unsigned pass = 0;
    std::uint64_t ms = 0;  // since the run began
    SoakSource source = SoakSource::Check;
    unsigned index = 0;      // the check's entry, or the channel
    std::uint64_t bad = 0;   // bad reads there in the pass
    unsigned bits = 0;       // the bits (or wires) that differed there, as a mask
    unsigned others = 0;     // further checks and probes with bad reads in the pass
    bool new_error = false;  // that place with those bits was not seen before in the run
};

// The record keeps the first SOAK_KEPT entries; the screen shows the newest.
inline constexpr std::size_t SOAK_KEPT = 100;
inline constexpr std::size_t SOAK_SHOWN = 25;

// The counters of the evidence a pass's entry is told from.
struct SoakMark {
    std::array<std::uint64_t, RUN_ORDER_SIZE> check_counts{};
    std::array<BitCounts, RUN_ORDER_SIZE> check_bits{};
    std::array<std::uint64_t, SCC_CHANNEL_COUNT> channel_reads{};
    std::array<BitCounts, SCC_CHANNEL_COUNT> channel_bits{};
    std::uint64_t loopback_reads = 0;
    BitCounts loopback_bits{};
};
SoakMark soak_mark(const Evidence& e);

struct SoakLog {
    bool on = false;                // the run was a soak loop
    std::vector<SoakError> errors;  // the first SOAK_KEPT
    std::uint64_t left_out = 0;     // entries beyond them
    std::deque<SoakError> newest;   // the newest SOAK_SHOWN, for the screen
    std::uint64_t bad_passes = 0;
    std::uint64_t bad_reads = 0;
    // Bad reads of each data bit of each channel, and of each wire of the
    // loopback, checks and probes alike, over every pass.
    std::array<BitCounts, SCC_CHANNEL_COUNT> scc_bits{};
    BitCounts binio_bits{};
    std::set<std::pair<unsigned, unsigned>> seen;  // (place, bits) so far

    // The pass that ran from `before` to `after`: its entry, when any of
    // its reads went wrong (added to the list), else nothing.
    const SoakError* add_pass(const SoakMark& before, const Evidence& after, unsigned pass,
                              std::uint64_t ms);
};

// Where an entry was seen, for machines: the check's id ("data.scc3"),
// "probes.scc3" or "probes.loopback".
std::string soak_place_id(const SoakError& error);

// The channels (or the loopback) a soak entry is on, as a finding of its
// bits, for the board map's places.
Finding soak_finding(const SoakError& error);

}  // namespace sccio::station
