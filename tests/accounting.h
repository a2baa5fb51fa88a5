// SPDX-License-Identifier: MIT
// The promise every diagnosis keeps, checked from the evidence itself: a
// read of any check or probe that differs from what a sound board answers
// is a finding's, on its component (or the board's), and the result is then
// "fail"; "pass" only when no read differed and nothing was found.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "diagnose/diagnosis.h"
#include "station/record.h"

namespace sccio::testing {

using diagnose::Component;
using diagnose::Diagnosis;
using diagnose::Evidence;
using diagnose::Kind;

inline bool names(const Diagnosis& d, Component component, unsigned channel) {
    for (const diagnose::Finding& f : d.findings) {
        if (f.kind == Kind::NoBoard) return true;
        const bool channel_named =
            std::find(f.channels.begin(), f.channels.end(), channel) != f.channels.end();
        if (component == Component::Binio && f.component == Component::Binio) return true;
        if (component == Component::Scc &&
            (f.component == Component::Scc || f.component == Component::Addressing) &&
            channel_named)
            return true;
    }
    return false;
}

// Every read that differed is accounted for by a finding on its component,
// and the result says so.
inline void expect_every_read_accounted(const Evidence& e, const Diagnosis& d,
                                        const std::string& board) {
    const auto& order = run_order();
    for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
        if (e.check_counts[i] == 0) continue;
        const RunEntry& entry = order[i];
        const bool named = entry.kind == CheckKind::Binary ? names(d, Component::Binio, 0)
                           : entry.kind == CheckKind::Pair
                               ? names(d, Component::Scc, entry.channel) ||
                                     names(d, Component::Scc, entry.channel + 1u)
                               : names(d, Component::Scc, entry.channel);
        EXPECT_TRUE(named) << "SCCIO_SIM=" << board << ": " << entry.name << " counted "
                           << e.check_counts[i] << " and no finding names its component";
    }
    for (unsigned n = 0; n < SCC_CHANNEL_COUNT; ++n) {
        bool differed = false;
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned r = 0; r < 256; ++r) differed = differed || (r != v && e.seen(n, v, r));
        for (unsigned set = 0; set < diagnose::ALIAS_VALUE_SETS; ++set)
            for (const bool descending : {false, true})
                for (unsigned r = 0; r < 256; ++r)
                    differed = differed || (r != diagnose::alias_value(set, n) &&
                                            e.aliased(set, descending, n, r) != 0);
        EXPECT_TRUE(!differed || names(d, Component::Scc, n))
            << "SCCIO_SIM=" << board << ": SCC" << n << "'s probe reads differed, no finding";
    }
    bool looped = false;
    for (unsigned which = 0; which < 2; ++which)
        for (unsigned i = 0; i < 256; ++i)
            for (unsigned r = 0; r < 256; ++r)
                looped = looped || (r != diagnose::loopback_value(i) && e.looped(which, i, r));
    EXPECT_TRUE(!looped || names(d, Component::Binio, 0))
        << "SCCIO_SIM=" << board << ": the loopback probe's reads differed, no finding";
    // The one result, for a run that was not interrupted.
    const station::RunInfo info;
    const std::string result(diagnose::result_name(station::run_result(info, e, d)));
    EXPECT_EQ(result, e.any_read_differed() || !d.findings.empty() ? "fail" : "pass")
        << "SCCIO_SIM=" << board;
    if (e.any_read_differed()) {
        EXPECT_EQ(result, "fail") << "SCCIO_SIM=" << board;
        EXPECT_FALSE(d.findings.empty()) << "SCCIO_SIM=" << board;
    }
}

}  // namespace sccio::testing
