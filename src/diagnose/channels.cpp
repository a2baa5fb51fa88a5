// SPDX-License-Identifier: MIT
// Each SCC channel's faults, from its probe's table and its checks' counts.
#include "diagnose/channels.h"

#include <algorithm>
#include <utility>

#include "diagnose/fit.h"

namespace sccio::diagnose {
namespace {

// times reads that differ by `difference`, into each bit's count.
void add_difference(BitCounts& bits, unsigned difference, std::uint64_t times) {
    for (unsigned k = 0; k < 8; ++k)
        if ((difference >> k) & 1u) bits[k] += times;
}

}  // namespace

// The channel's faults, from its response to every value.
void ChannelAnalysis::explain(unsigned n) {
    // This has to run before the checks are weighed: own_check and pair_check both predict their
    // counts from the reads table filled here. A channel with no table reads at all returns early,
    // leaving probed false, and its later counts are kept as unplaced.
    Explained& x = scc_[n];
    const Usual u = usual_of([&](unsigned v, unsigned r) { return e_.seen(n, v, r); });
    x.probed = u.total != 0;
    if (!x.probed) return;
    const bool constant =
        std::all_of(u.value.begin(), u.value.end(), [&](Byte b) { return b == u.value[0]; });
    // One answer to all 256 values needs no search for faults; the table simply repeats that
    // answer, and findings() reads it back from reads[0].
    if (constant) {
        x.constant = true;
        x.reads.fill(u.value[0]);
    } else {
        settle(explain_channel(u.value), x);
        const FaultSet faults(x.faults);
        for (unsigned v = 0; v < 256; ++v)
            x.reads[v] = x.exact() ? faults.channel(static_cast<Byte>(v)) : u.value[v];
        // Collects each bit that ever differed: 0x40 read as 0x41 and 0x80 read as 0x00 together
        // give 0x81.
        if (!x.explained)
            for (unsigned v = 0; v < 256; ++v)
                x.wrong_bits = static_cast<Byte>(x.wrong_bits | (u.value[v] ^ v));
    }
    // Every read of the table against what the faults give.
    Residual& r = residual_[n];
    // The comparison is with the predicted answer, not the value written: if 0x10 is predicted to
    // read 0x00, a read of 0x10 is the one that disagrees.
    for (unsigned v = 0; v < 256; ++v) {
        for (unsigned read = 0; read < 256; ++read)
            r.add_reads(e_.seen(n, v, read), read, x.reads[v]);
    }
}

void ChannelAnalysis::own_check(std::size_t i, std::uint64_t runs, std::uint64_t counted) {
    const RunEntry& entry = run_order()[i];
    const std::uint64_t read_backs = e_.check_read_backs[i];
    const Explained& x = scc_[entry.channel];
    if (!x.probed) {
        if (counted != 0) unplaced_[entry.channel].add(i, counted, read_backs);
        return;
    }
    // What its faults make it count on each run, in all and in each bit:
    // each read the prediction looks at adds its wrong bits, as many times
    // as the check makes that read.
    std::uint64_t each = 0;
    BitCounts given{};
    const auto reads = [&](std::uint64_t times) {
        return [&, times](Byte v) {
            add_difference(given, x.reads[v] ^ v, times);
            return x.reads[v];
        };
    };
    switch (entry.kind) {
    case CheckKind::Address:
        each = address_check_count(reads(runs * ADDRESS_READ_BACKS));
        break;
    case CheckKind::Data:
        each = data_check_count(reads(runs * DATA_PASS_COUNT));
        break;
    case CheckKind::Pair:    // pair_check's
    case CheckKind::Binary:  // the loopback's
        return;
    }
    Residual& r = residual_[entry.channel];
    const std::uint64_t before = r.bad;
    r.add_check(counted, runs * each, runs * each, read_backs);
    r.add_check_bits(e_.check_bits[i], given, r.bad - before);
}

void ChannelAnalysis::pair_check(std::size_t i, std::uint64_t runs, std::uint64_t counted,
                                 const std::array<unsigned, CHANNELS>& register_of,
                                 bool alias_probed) {
    const unsigned a = run_order()[i].channel, b = a + 1;
    const std::uint64_t read_backs = e_.check_read_backs[i];
    if (!scc_[a].probed || !scc_[b].probed) {
        if (counted != 0) {
            pair_unplaced_[a / 2].add(i, counted, read_backs);
        }
        return;
    }
    // Without the alias probe, register_of has each channel reach its own
    // register: a count that says otherwise is not localised.
    const std::array<unsigned, CHANNELS>& reaches = register_of;
    BitCounts given{};
    const std::uint64_t expected = runs * pair_check_count([&](Byte v, Byte w) {
                                       std::array<Byte, CHANNELS> content{};
                                       content[reaches[a]] = v;
                                       content[reaches[b]] = w;
                                       const Byte even = scc_[a].reads[content[reaches[a]]];
                                       const Byte odd = scc_[b].reads[content[reaches[b]]];
                                       add_difference(given, even ^ v, runs * PAIR_PASS_COUNT);
                                       add_difference(given, odd ^ w, runs * PAIR_PASS_COUNT);
                                       return std::pair(even, odd);
                                   });
    BitCounts extra_bits{};
    for (unsigned k = 0; k < 8; ++k) {
        const std::uint64_t counted_k = e_.check_bits[i][k];
        extra_bits[k] = counted_k > given[k] ? counted_k - given[k] : given[k] - counted_k;
    }
    const std::uint64_t most = *std::max_element(extra_bits.begin(), extra_bits.end());
    const std::uint64_t extra =
        std::max(counted > expected ? counted - expected : expected - counted, most);
    if (!alias_probed) {
        if (extra != 0) {
            pair_unplaced_[a / 2].add(i, extra, read_backs);
        }
        return;
    }
    pair_counts_.push_back({a, extra, read_backs, extra_bits});
}

void ChannelAnalysis::findings(std::vector<Finding>& out) {
    for (unsigned n = 0; n < CHANNELS; ++n) {
        const Explained& x = scc_[n];
        if (x.constant) {
            Finding f;
            f.component = Component::Scc;
            f.kind = x.reads[0] == 0xFF ? Kind::NoAnswer : Kind::Constant;
            f.channels = {n};
            f.value = x.reads[0];
            out.push_back(std::move(f));
        } else if (x.probed) {
            component_findings(Component::Scc, x, {n}, 0, out);
        } else if (!unplaced_[n].checks.empty()) {
            out.push_back(not_localised(Component::Scc, {n}, unplaced_[n]));
        }
    }
    // The comparison checks: what the faults found do not explain goes
    // to a channel of the pair already seen failing now and then, or
    // else to the pair.
    std::vector<Finding> pending;
    for (const PairCount& p : pair_counts_) {
        const unsigned a = p.even, b = p.even + 1;
        // Half the comparison's read-backs are each channel's.
        residual_[a].total += p.read_backs / 2;
        residual_[b].total += p.read_backs / 2;
        if (p.extra == 0) continue;
        Residual* owner = residual_[a].bad != 0   ? &residual_[a]
                          : residual_[b].bad != 0 ? &residual_[b]
                                                  : nullptr;
        if (owner != nullptr) {
            owner->bad += p.extra;
            owner->add_check_bits(p.bits, {}, p.extra);
        } else {
            Residual r;
            r.bad = p.extra;
            r.total = p.read_backs;
            r.check_bits = p.bits;
            pending.push_back(intermittent(Component::Scc, {a, b}, r, Seen::Comparison));
        }
    }
    for (unsigned n = 0; n < CHANNELS; ++n)
        if (residual_[n].bad != 0) out.push_back(intermittent(Component::Scc, {n}, residual_[n]));
    for (Finding& f : pending) out.push_back(std::move(f));
    for (unsigned p = 0; p < CHANNELS / 2; ++p)
        if (!pair_unplaced_[p].checks.empty())
            out.push_back(not_localised(Component::Scc, {2 * p, 2 * p + 1}, pair_unplaced_[p]));
}

}  // namespace sccio::diagnose
