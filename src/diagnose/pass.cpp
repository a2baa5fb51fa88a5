// SPDX-License-Identifier: MIT
// A pass on the board: the checks, then the probes, into the evidence.
#include "diagnose/pass.h"

namespace sccio::diagnose {

bool run_pass(Evidence& evidence, bool (*stop)(), CheckObserver* observer) {
    const auto& order = run_order();
    // Set aside once, as the probes' buffers are.
    static CheckTally tally;
    for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
        tally_routine(order[i])(order[i].port, tally);
        evidence.add_check(i, tally);
        if (observer != nullptr) observer->check_ended(i, tally.bad());
        if (stop()) return false;
    }
    if (!run_probes(evidence, stop)) return false;
    ++evidence.passes;
    return true;
}

bool run_quick_pass(Evidence& evidence, bool (*stop)()) {
    if (!run_probes(evidence, stop)) return false;
    ++evidence.passes;
    return true;
}

// The static tables are shared by all calls, so two must not overlap.
bool run_probes(Evidence& evidence, bool (*stop)()) {
    // Set aside once: nothing is allocated while a probe runs.
    static ChannelTable table;
    static AliasRound round;
    static LoopbackReads loopback;
    for (unsigned n = 0; n < SCC_CHANNEL_COUNT; ++n) {
        probe_channel_table(scc_port(n), table);
        evidence.add(n, table);
        if (stop()) return false;
    }
    // stop() is not asked between these rounds: once begun, all of them reach the evidence.
    for (unsigned set = 0; set < ALIAS_VALUE_SETS; ++set) {
        for (const bool descending : {false, true}) {
            probe_aliases(set, descending, round);
            evidence.add(set, descending, round);
        }
    }
    // The last chance to stop; after the loopback probe the pass counts as whole.
    if (stop()) return false;
    probe_loopback(loopback);
    evidence.add(loopback);
    return true;
}

}  // namespace sccio::diagnose
