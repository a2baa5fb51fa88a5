// SPDX-License-Identifier: MIT
// The scope loops: one access pattern, repeated until told to stop.
#include "diagnose/scope.h"

#include "checks/binio_check.h"

namespace sccio::diagnose {

namespace {

// Repeats a pattern until flag is set, whole patterns only, at least once.
// pattern() makes its accesses and says whether what it read back is what
// a sound board answers; nothing else happens between two of them.
template <typename Pattern>
[[gnu::always_inline]] inline void repeat(const volatile std::sig_atomic_t& flag, ScopeTally& tally,
                                          Pattern pattern) noexcept {
    std::uint64_t loops = 0;
    bool matched = true;
    do {
        matched = pattern();
        ++loops;
    } while (flag == 0);
    tally.loops += loops;
    tally.matched = matched;
}

}  // namespace

void scope_channel(PortAddress port, const volatile std::sig_atomic_t& flag,
                   ScopeTally& tally) noexcept {
    repeat(flag, tally, [port] {
        scc_write_r13(port, ADDRESS_PATTERN);
        return scc_read_r13(port) == ADDRESS_PATTERN;
    });
}

void scope_bit(PortAddress port, Byte bit, const volatile std::sig_atomic_t& flag,
               ScopeTally& tally) noexcept {
    const Byte one = static_cast<Byte>(1u << bit);
    repeat(flag, tally, [port, one] {
        scc_write_r13(port, 0);
        const Byte low = scc_read_r13(port);
        scc_write_r13(port, one);
        const Byte high = scc_read_r13(port);
        return (low & one) == 0 && (high & one) != 0;
    });
}

void scope_pair(PortAddress even_port, const volatile std::sig_atomic_t& flag,
                ScopeTally& tally) noexcept {
    const PortAddress odd_port = static_cast<PortAddress>(even_port + 1);
    repeat(flag, tally, [even_port, odd_port] {
        scc_write_r13(even_port, SCOPE_PAIR_EVEN_VALUE);
        scc_write_r13(odd_port, SCOPE_PAIR_ODD_VALUE);
        const Byte even = scc_read_r13(even_port);
        const Byte odd = scc_read_r13(odd_port);
        return even == SCOPE_PAIR_EVEN_VALUE && odd == SCOPE_PAIR_ODD_VALUE;
    });
}

void scope_wire(Byte bit, const volatile std::sig_atomic_t& flag, ScopeTally& tally) noexcept {
    const Byte one = static_cast<Byte>(1u << bit);
    repeat(flag, tally, [one] {
        port_write(BINARY_OUTPUT_PORT, 0);
        const Byte low = port_read(BINARY_INPUT_PORT);
        port_write(BINARY_OUTPUT_PORT, one);
        const Byte high = port_read(BINARY_INPUT_PORT);
        return (low & one) == 0 && (high & one) != 0;
    });
}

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
