// SPDX-License-Identifier: MIT
#include "analysis.h"

#include <algorithm>
#include <bit>
#include <numeric>

#include "bits.h"
#include "explain.h"
#include "fit.h"

namespace sccio::diagnose {
namespace {

constexpr unsigned CHANNELS = SCC_CHANNEL_COUNT;

struct Union {
    std::array<unsigned, CHANNELS> parent;
    Union() { std::iota(parent.begin(), parent.end(), 0u); }
    unsigned find(unsigned n) { return parent[n] == n ? n : parent[n] = find(parent[n]); }
    void join(unsigned a, unsigned b) { parent[find(a)] = find(b); }
};

// What a component is found to do: the faults that explain it, and for
// each value (or position) what it therefore reads.
struct Explained {
    bool probed = false;
    bool constant = false;      // reads one value whatever is written: nothing else shows
    std::vector<Atom> faults;   // those every explanation has
    std::vector<Byte> nets;     // shorted nets every explanation has
    std::vector<Atom> unsure;   // those only some have
    std::vector<AtomSet> sets;  // every explanation
    bool explained = true;      // some set of at most MAX_FAULTS does it
    Byte wrong_bits = 0;        // not explained: the bits that go wrong
    std::array<Byte, 256> reads{};
    bool exact() const { return explained && unsure.empty(); }
};

// Read-backs that differ from what the explained faults give, seen so far
// for one component.
struct Residual {
    std::uint64_t bad = 0;
    std::uint64_t total = 0;
    unsigned flipped = 0;
    // The mismatches a check counted beyond those its faults give: no fewer
    // than low, no more than high.
    void add_check(std::uint64_t counted, std::uint64_t low, std::uint64_t high,
                   std::uint64_t read_backs) {
        total += read_backs;
        if (counted < low) bad += low - counted;
        if (counted > high) bad += counted - high;
    }
};

// Checks whose counts nothing localises: which, and what they counted.
struct Unplaced {
    std::vector<unsigned> checks;
    std::uint64_t bad = 0;
    std::uint64_t total = 0;
    void add(std::size_t entry, std::uint64_t counted, std::uint64_t read_backs) {
        checks.push_back(static_cast<unsigned>(entry));
        bad += counted;
        total += read_backs;
    }
};

// The lines a finding names on its component: a channel's data bits, the
// loopback's wires.
std::vector<unsigned>& lines_of(Finding& f) {
    return f.component == Component::Binio ? f.wires : f.bits;
}

// A finding for one fault of a component.
Finding finding_of(Component component, const Atom& atom, std::vector<unsigned> channels) {
    Finding f;
    f.component = component;
    f.channels = std::move(channels);
    const bool loop = component == Component::Binio;
    switch (atom.type) {
    case Atom::Invert:
        f.kind = Kind::Inverted;
        break;
    case Atom::BitInvert:
        f.kind = loop ? Kind::InputInverted : Kind::BitInverted;
        lines_of(f) = {atom.a};
        break;
    case Atom::Stuck:
        f.kind = loop ? Kind::Open : Kind::Stuck;
        lines_of(f) = {atom.a};
        f.level = atom.b;
        break;
    case Atom::Short:
        f.kind = Kind::Short;
        lines_of(f) = {atom.a, atom.b};
        break;
    case Atom::Slow:
        f.kind = Kind::Slow;
        lines_of(f) = {atom.a};
        break;
    case Atom::Swap:
        f.kind = Kind::Swapped;
        lines_of(f) = {atom.a, atom.b};
        break;
    case Atom::Cross:
        f.kind = Kind::Crossed;
        lines_of(f) = {atom.a, atom.b};
        break;
    }
    return f;
}

Byte bits_touched(const std::vector<Atom>& atoms) {
    unsigned mask = 0;
    for (const Atom& a : atoms) {
        if (a.type == Atom::Invert) return 0xFF;
        mask |= 1u << a.a;
        if (a.type == Atom::Short || a.type == Atom::Swap || a.type == Atom::Cross)
            mask |= 1u << a.b;
    }
    return static_cast<Byte>(mask);
}

bool has(const std::vector<Atom>& atoms, const Atom& a) {
    return std::find(atoms.begin(), atoms.end(), a) != atoms.end();
}

// The faults all explanations share, and those they do not. A short is
// shared only with its whole net: the bits of a net that some explanation
// makes larger, or splits, are not sure.
void settle(const Explanation& e, Explained& x) {
    x.explained = e.explained();
    if (!x.explained) return;
    x.sets = e.sets;
    x.nets = nets_of(e.sets[0]);
    for (const AtomSet& s : e.sets) {
        const std::vector<Byte> nets = nets_of(s);
        std::erase_if(x.nets, [&](Byte net) {
            return std::find(nets.begin(), nets.end(), net) == nets.end();
        });
    }
    const auto in_shared_net = [&](const Atom& a) {
        return std::any_of(x.nets.begin(), x.nets.end(), [&](Byte net) {
            return ((static_cast<unsigned>(net) >> a.a) & 1u) != 0;
        });
    };
    for (const Atom& a : e.sets[0]) {
        bool everywhere = true;
        for (const AtomSet& s : e.sets) everywhere = everywhere && has(s, a);
        if (a.type == Atom::Short) everywhere = everywhere && in_shared_net(a);
        (everywhere ? x.faults : x.unsure).push_back(a);
    }
    for (const AtomSet& s : e.sets)
        for (const Atom& a : s)
            if (!has(x.faults, a) && !has(x.unsure, a)) x.unsure.push_back(a);
}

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

class Analysis {
public:
    explicit Analysis(const Evidence& e) : e_(e) {}

    Diagnosis run() {
        for (unsigned n = 0; n < CHANNELS; ++n) channel(n);
        addressing();
        loopback();
        checks();
        report_channels();
        report_loopback();
        whole_board();
        account_for_every_read();
        components();
        return std::move(d_);
    }

private:
    void add(Finding f) { d_.findings.push_back(std::move(f)); }

    // The channel's faults, from its response to every value.
    void channel(unsigned n) {
        Explained& x = scc_[n];
        const Usual u = usual_of([&](unsigned v, unsigned r) { return e_.seen(n, v, r); });
        x.probed = u.total != 0;
        if (!x.probed) return;
        const bool constant =
            std::all_of(u.value.begin(), u.value.end(), [&](Byte b) { return b == u.value[0]; });
        if (constant) {
            x.constant = true;
            x.reads.fill(u.value[0]);
        } else {
            settle(explain_channel(u.value), x);
            const FaultSet faults(x.faults);
            for (unsigned v = 0; v < 256; ++v)
                x.reads[v] = x.exact() ? faults.channel(static_cast<Byte>(v)) : u.value[v];
            if (!x.explained)
                for (unsigned v = 0; v < 256; ++v)
                    x.wrong_bits = static_cast<Byte>(x.wrong_bits | (u.value[v] ^ v));
        }
        // Every read of the table against what the faults give.
        Residual& r = scc_residual_[n];
        for (unsigned v = 0; v < 256; ++v) {
            for (unsigned read = 0; read < 256; ++read) {
                const std::uint32_t c = e_.seen(n, v, read);
                r.total += c;
                if (c == 0 || read == x.reads[v]) continue;
                r.bad += c;
                r.flipped |= read ^ x.reads[v];
            }
        }
    }

    // Which channels reach one register 13: a channel whose read matches
    // another's value in the alias probe, a quarter of the time or more.
    void addressing() {
        std::array<std::array<std::uint64_t, CHANNELS>, CHANNELS> hits{};
        std::array<std::uint64_t, CHANNELS> rounds{};
        for (unsigned set = 0; set < ALIAS_VALUE_SETS; ++set) {
            for (const bool descending : {false, true}) {
                for (unsigned n = 0; n < CHANNELS; ++n) {
                    const Explained& x = scc_[n];
                    if (!x.probed || x.constant) continue;
                    for (unsigned r = 0; r < 256; ++r) {
                        const std::uint32_t c = e_.aliased(set, descending, n, r);
                        if (c == 0) continue;
                        int writer = -1;
                        for (unsigned m = 0; m < CHANNELS; ++m) {
                            if (x.reads[alias_value(set, m)] != r) continue;
                            writer = writer == -1 ? static_cast<int>(m) : -2;
                        }
                        if (writer < 0) continue;  // no channel's, or more than one's
                        hits[n][static_cast<unsigned>(writer)] += c;
                        rounds[n] += c;
                    }
                }
            }
        }
        for (const auto c : e_.alias) alias_probed_ = alias_probed_ || c != 0;
        Union groups;
        for (unsigned n = 0; n < CHANNELS; ++n)
            for (unsigned m = 0; m < CHANNELS; ++m)
                if (m != n && rounds[n] != 0 && hits[n][m] * 4 >= rounds[n]) groups.join(n, m);
        std::array<std::vector<unsigned>, CHANNELS> members;
        for (unsigned n = 0; n < CHANNELS; ++n) {
            members[groups.find(n)].push_back(n);
            register_of_[n] = groups.find(n);
        }
        std::vector<std::vector<unsigned>> shared;
        for (const auto& group : members)
            if (group.size() >= 2) shared.push_back(group);
        alias_residuals();
        if (shared.empty()) return;
        // The shape of one or more address lines stuck: every channel n
        // shares with n xor 2^k, for the lines k, and with nothing else.
        std::vector<unsigned> lines;
        unsigned span = 0;
        for (unsigned k = 0; k < 3; ++k) {
            bool every = true;
            for (unsigned n = 0; n < CHANNELS; ++n)
                every = every && groups.find(n) == groups.find(n ^ (1u << k));
            if (every) {
                lines.push_back(k);
                span |= 1u << k;
            }
        }
        bool exact = !lines.empty();
        for (unsigned n = 0; n < CHANNELS && exact; ++n) {
            const auto& group = members[groups.find(n)];
            exact = group.size() == (1u << lines.size());
            for (unsigned m : group) exact = exact && ((m ^ n) & ~span) == 0;
        }
        if (exact) {
            Finding f;
            f.component = Component::Addressing;
            f.kind = Kind::AddressLine;
            f.lines = lines;
            f.groups = shared;
            for (unsigned n = 0; n < CHANNELS; ++n) f.channels.push_back(n);
            add(std::move(f));
            return;
        }
        for (const auto& group : shared) {
            Finding f;
            f.component = Component::Addressing;
            f.kind = Kind::Shared;
            f.channels = group;
            add(std::move(f));
        }
    }

    // The alias probe's reads against what the registers and the channels'
    // faults give: the last value written to each register, as each
    // channel reads it back.
    void alias_residuals() {
        for (unsigned set = 0; set < ALIAS_VALUE_SETS; ++set) {
            for (const bool descending : {false, true}) {
                std::array<Byte, CHANNELS> content{};
                for (unsigned i = 0; i < CHANNELS; ++i) {
                    const unsigned m = descending ? CHANNELS - 1 - i : i;
                    content[register_of_[m]] = alias_value(set, m);
                }
                for (unsigned n = 0; n < CHANNELS; ++n) {
                    const Byte expected = scc_[n].reads[content[register_of_[n]]];
                    for (unsigned r = 0; r < 256; ++r) {
                        const std::uint32_t c = e_.aliased(set, descending, n, r);
                        if (c == 0) continue;
                        // A channel whose table the run never reached: what
                        // it reads here is not placed by anything.
                        if (!scc_[n].probed) {
                            if (r != alias_value(set, n)) alias_unplaced_[n] = true;
                            continue;
                        }
                        scc_residual_[n].total += c;
                        if (r == expected) continue;
                        scc_residual_[n].bad += c;
                        scc_residual_[n].flipped |= r ^ expected;
                    }
                }
            }
        }
    }

    void loopback() {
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
            loop_faults_ = FaultSet(loop_.faults);
            for (unsigned i = 0; i < 256; ++i)
                loop_.reads[i] = exact ? loop_faults_.loopback(now[i], before[i]) : first.value[i];
            // A slow input may have settled by the second read.
            for (const Atom& a : loop_.faults) {
                if (a.type != Atom::Slow) continue;
                bool settled = true;
                for (unsigned i = 0; i < 256; ++i)
                    settled = settled &&
                              ((static_cast<unsigned>(second.value[i] ^ now[i]) >> a.a) & 1u) == 0;
                if (settled) settles_ = static_cast<Byte>(settles_ | (1u << a.a));
            }
            for (unsigned i = 0; i < 256; ++i) {
                if (!exact) {
                    second_reads[i] = second.value[i];
                    continue;
                }
                const Byte settled_read = loop_faults_.loopback(now[i], now[i]);
                second_reads[i] =
                    static_cast<Byte>((loop_.reads[i] & ~settles_) | (settled_read & settles_));
            }
            if (!loop_.explained)
                for (unsigned i = 0; i < 256; ++i)
                    loop_.wrong_bits =
                        static_cast<Byte>(loop_.wrong_bits | (first.value[i] ^ now[i]));
            // Reads that do not depend on the level before the write: what
            // any order of writes reads.
            loop_timeless_ = first.value == second.value;
            loop_usual_ = first.value;
        }
        for (unsigned which = 0; which < 2; ++which) {
            const auto& expected = which == 0 ? loop_.reads : second_reads;
            for (unsigned i = 0; i < 256; ++i) {
                for (unsigned r = 0; r < 256; ++r) {
                    const std::uint32_t c = e_.looped(which, i, r);
                    loop_residual_.total += c;
                    if (c == 0 || r == expected[i]) continue;
                    loop_residual_.bad += c;
                    loop_residual_.flipped |= r ^ expected[i];
                }
            }
        }
        wiring();
    }

    // For each output, the inputs that follow it.
    void wiring() {
        if (loop_.constant) return;
        if (!loop_.exact()) {
            // Bit by bit, as far as each input follows one output.
            for (unsigned k = 0; k < 8; ++k)
                for (unsigned j = 0; j < 8; ++j) {
                    bool follows = true;
                    for (unsigned i = 0; i < 256 && follows; ++i)
                        follows = ((static_cast<unsigned>(loop_.reads[i]) >> k) & 1u) ==
                                  ((static_cast<unsigned>(loopback_value(i)) >> j) & 1u);
                    if (follows) d_.wiring[j].push_back(k);
                }
            return;
        }
        const auto& w = loop_faults_.wiring();
        const unsigned held = loop_faults_.held();
        for (unsigned k = 0; k < 8; ++k)
            if (((held >> k) & 1u) == 0) d_.wiring[w[k]].push_back(k);
        // A short makes each input of it follow the other's output too.
        for (const ShortedPair& s : loop_faults_.shorts()) {
            for (unsigned t = 0; t < 2; ++t) {
                const unsigned input = s[t], other = s[1 - t];
                if (((held >> input) & 1u) == 0) d_.wiring[w[other]].push_back(input);
            }
        }
        for (auto& inputs : d_.wiring) {
            std::sort(inputs.begin(), inputs.end());
            inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
        }
    }

    // Each check's count against what the faults found give. A check whose
    // component the probes never reached (the run was interrupted) is not
    // localised by anything: what it counted is said as such.
    void checks() {
        const auto& order = run_order();
        for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
            const RunEntry& entry = order[i];
            if (!e_.check_ran[i]) continue;
            const std::uint64_t runs = e_.check_read_backs[i] / entry.read_backs;
            const std::uint64_t counted = e_.check_counts[i];
            const std::uint64_t read_backs = e_.check_read_backs[i];
            switch (entry.kind) {
            case CheckKind::Address: {
                const Explained& x = scc_[entry.channel];
                if (!x.probed) {
                    if (counted != 0) scc_unplaced_[entry.channel].add(i, counted, read_backs);
                    break;
                }
                const std::uint64_t each = x.reads[0xAA] != 0xAA ? ADDRESS_READ_BACKS : 0;
                scc_residual_[entry.channel].add_check(counted, runs * each, runs * each,
                                                       read_backs);
                break;
            }
            case CheckKind::Data: {
                const Explained& x = scc_[entry.channel];
                if (!x.probed) {
                    if (counted != 0) scc_unplaced_[entry.channel].add(i, counted, read_backs);
                    break;
                }
                std::uint64_t wrong = 0;
                for (unsigned v = 0; v < 256; ++v) wrong += x.reads[v] != v;
                scc_residual_[entry.channel].add_check(counted, runs * wrong * DATA_PASS_COUNT,
                                                       runs * wrong * DATA_PASS_COUNT, read_backs);
                break;
            }
            case CheckKind::Pair:
                pair_check(i, runs, counted);
                break;
            case CheckKind::Binary:
                binary_check(i, counted);
                break;
            }
        }
    }

    void pair_check(std::size_t i, std::uint64_t runs, std::uint64_t counted) {
        const unsigned a = run_order()[i].channel, b = a + 1;
        const std::uint64_t read_backs = e_.check_read_backs[i];
        if (!scc_[a].probed || !scc_[b].probed) {
            if (counted != 0) {
                pair_unplaced_[a / 2].add(i, counted, read_backs);
                any_pair_unplaced_ = true;
            }
            return;
        }
        // Without the alias probe, each channel is taken to reach its own
        // register: a count that says otherwise is not localised.
        std::array<unsigned, CHANNELS> reaches = register_of_;
        if (!alias_probed_) std::iota(reaches.begin(), reaches.end(), 0u);
        std::uint64_t wrong = 0;
        for (unsigned v = 0; v <= PAIR_LAST_VALUE; ++v) {
            std::array<Byte, CHANNELS> content{};
            content[reaches[a]] = static_cast<Byte>(v);
            content[reaches[b]] = static_cast<Byte>(v + 1);
            wrong += scc_[a].reads[content[reaches[a]]] != v;
            wrong += scc_[b].reads[content[reaches[b]]] != static_cast<Byte>(v + 1);
        }
        const std::uint64_t expected = runs * wrong * PAIR_PASS_COUNT;
        const std::uint64_t extra = counted > expected ? counted - expected : expected - counted;
        if (!alias_probed_) {
            if (extra != 0) {
                pair_unplaced_[a / 2].add(i, extra, read_backs);
                any_pair_unplaced_ = true;
            }
            return;
        }
        pair_counts_.push_back({a, extra, read_backs});
    }

    void binary_check(std::size_t i, std::uint64_t counted) {
        const std::uint64_t read_backs = e_.check_read_backs[i];
        if (!loop_.probed) {
            if (counted != 0) binio_unplaced_.add(i, counted, read_backs);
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
                e_, [&](Byte now, Byte before) { return loop_faults_.loopback(now, before); }));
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
        } else if (loop_timeless_) {
            // No faults explain it, but it reads the same whatever came
            // before: what the probe read for each value, the check reads.
            take(binary_check_counts(
                e_, [&](Byte now, Byte) { return loop_usual_[LOOPBACK_POSITION[now]]; }));
        } else {
            // Nothing says what the check should count; the finding that no
            // faults explain the loopback stands for it.
            loop_residual_.total += read_backs;
            return;
        }
        loop_residual_.add_check(after_known, known.low, known.high, 0);
        loop_residual_.add_check(after_unknown, unknown.low, unknown.high, read_backs);
    }

    Finding intermittent(Component component, std::vector<unsigned> channels, const Residual& r,
                         Seen seen = Seen::ReadBacks) {
        Finding f;
        f.component = component;
        f.kind = Kind::Intermittent;
        f.channels = std::move(channels);
        f.bad = r.bad;
        f.total = r.total;
        if (r.flipped != 0) f.flipped = r.flipped;
        f.seen = seen;
        return f;
    }

    static Finding not_localised(Component component, std::vector<unsigned> channels,
                                 const Unplaced& u) {
        Finding f;
        f.component = component;
        f.kind = Kind::NotLocalised;
        f.channels = std::move(channels);
        f.checks = u.checks;
        f.bad = u.bad;
        f.total = u.total;
        return f;
    }

    // A component's faults, and what cannot be told apart.
    void component_findings(Component component, const Explained& x,
                            const std::vector<unsigned>& channels) {
        if (x.constant) return;
        if (!x.explained) {
            Finding f;
            f.component = component;
            f.kind = Kind::WrongBits;
            f.channels = channels;
            lines_of(f) = bits_of(x.wrong_bits);
            add(std::move(f));
            return;
        }
        std::vector<Atom> faults = x.faults;
        std::sort(faults.begin(), faults.end());
        for (const Atom& a : faults) {
            if (a.type == Atom::Short) continue;  // named by its net, below
            Finding f = finding_of(component, a, channels);
            if (f.kind == Kind::Slow)
                f.settles = ((static_cast<unsigned>(settles_) >> a.a) & 1u) != 0;
            add(std::move(f));
        }
        for (const Byte net : x.nets) {
            Finding f;
            f.component = component;
            f.kind = Kind::Short;
            f.channels = channels;
            lines_of(f) = bits_of(net);
            add(std::move(f));
        }
        if (!x.unsure.empty()) {
            Finding f;
            f.component = component;
            f.kind = Kind::Ambiguous;
            f.channels = channels;
            lines_of(f) = bits_of(bits_touched(x.unsure));
            add(std::move(f));
        }
    }

    void report_channels() {
        for (unsigned n = 0; n < CHANNELS; ++n) {
            const Explained& x = scc_[n];
            if (x.constant) {
                Finding f;
                f.component = Component::Scc;
                f.kind = x.reads[0] == 0xFF ? Kind::NoAnswer : Kind::Constant;
                f.channels = {n};
                f.value = x.reads[0];
                add(std::move(f));
            } else if (x.probed) {
                component_findings(Component::Scc, x, {n});
            } else if (!scc_unplaced_[n].checks.empty()) {
                add(not_localised(Component::Scc, {n}, scc_unplaced_[n]));
            }
        }
        // The comparison checks: what the faults found do not explain goes
        // to a channel of the pair already seen failing now and then, or
        // else to the pair.
        for (const PairCount& p : pair_counts_) {
            const unsigned a = p.even, b = p.even + 1;
            // Half the comparison's read-backs are each channel's.
            scc_residual_[a].total += p.read_backs / 2;
            scc_residual_[b].total += p.read_backs / 2;
            if (p.extra == 0) continue;
            Residual* owner = scc_residual_[a].bad != 0   ? &scc_residual_[a]
                              : scc_residual_[b].bad != 0 ? &scc_residual_[b]
                                                          : nullptr;
            if (owner != nullptr) {
                owner->bad += p.extra;
            } else {
                Residual r;
                r.bad = p.extra;
                r.total = p.read_backs;
                pending_.push_back(intermittent(Component::Scc, {a, b}, r, Seen::Comparison));
            }
        }
        for (unsigned n = 0; n < CHANNELS; ++n)
            if (scc_residual_[n].bad != 0) add(intermittent(Component::Scc, {n}, scc_residual_[n]));
        for (Finding& f : pending_) add(std::move(f));
        if (any_pair_unplaced_)
            for (unsigned p = 0; p < CHANNELS / 2; ++p)
                if (!pair_unplaced_[p].checks.empty())
                    add(not_localised(Component::Scc, {2 * p, 2 * p + 1}, pair_unplaced_[p]));
    }

    void report_loopback() {
        if (!loop_.probed) {
            if (!binio_unplaced_.checks.empty())
                add(not_localised(Component::Binio, {}, binio_unplaced_));
            return;
        }
        if (loop_.constant) {
            Finding f;
            f.component = Component::Binio;
            f.kind = Kind::Unwired;
            f.value = loop_.reads[0];
            add(std::move(f));
        } else {
            component_findings(Component::Binio, loop_, {});
        }
        if (loop_residual_.bad != 0) add(intermittent(Component::Binio, {}, loop_residual_));
    }

    // No board at all: every channel reads 0xFF and so do the inputs. That
    // cannot be told from every channel dead at 0xFF and the loopback unwired.
    void whole_board() {
        unsigned silent = 0;
        bool inputs_high = false;
        for (const Finding& f : d_.findings) {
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
        for (Finding& other : d_.findings)
            if (other.kind == Kind::Intermittent) rest.push_back(std::move(other));
        d_.findings = {std::move(f)};
        for (Finding& other : rest) d_.findings.push_back(std::move(other));
    }

    // Every read that differed from what a sound board answers, in a check
    // or a probe, is a finding's: where no finding names its component, one
    // says where it was seen. The analysis above leaves none such; this
    // holds the promise whatever it missed.
    void account_for_every_read() {
        const auto named = [&](Component component, unsigned channel) {
            for (const Finding& f : d_.findings) {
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
        std::array<bool, CHANNELS> scc_probes{};
        Unplaced binio;
        bool binio_probes = false;
        const auto& order = run_order();
        for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
            if (e_.check_counts[i] == 0) continue;
            const RunEntry& entry = order[i];
            if (entry.kind == CheckKind::Binary) {
                binio.add(i, e_.check_counts[i], e_.check_read_backs[i]);
            } else if (entry.kind != CheckKind::Pair) {
                scc[entry.channel].add(i, e_.check_counts[i], e_.check_read_backs[i]);
            } else if (!named(Component::Scc, entry.channel) &&
                       !named(Component::Scc, entry.channel + 1u)) {
                Unplaced u;
                u.add(i, e_.check_counts[i], e_.check_read_backs[i]);
                Finding f = not_localised(Component::Scc, {entry.channel, entry.channel + 1u}, u);
                f.unexplained = true;
                unaccounted_.push_back(std::move(f));
            }
        }
        for (unsigned n = 0; n < CHANNELS; ++n) {
            for (unsigned v = 0; v < 256 && !scc_probes[n]; ++v)
                for (unsigned r = 0; r < 256 && !scc_probes[n]; ++r)
                    scc_probes[n] = r != v && e_.seen(n, v, r) != 0;
            scc_probes[n] = scc_probes[n] || alias_unplaced_[n];
            for (unsigned set = 0; set < ALIAS_VALUE_SETS && !scc_probes[n]; ++set)
                for (const bool descending : {false, true})
                    for (unsigned r = 0; r < 256; ++r)
                        scc_probes[n] = scc_probes[n] || (r != alias_value(set, n) &&
                                                          e_.aliased(set, descending, n, r) != 0);
        }
        for (unsigned which = 0; which < 2 && !binio_probes; ++which)
            for (unsigned i = 0; i < 256; ++i)
                for (unsigned r = 0; r < 256; ++r)
                    binio_probes =
                        binio_probes || (r != loopback_value(i) && e_.looped(which, i, r) != 0);
        for (unsigned n = 0; n < CHANNELS; ++n) {
            if ((scc[n].checks.empty() && !scc_probes[n]) || named(Component::Scc, n)) continue;
            Finding f = not_localised(Component::Scc, {n}, scc[n]);
            f.in_probes = scc_probes[n];
            f.unexplained = true;
            unaccounted_.push_back(std::move(f));
        }
        if ((!binio.checks.empty() || binio_probes) && !named(Component::Binio, 0)) {
            Finding f = not_localised(Component::Binio, {}, binio);
            f.in_probes = binio_probes;
            f.unexplained = true;
            unaccounted_.push_back(std::move(f));
        }
        for (Finding& f : unaccounted_) add(std::move(f));
    }

    void components() {
        const bool no_board = !d_.findings.empty() && d_.findings[0].kind == Kind::NoBoard;
        const auto faulty = [&](Component component, std::optional<unsigned> channel) {
            if (no_board) return true;
            for (const Finding& f : d_.findings)
                if (f.component == component &&
                    (!channel || std::count(f.channels.begin(), f.channels.end(), *channel)))
                    return true;
            return false;
        };
        const auto state = [&](Component component, std::optional<unsigned> channel, bool probed) {
            d_.components.push_back({component, channel,
                                     faulty(component, channel) ? Status::Faulty
                                     : !probed                  ? Status::NotProbed
                                                                : Status::Working});
        };
        for (unsigned n = 0; n < CHANNELS; ++n) state(Component::Scc, n, scc_[n].probed);
        state(Component::Addressing, std::nullopt, alias_probed_);
        state(Component::Binio, std::nullopt, loop_.probed);
    }

    struct PairCount {
        unsigned even;
        std::uint64_t extra;
        std::uint64_t read_backs;
    };

    const Evidence& e_;
    Diagnosis d_;
    std::array<Explained, CHANNELS> scc_{};
    std::array<Residual, CHANNELS> scc_residual_{};
    std::array<Unplaced, CHANNELS> scc_unplaced_{};
    std::array<bool, CHANNELS> alias_unplaced_{};
    std::array<Unplaced, CHANNELS / 2> pair_unplaced_{};
    bool any_pair_unplaced_ = false;
    std::array<unsigned, CHANNELS> register_of_{0, 1, 2, 3, 4, 5, 6, 7};
    bool alias_probed_ = false;
    Explained loop_;
    FaultSet loop_faults_{{}};
    bool loop_timeless_ = false;
    std::array<Byte, 256> loop_usual_{};
    Residual loop_residual_;
    Unplaced binio_unplaced_;
    Byte settles_ = 0;
    std::vector<PairCount> pair_counts_;
    std::vector<Finding> pending_;
    std::vector<Finding> unaccounted_;
};

}  // namespace

Diagnosis diagnose(const Evidence& evidence) {
    return Analysis(evidence).run();
}

std::size_t fault_count(const Diagnosis& diagnosis) {
    return diagnosis.findings.size();
}

}  // namespace sccio::diagnose
