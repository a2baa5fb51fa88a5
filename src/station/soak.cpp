// SPDX-License-Identifier: MIT
#include "station/soak.h"

#include "common/bits.h"

namespace sccio::station {

using diagnose::BitCounts;
using diagnose::Component;
using diagnose::Evidence;
using diagnose::Finding;
using diagnose::Kind;
namespace {

// Bit k is set when counter k moved between the two marks: counts 5, 0, 2 that become 5, 1, 4 give
// the mask 6.
unsigned mask_of(const BitCounts& now, const BitCounts& before) {
    unsigned mask = 0;
    for (unsigned k = 0; k < 8; ++k)
        if (now[k] != before[k]) mask |= 1u << k;
    return mask;
}

// Adds only the growth since `before`. The evidence counters run on from pass to pass, so adding
// their full values would count earlier passes again. No counter may fall between the two, as the
// unsigned difference would wrap.
void add(BitCounts& into, const BitCounts& now, const BitCounts& before) {
    for (unsigned k = 0; k < 8; ++k) into[k] += now[k] - before[k];
}

}  // namespace

// Copies the counters, so the mark stays put while the evidence goes on counting; take it before
// the pass that add_pass is to judge.
SoakMark soak_mark(const Evidence& e) {
    SoakMark m;
    m.check_counts = e.check_counts;
    m.check_bits = e.check_bits;
    m.channel_reads = e.channel_probe_reads_differed;
    m.channel_bits = e.channel_probe_bits;
    m.loopback_reads = e.loopback_probe_reads_differed;
    m.loopback_bits = e.loopback_probe_bits;
    return m;
}

// The pointer returned is into `newest` and holds until SOAK_SHOWN later bad passes have pushed
// the entry out.
const SoakError* SoakLog::add_pass(const SoakMark& before, const Evidence& after, unsigned pass,
                                   std::uint64_t ms) {
    SoakError worst;
    worst.pass = pass;
    worst.ms = ms;
    std::uint64_t total = 0;
    unsigned places = 0;
    const auto consider = [&](SoakSource source, unsigned index, std::uint64_t bad, unsigned bits) {
        if (bad == 0) return;
        total += bad;
        ++places;
        // Only a larger count replaces the worst, so on a tie the place considered first stays:
        // checks in run order, then channel probes, then the loopback.
        if (bad > worst.bad) {
            worst.source = source;
            worst.index = index;
            worst.bad = bad;
            worst.bits = bits;
        }
    };
    const auto& order = run_order();
    for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
        const std::uint64_t bad = after.check_counts[i] - before.check_counts[i];
        if (bad == 0) continue;
        consider(SoakSource::Check, static_cast<unsigned>(i), bad,
                 mask_of(after.check_bits[i], before.check_bits[i]));
        const RunEntry& entry = order[i];
        // A Pair check involves two channels, so its bits are charged to neither; its bad reads
        // still count in the total and among the places.
        if (entry.kind == CheckKind::Binary) {
            add(binio_bits, after.check_bits[i], before.check_bits[i]);
        } else if (entry.kind != CheckKind::Pair) {
            add(scc_bits[entry.channel], after.check_bits[i], before.check_bits[i]);
        }
    }
    for (unsigned n = 0; n < SCC_CHANNEL_COUNT; ++n) {
        consider(SoakSource::ChannelProbes, n,
                 after.channel_probe_reads_differed[n] - before.channel_reads[n],
                 mask_of(after.channel_probe_bits[n], before.channel_bits[n]));
        add(scc_bits[n], after.channel_probe_bits[n], before.channel_bits[n]);
    }
    consider(SoakSource::LoopbackProbe, 0,
             after.loopback_probe_reads_differed - before.loopback_reads,
             mask_of(after.loopback_probe_bits, before.loopback_bits));
    add(binio_bits, after.loopback_probe_bits, before.loopback_bits);
    if (places == 0) return nullptr;
    worst.others = places - 1;
    ++bad_passes;
    bad_reads += total;
    // One number for source and index: check entry 5 is 5, the probes of channel 3 are 67, the
    // loopback is 128. Indexes must stay below 64, or two places would share a number.
    const unsigned place = static_cast<unsigned>(worst.source) * 64 + worst.index;
    // insert reports whether the pair was new, so a known place with other bits counts as a new
    // error.
    worst.new_error = seen.insert({place, worst.bits}).second;
    if (errors.size() < SOAK_KEPT)
        errors.push_back(worst);
    else
        ++left_out;
    newest.push_back(worst);
    if (newest.size() > SOAK_SHOWN) newest.pop_front();
    return &newest.back();
}

std::string soak_place_id(const SoakError& error) {
    switch (error.source) {
    case SoakSource::Check:
        return std::string(run_order().at(error.index).id);
    case SoakSource::ChannelProbes:
        return "probes.scc" + std::to_string(error.index);
    case SoakSource::LoopbackProbe:
        break;
    }
    return "probes.loopback";
}

Finding soak_finding(const SoakError& error) {
    Finding f;
    f.kind = Kind::Intermittent;
    f.flipped = error.bits;
    f.bit_counts = {};
    // The index is a run order entry only for a check; for channel probes it is the channel
    // itself.
    const RunEntry* entry = error.source == SoakSource::Check ? &run_order()[error.index] : nullptr;
    if (error.source == SoakSource::LoopbackProbe ||
        (entry != nullptr && entry->kind == CheckKind::Binary)) {
        f.component = Component::Binio;
        return f;
    }
    f.component = Component::Scc;
    const unsigned channel = entry != nullptr ? entry->channel : error.index;
    f.channels = {channel};
    // A Pair entry names its first channel, so channel 2 gives the channels 2 and 3.
    if (entry != nullptr && entry->kind == CheckKind::Pair) f.channels.push_back(channel + 1);
    return f;
}

}  // namespace sccio::station
