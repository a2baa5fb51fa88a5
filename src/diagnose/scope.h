// SPDX-License-Identifier: MIT
// One access pattern repeated without end, for an oscilloscope or a logic
// probe to trigger on: a channel's address pattern, one data bit of a
// channel toggled, a pair's pattern, or one loopback wire toggled. Each
// loop makes exactly its pattern's port accesses, back to back, as the
// checks do; between two loops only a flag is looked at.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>

#include "checks/scc_checks.h"

namespace sccio::diagnose {

enum class ScopeKind : std::uint8_t {
    Channel,  // sccN: select 13, 0xAA, select 13, read
    Bit,      // sccN:bitK: 0 written and read back, then 1 << K
    Pair,     // sccN-M: 0xAA into the even channel, 0x55 into the odd one, both read back
    Wire,     // wireK: output bit K at 0, the inputs read, at 1, the inputs read
};

struct ScopeTarget {
    ScopeKind kind = ScopeKind::Channel;
    unsigned channel = 0;  // the channel, the even channel of a pair; 0 for a wire
    unsigned bit = 0;      // the data bit, or the wire
};

// The values the pair's pattern writes: complements, so that every data
// line differs between the two channels when they are read.
inline constexpr Byte SCOPE_PAIR_EVEN_VALUE = 0xAA;
inline constexpr Byte SCOPE_PAIR_ODD_VALUE = 0x55;

// The port accesses of one loop.
constexpr unsigned scope_accesses(ScopeKind kind) {
    return kind == ScopeKind::Channel || kind == ScopeKind::Wire ? 4 : 8;
}

// What the loops made: how many, whether the last one read back what a
// sound board answers (for a bit or a wire, that bit; else the bytes), and
// what it read against that: one read for a channel, two for the rest.
struct ScopeTally {
    std::uint64_t loops = 0;
    bool matched = true;
    std::array<Byte, 2> read{};
    std::array<Byte, 2> expected{};
};

// One port access of a loop: the port, written or read, and the byte on
// the bus (what is written, or what a sound board answers).
struct ScopeAccess {
    PortAddress port;
    bool write;
    Byte value;
};

// The target's accesses in order, and the one to trigger on (0-based): the
// write that raises the chosen bit or wire, or the pattern's first write.
struct ScopePattern {
    std::array<ScopeAccess, 8> accesses{};
    unsigned count = 0;
    unsigned trigger = 0;
};
ScopePattern scope_pattern(const ScopeTarget& target);

// The bits a bit's or a wire's loop judges, for the others every bit.
constexpr Byte scope_judged(const ScopeTarget& target) {
    return target.kind == ScopeKind::Bit || target.kind == ScopeKind::Wire
               ? static_cast<Byte>(1u << target.bit)
               : Byte{0xFF};
}

// Repeats the target's pattern until `flag` is set (by a signal handler),
// whole patterns only, at least once; adds the loops to tally. The flag is
// left set.
void scope_loop(const ScopeTarget& target, const volatile std::sig_atomic_t& flag,
                ScopeTally& tally) noexcept;

// The loops of each kind, each a routine of its own.
[[gnu::noinline]] void scope_channel(PortAddress port, const volatile std::sig_atomic_t& flag,
                                     ScopeTally& tally) noexcept;
[[gnu::noinline]] void scope_bit(PortAddress port, Byte bit, const volatile std::sig_atomic_t& flag,
                                 ScopeTally& tally) noexcept;
[[gnu::noinline]] void scope_pair(PortAddress even_port, const volatile std::sig_atomic_t& flag,
                                  ScopeTally& tally) noexcept;
[[gnu::noinline]] void scope_wire(Byte bit, const volatile std::sig_atomic_t& flag,
                                  ScopeTally& tally) noexcept;

}  // namespace sccio::diagnose
