// SPDX-License-Identifier: MIT
// The analysis as a whole: each component on its own (channels.cpp,
// addressing.cpp, loopback.cpp, over the search of explain.cpp), each
// check's count against what it found, then the board as a whole, and the
// account of every read that differed.
#include "diagnose/analysis.h"

#include <algorithm>

#include "diagnose/addressing.h"
#include "diagnose/channels.h"
#include "diagnose/explained.h"
#include "diagnose/loopback.h"

namespace sccio::diagnose {
namespace {

// Each check's count against what the faults found give. A check whose
// component the probes never reached (the run was interrupted) is not
// localised by anything: what it counted is said as such.
void count_checks(const Evidence& e, ChannelAnalysis& channels,
                  const AddressingAnalysis& addressing, LoopbackAnalysis& loopback) {
    const auto& order = run_order();
    for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
        const RunEntry& entry = order[i];
        if (!e.check_ran[i]) continue;
        const std::uint64_t runs = e.check_read_backs[i] / entry.read_backs;
        const std::uint64_t counted = e.check_counts[i];
        switch (entry.kind) {
        case CheckKind::Address:
        case CheckKind::Data:
            channels.own_check(i, runs, counted);
            break;
        case CheckKind::Pair:
            channels.pair_check(i, runs, counted, addressing.register_of(), addressing.probed());
            break;
        case CheckKind::Binary:
            loopback.binary_check(i, counted);
            break;
        }
    }
}

// No board at all: every channel reads 0xFF and so do the inputs. That
// cannot be told from every channel dead at 0xFF and the loopback unwired.
void whole_board(Diagnosis& d) {
    unsigned silent = 0;
    bool inputs_high = false;
    for (const Finding& f : d.findings) {
        silent += f.kind == Kind::NoAnswer;
        inputs_high = inputs_high || (f.kind == Kind::Unwired && f.value == 0xFFu);
    }
    if (silent != CHANNELS || !inputs_high) return;
    Finding f;
    f.component = Component::Board;
    f.kind = Kind::NoBoard;
    for (unsigned n = 0; n < CHANNELS; ++n) f.channels.push_back(n);
    // What else was seen (reads that came and went) stays.
    std::vector<Finding> rest;
    for (Finding& other : d.findings)
        if (other.kind == Kind::Intermittent) rest.push_back(std::move(other));
    d.findings = {std::move(f)};
    for (Finding& other : rest) d.findings.push_back(std::move(other));
}

// Every read that differed from what a sound board answers, in a check
// or a probe, is a finding's: where no finding names its component, one
// says where it was seen. The analysis above leaves none such; this
// holds the promise whatever it missed.
void account_for_every_read(const Evidence& e, Diagnosis& d) {
    std::vector<Finding> unaccounted;
    const auto named = [&](Component component, unsigned channel) {
        for (const Finding& f : d.findings) {
            if (f.kind == Kind::NoBoard) return true;
            const bool names_channel =
                std::find(f.channels.begin(), f.channels.end(), channel) != f.channels.end();
            if (f.component == component && (component == Component::Binio || names_channel))
                return true;
            if (component == Component::Scc && f.component == Component::Addressing &&
                names_channel)
                return true;
        }
        return false;
    };
    std::array<Unplaced, CHANNELS> scc{};
    Unplaced binio;
    const auto& order = run_order();
    for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
        if (e.check_counts[i] == 0) continue;
        const RunEntry& entry = order[i];
        switch (entry.kind) {
        case CheckKind::Binary:
            binio.add(i, e.check_counts[i], e.check_read_backs[i]);
            break;
        case CheckKind::Address:
        case CheckKind::Data:
            scc[entry.channel].add(i, e.check_counts[i], e.check_read_backs[i]);
            break;
        case CheckKind::Pair:
            if (!named(Component::Scc, entry.channel) &&
                !named(Component::Scc, entry.channel + 1u)) {
                Unplaced u;
                u.add(i, e.check_counts[i], e.check_read_backs[i]);
                Finding f = not_localised(Component::Scc, {entry.channel, entry.channel + 1u}, u);
                f.unexplained = true;
                unaccounted.push_back(std::move(f));
            }
            break;
        }
    }
    for (unsigned n = 0; n < CHANNELS; ++n) {
        const bool in_probes = e.channel_probe_reads_differed[n] != 0;
        if ((scc[n].checks.empty() && !in_probes) || named(Component::Scc, n)) continue;
        Finding f = not_localised(Component::Scc, {n}, scc[n]);
        f.in_probes = in_probes;
        f.unexplained = true;
        unaccounted.push_back(std::move(f));
    }
    const bool binio_probes = e.loopback_probe_reads_differed != 0;
    if ((!binio.checks.empty() || binio_probes) && !named(Component::Binio, 0)) {
        Finding f = not_localised(Component::Binio, {}, binio);
        f.in_probes = binio_probes;
        f.unexplained = true;
        unaccounted.push_back(std::move(f));
    }
    for (Finding& f : unaccounted) d.findings.push_back(std::move(f));
}

void components(const ChannelAnalysis& channels, const AddressingAnalysis& addressing,
                const LoopbackAnalysis& loopback, Diagnosis& d) {
    const bool no_board = !d.findings.empty() && d.findings[0].kind == Kind::NoBoard;
    const auto faulty = [&](Component component, std::optional<unsigned> channel) {
        if (no_board) return true;
        for (const Finding& f : d.findings)
            if (f.component == component &&
                (!channel || std::count(f.channels.begin(), f.channels.end(), *channel)))
                return true;
        return false;
    };
    const auto state = [&](Component component, std::optional<unsigned> channel, bool probed) {
        d.components.push_back({component, channel,
                                faulty(component, channel) ? Status::Faulty
                                : !probed                  ? Status::NotProbed
                                                           : Status::Working});
    };
    for (unsigned n = 0; n < CHANNELS; ++n) state(Component::Scc, n, channels.channel(n).probed);
    state(Component::Addressing, std::nullopt, addressing.probed());
    state(Component::Binio, std::nullopt, loopback.probed());
}

}  // namespace

Diagnosis diagnose(const Evidence& evidence) {
    Diagnosis d;
    ChannelAnalysis channels(evidence);
    for (unsigned n = 0; n < CHANNELS; ++n) channels.explain(n);
    AddressingAnalysis addressing(evidence);
    addressing.run(channels, d.findings);
    LoopbackAnalysis loopback(evidence);
    loopback.explain(d.wiring);
    count_checks(evidence, channels, addressing, loopback);
    channels.findings(d.findings);
    loopback.findings(d.findings);
    whole_board(d);
    account_for_every_read(evidence, d);
    components(channels, addressing, loopback, d);
    return d;
}

std::size_t fault_count(const Diagnosis& diagnosis) {
    return diagnosis.findings.size();
}

}  // namespace sccio::diagnose
