// SPDX-License-Identifier: MIT
// The probes: the port accesses that localise a fault, back to back.
#include "diagnose/probes.h"

#include "checks/binio_check.h"

namespace sccio::diagnose {

void probe_channel_table(PortAddress port, ChannelTable& table) noexcept {
    for (auto& pass : table.reads) {
        for (unsigned v = 0; v < 256; ++v) {
            scc_write_r13(port, static_cast<Byte>(v));
            pass[v] = scc_read_r13(port);
        }
    }
}

void probe_aliases(unsigned set, bool descending, AliasRound& round) noexcept {
    for (unsigned m = 0; m < SCC_CHANNEL_COUNT; ++m) round.written[m] = alias_value(set, m);
    for (unsigned i = 0; i < SCC_CHANNEL_COUNT; ++i) {
        // Where channels share a register the last write wins: if 2 and 5 share one, ascending
        // order leaves 5's value in it, descending order 2's.
        const unsigned m = descending ? SCC_CHANNEL_COUNT - 1 - i : i;
        scc_write_r13(scc_port(m), round.written[m]);
    }
    // Reads wait for the last write; a channel read back at once would show its own value even
    // from a shared register.
    for (unsigned n = 0; n < SCC_CHANNEL_COUNT; ++n) round.read[n] = scc_read_r13(scc_port(n));
}

void probe_loopback(LoopbackReads& loopback) noexcept {
    // The primer, 0x55, is also each pass's last value, so entry 0 (0x0B) follows the same level
    // in every pass.
    port_write(BINARY_OUTPUT_PORT, LOOPBACK_PRIMER);
    for (auto& pass : loopback.reads) {
        for (unsigned i = 0; i < 256; ++i) {
            port_write(BINARY_OUTPUT_PORT, loopback_value(i));
            pass[i][0] = port_read(BINARY_INPUT_PORT);
            // With no write in between, a slow input can show the old level first and the new one
            // here.
            pass[i][1] = port_read(BINARY_INPUT_PORT);
        }
    }
}

}  // namespace sccio::diagnose
