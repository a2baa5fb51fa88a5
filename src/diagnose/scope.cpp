// SPDX-License-Identifier: MIT
#include "scope.h"

#include "binio_check.h"

namespace sccio::diagnose {

// Each loop below makes its pattern's accesses and a comparison, nothing
// else; the flag is read once a pattern is whole.

void scope_channel(PortAddress port, const volatile std::sig_atomic_t& flag,
                   ScopeTally& tally) noexcept {
    std::uint64_t loops = 0;
    bool matched = true;
    do {
        scc_write_r13(port, ADDRESS_PATTERN);
        matched = scc_read_r13(port) == ADDRESS_PATTERN;
        ++loops;
    } while (flag == 0);
    tally.loops += loops;
    tally.matched = matched;
}

void scope_bit(PortAddress port, Byte bit, const volatile std::sig_atomic_t& flag,
               ScopeTally& tally) noexcept {
    const Byte one = static_cast<Byte>(1u << bit);
    std::uint64_t loops = 0;
    bool matched = true;
    do {
        scc_write_r13(port, 0);
        const Byte low = scc_read_r13(port);
        scc_write_r13(port, one);
        const Byte high = scc_read_r13(port);
        matched = (low & one) == 0 && (high & one) != 0;
        ++loops;
    } while (flag == 0);
    tally.loops += loops;
    tally.matched = matched;
}

void scope_pair(PortAddress even_port, const volatile std::sig_atomic_t& flag,
                ScopeTally& tally) noexcept {
    const PortAddress odd_port = static_cast<PortAddress>(even_port + 1);
    std::uint64_t loops = 0;
    bool matched = true;
    do {
        scc_write_r13(even_port, SCOPE_PAIR_EVEN_VALUE);
        scc_write_r13(odd_port, SCOPE_PAIR_ODD_VALUE);
        const Byte even = scc_read_r13(even_port);
        const Byte odd = scc_read_r13(odd_port);
        matched = even == SCOPE_PAIR_EVEN_VALUE && odd == SCOPE_PAIR_ODD_VALUE;
        ++loops;
    } while (flag == 0);
    tally.loops += loops;
    tally.matched = matched;
}

void scope_wire(Byte bit, const volatile std::sig_atomic_t& flag, ScopeTally& tally) noexcept {
    const Byte one = static_cast<Byte>(1u << bit);
    std::uint64_t loops = 0;
    bool matched = true;
    do {
        port_write(BINARY_OUTPUT_PORT, 0);
        const Byte low = port_read(BINARY_INPUT_PORT);
        port_write(BINARY_OUTPUT_PORT, one);
        const Byte high = port_read(BINARY_INPUT_PORT);
        matched = (low & one) == 0 && (high & one) != 0;
        ++loops;
    } while (flag == 0);
    tally.loops += loops;
    tally.matched = matched;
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
