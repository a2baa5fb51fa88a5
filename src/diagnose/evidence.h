// SPDX-License-Identifier: MIT
// What the checks and the probes saw, gathered over every pass as counts,
// so that any number of passes fits in the same room.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "probes.h"
#include "run_order.h"

namespace sccio::diagnose {

struct Evidence {
    Evidence();

    unsigned passes = 0;
    std::array<std::uint64_t, RUN_ORDER_SIZE> check_counts{};
    // The read-backs each check compared, over every pass it ran.
    std::array<std::uint64_t, RUN_ORDER_SIZE> check_read_backs{};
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

    void add_check(std::size_t entry, MismatchCount count, std::uint64_t read_backs);
    void add(unsigned channel, const ChannelTable& table);
    void add(unsigned set, bool descending, const AliasRound& round);
    void add(const LoopbackReads& loopback);
};

}  // namespace sccio::diagnose
