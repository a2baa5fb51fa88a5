// SPDX-License-Identifier: MIT
// A scope loop's pattern as data: its accesses in order and the one to
// trigger on. Apart from the loops, so that what only tells of a pattern
// (the words, the summary's program) links no code that reaches a port.
#include "checks/binio_check.h"
#include "diagnose/scope.h"

namespace sccio::diagnose {

ScopePattern scope_pattern(const ScopeTarget& t) {
    ScopePattern p;
    const auto put = [&](PortAddress port, bool write, unsigned value) {
        p.accesses[p.count++] = {port, write, static_cast<Byte>(value)};
    };
    const auto write13 = [&](PortAddress port, unsigned value) {
        put(port, true, SCC_SELECT_R13);
        put(port, true, value);
    };
    const auto read13 = [&](PortAddress port, unsigned value) {
        put(port, true, SCC_SELECT_R13);
        put(port, false, value);
    };
    const PortAddress port = scc_port(t.channel);
    const unsigned one = 1u << t.bit;
    switch (t.kind) {
    case ScopeKind::Channel:
        write13(port, ADDRESS_PATTERN);
        read13(port, ADDRESS_PATTERN);
        p.trigger = 1;  // the write of 0xAA
        break;
    case ScopeKind::Bit:
        write13(port, 0);
        read13(port, 0);
        write13(port, one);
        read13(port, one);
        p.trigger = 5;  // the write that raises the bit
        break;
    case ScopeKind::Pair:
        write13(port, SCOPE_PAIR_EVEN_VALUE);
        write13(static_cast<PortAddress>(port + 1), SCOPE_PAIR_ODD_VALUE);
        read13(port, SCOPE_PAIR_EVEN_VALUE);
        read13(static_cast<PortAddress>(port + 1), SCOPE_PAIR_ODD_VALUE);
        p.trigger = 1;  // the even channel's write
        break;
    case ScopeKind::Wire:
        put(BINARY_OUTPUT_PORT, true, 0);
        put(BINARY_INPUT_PORT, false, 0);
        put(BINARY_OUTPUT_PORT, true, one);
        put(BINARY_INPUT_PORT, false, one);
        p.trigger = 2;  // the write that raises the wire
        break;
    }
    return p;
}

}  // namespace sccio::diagnose
