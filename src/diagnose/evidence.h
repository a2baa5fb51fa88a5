// SPDX-License-Identifier: MIT
// What the checks and the probes saw, gathered over every pass as counts,
// so that any number of passes fits in the same room.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "checks/run_order.h"
#include "diagnose/check_loops.h"
#include "diagnose/probes.h"

namespace sccio::diagnose {

struct Evidence {
    Evidence();

    unsigned passes = 0;
    std::array<std::uint64_t, RUN_ORDER_SIZE> check_counts{};
    // The read-backs each check compared, over every pass it ran.
    std::array<std::uint64_t, RUN_ORDER_SIZE> check_read_backs{};
    std::array<bool, RUN_ORDER_SIZE> check_ran{};
    // For each check, the read-backs in which each data bit (or wire) differed.
    std::array<std::array<std::uint64_t, 8>, RUN_ORDER_SIZE> check_bits{};
    // seen[channel][value written][value read]
    std::vector<std::uint32_t> table;
    // alias[set][descending][reader][value read]
    std::vector<std::uint32_t> alias;
    // loopback[read 0 or 1][position][value read]
    std::vector<std::uint32_t> loopback;
    std::uint64_t probe_accesses = 0;
    // Reads of the probes that differ from what a sound board answers: of
    // each channel (its table, and what it read in the alias probe), and of
    // the loopback.
    std::array<std::uint64_t, SCC_CHANNEL_COUNT> channel_probe_reads_differed{};
    std::uint64_t loopback_probe_reads_differed = 0;
    // The same reads, for each data bit (or wire) that differed.
    std::array<std::array<std::uint64_t, 8>, SCC_CHANNEL_COUNT> channel_probe_bits{};
    std::array<std::uint64_t, 8> loopback_probe_bits{};
    // The binary check's runs by what the outputs held when each began: the
    // byte the program itself last wrote there, or, before it has written
    // any, what it cannot know (whatever the board or another program left).
    std::array<std::uint64_t, 256> binary_after{};
    std::uint64_t binary_after_unknown = 0;
    // What the runs that began after what the program cannot know counted.
    std::uint64_t binary_count_after_unknown = 0;
    // What the program last wrote to the binary outputs; none: nothing yet.
    std::optional<Byte> outputs;

    // Whether any read, of a check or a probe, differed from what a sound
    // board answers.
    bool any_read_differed() const;

    std::uint32_t& seen(unsigned channel, unsigned written, unsigned read);
    std::uint32_t seen(unsigned channel, unsigned written, unsigned read) const;
    std::uint32_t& aliased(unsigned set, bool descending, unsigned reader, unsigned read);
    std::uint32_t aliased(unsigned set, bool descending, unsigned reader, unsigned read) const;
    std::uint32_t& looped(unsigned which, unsigned position, unsigned read);
    std::uint32_t looped(unsigned which, unsigned position, unsigned read) const;

    void add_check(std::size_t entry, MismatchCount count, std::uint64_t read_backs);
    // A run of a check, with the bits its read-backs differed in.
    void add_check(std::size_t entry, const CheckTally& tally);
    void add(unsigned channel, const ChannelTable& table);
    void add(unsigned set, bool descending, const AliasRound& round);
    void add(const LoopbackReads& loopback);
};

}  // namespace sccio::diagnose
