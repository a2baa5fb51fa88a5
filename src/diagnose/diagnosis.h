// SPDX-License-Identifier: MIT
// What the checks and the probes saw, gathered over every pass, and what it
// says is broken: findings a technician can look up on the board.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "probes.h"
#include "run_order.h"

namespace sccio::diagnose {

// Everything the passes saw, as counts, so that any number of passes fits.
struct Evidence {
    Evidence();

    unsigned passes = 0;
    std::array<std::uint64_t, RUN_ORDER_SIZE> check_counts{};
    std::array<std::uint64_t, RUN_ORDER_SIZE> check_steps{};
    std::array<bool, RUN_ORDER_SIZE> check_ran{};
    // seen[channel][value written][value read]
    std::vector<std::uint32_t> table;
    // alias[set][descending][reader][value read]
    std::vector<std::uint32_t> alias;
    // loopback[read 0 or 1][position][value read]
    std::vector<std::uint32_t> loopback;
    std::uint64_t probe_accesses = 0;

    std::uint32_t& seen(unsigned channel, unsigned written, unsigned read);
    std::uint32_t seen(unsigned channel, unsigned written, unsigned read) const;
    std::uint32_t& aliased(unsigned set, bool descending, unsigned reader, unsigned read);
    std::uint32_t aliased(unsigned set, bool descending, unsigned reader, unsigned read) const;
    std::uint32_t& looped(unsigned which, unsigned position, unsigned read);
    std::uint32_t looped(unsigned which, unsigned position, unsigned read) const;

    void add_check(std::size_t entry, MismatchCount count, std::uint64_t steps);
    void add(unsigned channel, const ChannelTable& table);
    void add(unsigned set, bool descending, const AliasRound& round);
    void add(const LoopbackReads& loopback);
};

// One thing found, as fields; the sentence says it in words.
struct Finding {
    std::string component;  // "board", "scc", "addressing", "binio"
    std::string kind;
    std::vector<unsigned> channels;  // the channel(s) at fault
    std::vector<unsigned> bits;      // data bits, or binary wires
    int level = -1;                  // a stuck level, 0 or 1
    int value = -1;                  // a constant answer
    std::vector<unsigned> lines;     // address lines of the channel decoding
    std::uint64_t bad = 0;           // intermittent: bad read-backs ...
    std::uint64_t total = 0;         // ... in so many
    int flipped = -1;                // the bits seen flipped, or -1: not seen
    std::string text;
};

struct ComponentState {
    std::string component;  // "scc", "addressing", "binio"
    int channel = -1;
    bool working = true;
    std::string text;
};

struct Diagnosis {
    std::vector<Finding> findings;
    std::vector<ComponentState> components;
    // For each binary output, the inputs that follow it.
    std::array<std::vector<unsigned>, 8> wiring;
};

Diagnosis diagnose(const Evidence& evidence);

// Runs one pass: the 21 checks, then every probe, each added to evidence
// once it is done. `stop` is looked at after each; returns false when it
// ended the pass early.
bool run_pass(Evidence& evidence, bool (*stop)());

// The probes alone, as run_pass runs them after the checks.
bool run_probes(Evidence& evidence, bool (*stop)());

}  // namespace sccio::diagnose
