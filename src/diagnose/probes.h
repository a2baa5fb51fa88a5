// SPDX-License-Identifier: MIT
// The probes that localise a fault, beyond the self-test's 21 checks. They
// reach the board exactly as the checks do: register 13 of the SCC channels
// through scc_write_r13/scc_read_r13, and the two binary ports. Each probe
// makes its accesses back to back into a buffer set aside before it runs,
// in a routine of its own, as each check is.
#pragma once

#include <array>
#include <cstdint>

#include "checks/scc_checks.h"

namespace sccio::diagnose {

// Every byte value written into a channel's register 13 and read back at
// once, TABLE_REPEATS times over: the channel's whole response, with walking
// ones and zeros, all zeros and all ones among it.
inline constexpr unsigned TABLE_REPEATS = 16;
struct ChannelTable {
    std::array<std::array<Byte, 256>, TABLE_REPEATS> reads;
};
[[gnu::noinline]] void probe_channel_table(PortAddress port, ChannelTable& table) noexcept;

// Distinct values written into all eight channels, in ascending or
// descending order, then all eight read back: a channel that answers with
// another's value shares its register 13.
inline constexpr unsigned ALIAS_VALUE_SETS = 8;
struct AliasRound {
    std::array<Byte, SCC_CHANNEL_COUNT> written;
    std::array<Byte, SCC_CHANNEL_COUNT> read;
};
// The value channel m is written in value set s: m in bits 0-2, again in
// bits 3-5 and in part in bits 6-7, so that no single data-bit fault makes
// two channels' values alike, turned by the set.
constexpr Byte alias_value(unsigned set, unsigned m) {
    return static_cast<Byte>((m | (m << 3) | ((m & 3u) << 6)) ^ (set * 0x25u));
}
[[gnu::noinline]] void probe_aliases(unsigned set, bool descending, AliasRound& round) noexcept;

// The binary loopback: a scrambled order of all 256 values, each written to
// the outputs and followed by two reads of the inputs, LOOPBACK_REPEATS
// times over. The outputs hold LOOPBACK_PRIMER before the first write. The
// order (the Gray code of a stride through the bytes) makes every bit both
// change and stay from one write to the next, so that an input that shows
// the level before the write is told from one that reads inverted.
inline constexpr unsigned LOOPBACK_REPEATS = 32;
constexpr Byte loopback_value(unsigned i) {
    const unsigned x = (i * 167u + 13u) & 0xFFu;
    return static_cast<Byte>(x ^ (x >> 1));
}
inline constexpr Byte LOOPBACK_PRIMER = loopback_value(255);
struct LoopbackReads {
    std::array<std::array<std::array<Byte, 2>, 256>, LOOPBACK_REPEATS> reads;
};
[[gnu::noinline]] void probe_loopback(LoopbackReads& loopback) noexcept;

// The port accesses of each probe: four for each read-back of register 13
// (two select bytes, the write, the read), and on the loopback the primer
// and three for each value (the write, two reads).
inline constexpr std::uint64_t TABLE_ACCESSES = 256ull * TABLE_REPEATS * 4;      // one channel's
inline constexpr std::uint64_t ALIAS_ROUND_ACCESSES = SCC_CHANNEL_COUNT * 4ull;  // one round
inline constexpr std::uint64_t LOOPBACK_ACCESSES = 1 + LOOPBACK_REPEATS * 256ull * 3;

// The port accesses of one pass of all the probes.
inline constexpr std::uint64_t PROBE_ACCESSES = SCC_CHANNEL_COUNT * TABLE_ACCESSES +
                                                ALIAS_VALUE_SETS * 2 * ALIAS_ROUND_ACCESSES +
                                                LOOPBACK_ACCESSES;

}  // namespace sccio::diagnose
