// SPDX-License-Identifier: MIT
// The binary loopback analysed: its wires' faults from the probe's reads.
#include "diagnose/loopback.h"

#include <algorithm>

#include "diagnose/fit.h"

namespace sccio::diagnose {
namespace {

// The number of mismatches runs of the binary check count, no fewer and no
// more, on a loopback that reads reads(now, before): those that began after
// a byte the program wrote (known), and those that began after whatever the
// outputs held before it wrote any (a range).
struct Range {
    std::uint64_t low = 0, high = 0;
};
struct BinaryCounts {
    std::uint64_t known = 0;
    Range unknown;
};

template <typename Reads>
BinaryCounts binary_check_counts(const Evidence& e, Reads reads) {
    // Each value after the one before it, and the first value of every pass
    // but the first after the last one (0xFF).
    std::uint64_t inner = 0;
    for (unsigned v = 1; v < 256; ++v)
        inner += reads(static_cast<Byte>(v), static_cast<Byte>(v - 1)) != v;
    const std::uint64_t each =
        BINARY_PASS_COUNT * inner + (BINARY_PASS_COUNT - 1) * (reads(0, 0xFF) != 0);
    // The first value of a run after what the outputs held: known when the
    // program wrote it, else any byte.
    BinaryCounts c;
    std::uint64_t first_low = 1, first_high = 0;
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint64_t first = reads(0, static_cast<Byte>(b)) != 0;
        first_low = std::min(first_low, first);
        first_high = std::max(first_high, first);
        c.known += e.binary_after[b] * (each + first);
    }
    c.unknown.low = e.binary_after_unknown * (each + first_low);
    c.unknown.high = e.binary_after_unknown * (each + first_high);
    return c;
}

// The position of value v in the loopback probe's order.
constexpr std::array<Byte, 256> LOOPBACK_POSITION = [] {
    std::array<Byte, 256> position{};
    for (unsigned i = 0; i < 256; ++i) position[loopback_value(i)] = static_cast<Byte>(i);
    return position;
}();

}  // namespace

void LoopbackAnalysis::explain(std::array<std::vector<unsigned>, 8>& wiring) {
    const Usual first = usual_of([&](unsigned i, unsigned r) { return e_.looped(0, i, r); });
    const Usual second = usual_of([&](unsigned i, unsigned r) { return e_.looped(1, i, r); });
    loop_.probed = first.total != 0;
    if (!loop_.probed) return;
    std::array<Byte, 256> now{}, before{};
    for (unsigned i = 0; i < 256; ++i) {
        now[i] = loopback_value(i);
        before[i] = i == 0 ? LOOPBACK_PRIMER : loopback_value(i - 1);
    }
    const bool constant = std::all_of(first.value.begin(), first.value.end(),
                                      [&](Byte b) { return b == first.value[0]; });
    std::array<Byte, 256> second_reads{};
    if (constant) {
        loop_.constant = true;
        loop_.reads.fill(first.value[0]);
        second_reads = loop_.reads;
    } else {
        settle(explain_loopback(first.value, now, before), loop_);
        const bool exact = loop_.exact();
        faults_ = FaultSet(loop_.faults);
        for (unsigned i = 0; i < 256; ++i)
            loop_.reads[i] = exact ? faults_.loopback(now[i], before[i]) : first.value[i];
        // A slow input may have settled by the second read.
        for (const Atom& a : loop_.faults) {
            if (a.type != Atom::Slow) continue;
            bool settled = true;
            for (unsigned i = 0; i < 256; ++i)
                settled =
                    settled && ((static_cast<unsigned>(second.value[i] ^ now[i]) >> a.a) & 1u) == 0;
            if (settled) settles_ = static_cast<Byte>(settles_ | (1u << a.a));
        }
        for (unsigned i = 0; i < 256; ++i) {
            if (!exact) {
                second_reads[i] = second.value[i];
                continue;
            }
            const Byte settled_read = faults_.loopback(now[i], now[i]);
            second_reads[i] =
                static_cast<Byte>((loop_.reads[i] & ~settles_) | (settled_read & settles_));
        }
        if (!loop_.explained)
            for (unsigned i = 0; i < 256; ++i)
                loop_.wrong_bits = static_cast<Byte>(loop_.wrong_bits | (first.value[i] ^ now[i]));
        // Reads that do not depend on the level before the write: what
        // any order of writes reads.
        timeless_ = first.value == second.value;
        usual_ = first.value;
    }
    for (unsigned which = 0; which < 2; ++which) {
        const auto& expected = which == 0 ? loop_.reads : second_reads;
        for (unsigned i = 0; i < 256; ++i) {
            for (unsigned r = 0; r < 256; ++r)
                residual_.add_reads(e_.looped(which, i, r), r, expected[i]);
        }
    }
    find_wiring(wiring);
}

// For each output, the inputs that follow it.
void LoopbackAnalysis::find_wiring(std::array<std::vector<unsigned>, 8>& wiring) const {
    if (loop_.constant) return;
    if (!loop_.exact()) {
        // Bit by bit, as far as each input follows one output.
        for (unsigned k = 0; k < 8; ++k)
            for (unsigned j = 0; j < 8; ++j) {
                bool follows = true;
                for (unsigned i = 0; i < 256 && follows; ++i)
                    follows = ((static_cast<unsigned>(loop_.reads[i]) >> k) & 1u) ==
                              ((static_cast<unsigned>(loopback_value(i)) >> j) & 1u);
                if (follows) wiring[j].push_back(k);
            }
        return;
    }
    const auto& w = faults_.wiring();
    const unsigned held = faults_.held();
    for (unsigned k = 0; k < 8; ++k)
        if (((held >> k) & 1u) == 0) wiring[w[k]].push_back(k);
    // A short makes each input of it follow the other's output too.
    for (const ShortedPair& s : faults_.shorts()) {
        for (unsigned t = 0; t < 2; ++t) {
            const unsigned input = s[t], other = s[1 - t];
            if (((held >> input) & 1u) == 0) wiring[w[other]].push_back(input);
        }
    }
    for (auto& inputs : wiring) {
        std::sort(inputs.begin(), inputs.end());
        inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
    }
}

void LoopbackAnalysis::binary_check(std::size_t i, std::uint64_t counted) {
    const std::uint64_t read_backs = e_.check_read_backs[i];
    if (!loop_.probed) {
        if (counted != 0) unplaced_.add(i, counted, read_backs);
        return;
    }
    // The runs that began after a byte the program wrote, and the one
    // (the first) that began after whatever was there, apart.
    const std::uint64_t after_unknown = e_.binary_count_after_unknown;
    const std::uint64_t after_known = counted - after_unknown;
    Range known, unknown;
    const auto take = [&](const BinaryCounts& c) {
        known = {c.known, c.known};
        unknown = c.unknown;
    };
    if (loop_.constant) {
        take(binary_check_counts(e_, [&](Byte, Byte) { return loop_.reads[0]; }));
    } else if (loop_.exact()) {
        take(binary_check_counts(
            e_, [&](Byte now, Byte before) { return faults_.loopback(now, before); }));
    } else if (loop_.explained) {
        // Equally simple explanations: what the check counts lies between
        // the fewest and the most any of them gives.
        known.low = unknown.low = ~0ull;
        for (const AtomSet& s : loop_.sets) {
            const FaultSet f(s);
            const BinaryCounts one = binary_check_counts(
                e_, [&](Byte now, Byte before) { return f.loopback(now, before); });
            known = {std::min(known.low, one.known), std::max(known.high, one.known)};
            unknown = {std::min(unknown.low, one.unknown.low),
                       std::max(unknown.high, one.unknown.high)};
        }
    } else if (timeless_) {
        // No faults explain it, but it reads the same whatever came
        // before: what the probe read for each value, the check reads.
        take(binary_check_counts(e_,
                                 [&](Byte now, Byte) { return usual_[LOOPBACK_POSITION[now]]; }));
    } else {
        // Nothing says what the check should count; the finding that no
        // faults explain the loopback stands for it.
        residual_.total += read_backs;
        return;
    }
    const std::uint64_t before = residual_.bad;
    residual_.add_check(after_known, known.low, known.high, 0);
    residual_.add_check(after_unknown, unknown.low, unknown.high, read_backs);
    // The wires no fault found acts on read right but for what comes and
    // goes: what the check counted on them is all of that.
    if (loop_.explained && !loop_.constant) {
        unsigned touched = bits_touched(loop_.faults) | bits_touched(loop_.unsure);
        for (const AtomSet& s : loop_.sets) touched |= bits_touched(s);
        BitCounts untouched{};
        for (unsigned k = 0; k < 8; ++k)
            if (((touched >> k) & 1u) == 0) untouched[k] = e_.check_bits[i][k];
        residual_.add_check_bits(untouched, {}, residual_.bad - before);
    }
}

void LoopbackAnalysis::findings(std::vector<Finding>& out) const {
    if (!loop_.probed) {
        if (!unplaced_.checks.empty())
            out.push_back(not_localised(Component::Binio, {}, unplaced_));
        return;
    }
    if (loop_.constant) {
        Finding f;
        f.component = Component::Binio;
        f.kind = Kind::Unwired;
        f.value = loop_.reads[0];
        out.push_back(std::move(f));
    } else {
        component_findings(Component::Binio, loop_, {}, settles_, out);
    }
    if (residual_.bad != 0) out.push_back(intermittent(Component::Binio, {}, residual_));
}

}  // namespace sccio::diagnose
