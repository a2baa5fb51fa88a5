// SPDX-License-Identifier: MIT
// The scope loops: one access pattern, repeated until told to stop.
#include "diagnose/scope.h"

#include "checks/binio_check.h"

namespace sccio::diagnose {

namespace {

// What a loop read: its two reads (the second is the first's for a
// channel, which reads once).
struct Reads {
    Byte first, second;
};

// Repeats a pattern until flag is set, whole patterns only, at least once.
// pattern() makes its accesses and gives what it read; nothing else happens
// between two of them. What the last read is judged once they are done:
// against `expected`, in the bits `judged`.
template <typename Pattern>
[[gnu::always_inline]] inline void repeat(const volatile std::sig_atomic_t& flag, ScopeTally& tally,
                                          Byte judged, std::array<Byte, 2> expected,
                                          Pattern pattern) noexcept {
    std::uint64_t loops = 0;
    Reads last{};
    do {
        last = pattern();
        ++loops;
    } while (flag == 0);
    tally.loops += loops;
    tally.read = {last.first, last.second};
    tally.expected = expected;
    tally.matched =
        ((last.first ^ expected[0]) & judged) == 0 && ((last.second ^ expected[1]) & judged) == 0;
}

}  // namespace

void scope_channel(PortAddress port, const volatile std::sig_atomic_t& flag,
                   ScopeTally& tally) noexcept {
    repeat(flag, tally, 0xFF, {ADDRESS_PATTERN, ADDRESS_PATTERN}, [port] {
        scc_write_r13(port, ADDRESS_PATTERN);
        const Byte read = scc_read_r13(port);
        return Reads{read, read};
    });
}

void scope_bit(PortAddress port, Byte bit, const volatile std::sig_atomic_t& flag,
               ScopeTally& tally) noexcept {
    const Byte one = static_cast<Byte>(1u << bit);
    repeat(flag, tally, one, {0, one}, [port, one] {
        scc_write_r13(port, 0);
        const Byte low = scc_read_r13(port);
        scc_write_r13(port, one);
        return Reads{low, scc_read_r13(port)};
    });
}

void scope_pair(PortAddress even_port, const volatile std::sig_atomic_t& flag,
                ScopeTally& tally) noexcept {
    const PortAddress odd_port = static_cast<PortAddress>(even_port + 1);
    repeat(flag, tally, 0xFF, {SCOPE_PAIR_EVEN_VALUE, SCOPE_PAIR_ODD_VALUE}, [even_port, odd_port] {
        scc_write_r13(even_port, SCOPE_PAIR_EVEN_VALUE);
        scc_write_r13(odd_port, SCOPE_PAIR_ODD_VALUE);
        const Byte even = scc_read_r13(even_port);
        return Reads{even, scc_read_r13(odd_port)};
    });
}

void scope_wire(Byte bit, const volatile std::sig_atomic_t& flag, ScopeTally& tally) noexcept {
    const Byte one = static_cast<Byte>(1u << bit);
    repeat(flag, tally, one, {0, one}, [one] {
        port_write(BINARY_OUTPUT_PORT, 0);
        const Byte low = port_read(BINARY_INPUT_PORT);
        port_write(BINARY_OUTPUT_PORT, one);
        return Reads{low, port_read(BINARY_INPUT_PORT)};
    });
}

// Returns only once the flag is set. Channel and bit are passed on without a range check, so the
// target must already be valid.
void scope_loop(const ScopeTarget& target, const volatile std::sig_atomic_t& flag,
                ScopeTally& tally) noexcept {
    switch (target.kind) {
    case ScopeKind::Channel:
        scope_channel(scc_port(target.channel), flag, tally);
        break;
    case ScopeKind::Bit:
        scope_bit(scc_port(target.channel), static_cast<Byte>(target.bit), flag, tally);
        break;
    case ScopeKind::Pair:
        scope_pair(scc_port(target.channel), flag, tally);
        break;
    case ScopeKind::Wire:
        scope_wire(static_cast<Byte>(target.bit), flag, tally);
        break;
    }
}

}  // namespace sccio::diagnose
