// SPDX-License-Identifier: MIT
#include "analysis.h"

#include <algorithm>
#include <numeric>

#include "fit.h"

namespace sccio::diagnose {
namespace {

constexpr unsigned CHANNELS = SCC_CHANNEL_COUNT;

// What each way a bit can follow is, on one component: a channel's data
// bits, or the loopback's wires.
struct BitKinds {
    Component component;
    Kind stuck;     // held at a level
    Kind inverted;  // one bit inverted
    Kind previous;  // the level before the write; WrongBits where that means nothing
    Kind swapped;   // two bits each following the other; WrongBits where that means nothing
    Kind crossed;   // one bit following another
};
constexpr BitKinds CHANNEL_BITS{Component::Scc,  Kind::Stuck,     Kind::BitInverted,
                                Kind::WrongBits, Kind::WrongBits, Kind::WrongBits};
constexpr BitKinds LOOPBACK_BITS{Component::Binio, Kind::Open,    Kind::InputInverted,
                                 Kind::Slow,       Kind::Swapped, Kind::Crossed};

struct Union {
    std::array<unsigned, CHANNELS> parent;
    Union() { std::iota(parent.begin(), parent.end(), 0u); }
    unsigned find(unsigned n) { return parent[n] == n ? n : parent[n] = find(parent[n]); }
    void join(unsigned a, unsigned b) { parent[find(a)] = find(b); }
};

class Analysis {
public:
    explicit Analysis(const Evidence& e) : e_(e) {}

    Diagnosis run() {
        for (unsigned n = 0; n < CHANNELS; ++n) {
            usual_[n] = usual_of([&](unsigned v, unsigned r) { return e_.seen(n, v, r); });
            probed_[n] = usual_[n].total != 0;
        }
        for (unsigned n = 0; n < CHANNELS; ++n) channel(n);
        addressing();
        intermittent_channels();
        loopback();
        whole_board();
        components();
        return std::move(d_);
    }

private:
    void add(Finding f) { d_.findings.push_back(std::move(f)); }

    static Finding finding(Component component, Kind kind, std::vector<unsigned> channels = {}) {
        Finding f;
        f.component = component;
        f.kind = kind;
        f.channels = std::move(channels);
        return f;
    }

    // The findings of a component whose bits are not all at one level nor
    // all inverted, bit by bit; bits that keep no rule are one finding.
    void bit_findings(const BitFits& all, const BitKinds& kinds,
                      const std::vector<unsigned>& channels, bool settles) {
        const std::array<Fit, 8>& fits = all.fit;
        std::vector<unsigned> wrong;
        const auto bit_finding = [&](Kind kind, std::vector<unsigned> bits) {
            if (kind == Kind::WrongBits) {
                wrong.insert(wrong.end(), bits.begin(), bits.end());
                return;
            }
            Finding f = finding(kinds.component, kind, channels);
            f.bits = std::move(bits);
            if (kind == Kind::Slow) f.settles = settles;
            add(std::move(f));
        };
        for (unsigned k = 0; k < 8; ++k) {
            const Fit& fit = fits[k];
            switch (fit.follows) {
            case Follows::Itself:
                break;
            case Follows::Low:
            case Follows::High: {
                Finding f = finding(kinds.component, kinds.stuck, channels);
                f.bits = {k};
                f.level = fit.follows == Follows::High ? 1 : 0;
                add(std::move(f));
                break;
            }
            case Follows::Inverted:
                bit_finding(kinds.inverted, {k});
                break;
            case Follows::Previous:
                bit_finding(kinds.previous, {k});
                break;
            case Follows::Anded:
                if (fits[fit.bit].follows == Follows::Anded && fits[fit.bit].bit == k) {
                    if (k < fit.bit) bit_finding(Kind::Short, {k, fit.bit});
                } else {
                    wrong.push_back(k);
                }
                break;
            case Follows::Other:
                if (fits[fit.bit].follows == Follows::Other && fits[fit.bit].bit == k) {
                    if (kinds.swapped == Kind::WrongBits)
                        wrong.push_back(k);
                    else if (k < fit.bit)
                        bit_finding(kinds.swapped, {k, fit.bit});
                } else {
                    bit_finding(kinds.crossed, kinds.crossed == Kind::WrongBits
                                                   ? std::vector<unsigned>{k}
                                                   : std::vector<unsigned>{k, fit.bit});
                }
                break;
            case Follows::Nothing:
                wrong.push_back(k);
                break;
            }
        }
        if (!wrong.empty()) {
            std::sort(wrong.begin(), wrong.end());
            Finding f = finding(kinds.component, Kind::WrongBits, channels);
            f.bits = wrong;
            add(std::move(f));
        }
    }

    void channel(unsigned n) {
        if (!probed_[n]) return;
        const Usual& u = usual_[n];
        const auto now = [](unsigned v) { return v; };
        const BitFits all =
            fit_bits([&](unsigned v) { return static_cast<unsigned>(u.value[v]); }, now, now);
        healthy_[n] = all.itself == 8;
        decodable_[n] = all.constant < 8;
        if (all.constant == 8) {
            const unsigned value = u.value[0];
            Finding f =
                finding(Component::Scc, value == 0xFF ? Kind::NoAnswer : Kind::Constant, {n});
            f.value = static_cast<int>(value);
            add(std::move(f));
        } else if (all.inverted == 8) {
            add(finding(Component::Scc, Kind::Inverted, {n}));
        } else {
            bit_findings(all, CHANNEL_BITS, {n}, false);
        }
        // Intermittent: the read-backs that differed from what the channel
        // usually answers; for a channel that is otherwise sound, also its
        // own checks' mismatches.
        bad_[n] = u.bad;
        total_[n] = u.total;
        if (healthy_[n]) {
            const auto& order = run_order();
            for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
                const RunEntry& entry = order[i];
                if ((entry.kind == CheckKind::Address || entry.kind == CheckKind::Data) &&
                    entry.channel == n) {
                    bad_[n] += e_.check_counts[i];
                    total_[n] += e_.check_read_backs[i];
                }
            }
        }
    }

    static Finding intermittent(Component component, std::vector<unsigned> channels,
                                std::uint64_t bad, std::uint64_t total, unsigned flipped,
                                Seen seen = Seen::ReadBacks) {
        Finding f = finding(component, Kind::Intermittent, std::move(channels));
        f.bad = bad;
        f.total = total;
        f.flipped = flipped != 0 ? static_cast<int>(flipped) : -1;
        f.seen = seen;
        return f;
    }

    void addressing() {
        // Which channel's value each channel answered with.
        std::array<std::array<std::uint64_t, CHANNELS>, CHANNELS> hits{};
        std::array<std::uint64_t, CHANNELS> rounds{};
        for (unsigned set = 0; set < ALIAS_VALUE_SETS; ++set) {
            for (const bool descending : {false, true}) {
                for (unsigned n = 0; n < CHANNELS; ++n) {
                    if (!probed_[n] || !decodable_[n]) continue;
                    for (unsigned r = 0; r < 256; ++r) {
                        const std::uint32_t c = e_.aliased(set, descending, n, r);
                        if (c == 0) continue;
                        int writer = -1;
                        for (unsigned m = 0; m < CHANNELS; ++m) {
                            if (usual_[n].value[alias_value(set, m)] != r) continue;
                            writer = writer == -1 ? static_cast<int>(m) : -2;
                        }
                        if (writer < 0) continue;  // no channel's, or more than one's
                        hits[n][static_cast<unsigned>(writer)] += c;
                        rounds[n] += c;
                    }
                }
            }
        }
        Union groups;
        for (unsigned n = 0; n < CHANNELS; ++n)
            for (unsigned m = 0; m < CHANNELS; ++m)
                if (m != n && rounds[n] != 0 && hits[n][m] * 4 >= rounds[n]) groups.join(n, m);
        std::array<std::vector<unsigned>, CHANNELS> members;
        for (unsigned n = 0; n < CHANNELS; ++n) members[groups.find(n)].push_back(n);
        std::vector<std::vector<unsigned>> shared;
        for (const auto& group : members) {
            if (group.size() < 2) continue;
            shared.push_back(group);
            for (unsigned n : group) aliased_[n] = true;
        }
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
            Finding f = finding(Component::Addressing, Kind::AddressLine);
            f.lines = lines;
            f.groups = shared;
            for (unsigned n = 0; n < CHANNELS; ++n) f.channels.push_back(n);
            add(std::move(f));
            return;
        }
        for (const auto& group : shared) add(finding(Component::Addressing, Kind::Shared, group));
    }

    // Read-backs that differed from what a channel usually answers. For a
    // channel otherwise sound, its checks' mismatches count too, and those
    // of its comparison check where nothing else explains them.
    void intermittent_channels() {
        const auto& order = run_order();
        std::vector<Finding> pending;
        for (unsigned n = 0; n < CHANNELS; ++n) {
            if (!healthy_[n] || aliased_[n] || bad_[n] == 0) continue;
            pending.push_back(
                intermittent(Component::Scc, {n}, bad_[n], total_[n], usual_[n].flipped));
        }
        for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
            const RunEntry& entry = order[i];
            if (entry.kind != CheckKind::Pair) continue;
            const unsigned a = entry.channel, b = a + 1;
            if (!healthy_[a] || !healthy_[b] || aliased_[a] || aliased_[b]) continue;
            std::vector<Finding*> flagged;
            for (Finding& f : pending)
                if (f.channels[0] == a || f.channels[0] == b) flagged.push_back(&f);
            if (flagged.empty()) {
                if (e_.check_counts[i] != 0)
                    pending.push_back(intermittent(Component::Scc, {a, b}, e_.check_counts[i],
                                                   e_.check_read_backs[i], 0, Seen::Comparison));
                continue;
            }
            // Half the comparison's read-backs are each channel's; its
            // mismatches go to the channel already seen failing.
            for (Finding* f : flagged) {
                f->bad += f == flagged[0] ? e_.check_counts[i] : 0;
                f->total += e_.check_read_backs[i] / 2;
            }
        }
        for (Finding& f : pending) add(std::move(f));
        // Channels with a fault of their own: reads that differed from what
        // they usually answer.
        for (unsigned n = 0; n < CHANNELS; ++n) {
            if (!probed_[n] || healthy_[n] || aliased_[n] || usual_[n].bad == 0) continue;
            add(intermittent(Component::Scc, {n}, usual_[n].bad, usual_[n].total,
                             usual_[n].flipped));
        }
    }

    void loopback() {
        const Usual first = usual_of([&](unsigned i, unsigned r) { return e_.looped(0, i, r); });
        const Usual second = usual_of([&](unsigned i, unsigned r) { return e_.looped(1, i, r); });
        loop_probed_ = first.total != 0;
        if (!loop_probed_) return;
        const auto now = [](unsigned i) { return static_cast<unsigned>(loopback_value(i)); };
        const auto before = [](unsigned i) {
            return static_cast<unsigned>(i == 0 ? LOOPBACK_PRIMER : loopback_value(i - 1));
        };
        const BitFits all = fit_bits(
            [&](unsigned i) { return static_cast<unsigned>(first.value[i]); }, now, before);
        for (unsigned k = 0; k < 8; ++k) {
            const Fit& fit = all.fit[k];
            switch (fit.follows) {
            case Follows::Itself:
            case Follows::Inverted:
            case Follows::Previous:
                d_.wiring[k].push_back(k);
                break;
            case Follows::Anded:
                d_.wiring[k].push_back(k);
                d_.wiring[fit.bit].push_back(k);
                break;
            case Follows::Other:
                d_.wiring[fit.bit].push_back(k);
                break;
            case Follows::Low:
            case Follows::High:
            case Follows::Nothing:
                break;
            }
        }
        for (auto& inputs : d_.wiring) {
            std::sort(inputs.begin(), inputs.end());
            inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
        }
        const bool healthy = all.itself == 8;
        if (all.constant == 8) {
            Finding f = finding(Component::Binio, Kind::Unwired);
            f.value = first.value[0];
            add(std::move(f));
        } else if (all.inverted == 8) {
            add(finding(Component::Binio, Kind::Inverted));
        } else {
            // A slow input settles when its second read shows the new level.
            const unsigned settled = ~(second.value[0] ^ now(0)) & 0xFFu;
            bit_findings(all, LOOPBACK_BITS, {}, false);
            for (Finding& f : d_.findings)
                if (f.kind == Kind::Slow) f.settles = ((settled >> f.bits[0]) & 1u) != 0;
        }
        std::uint64_t bad = first.bad + second.bad, total = first.total + second.total;
        const unsigned flipped = first.flipped | second.flipped;
        if (healthy) {
            const auto& order = run_order();
            for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
                if (!hint_follows(order[i])) continue;
                bad += e_.check_counts[i];
                total += e_.check_read_backs[i];
            }
        }
        if (bad > 0) add(intermittent(Component::Binio, {}, bad, total, flipped));
    }

    // No board at all: every channel reads 0xFF and so do the inputs. That
    // cannot be told from every channel dead at 0xFF and the loopback unwired.
    void whole_board() {
        unsigned silent = 0;
        bool inputs_high = false;
        for (const Finding& f : d_.findings) {
            silent += f.kind == Kind::NoAnswer;
            inputs_high = inputs_high || (f.kind == Kind::Unwired && f.value == 0xFF);
        }
        if (silent != CHANNELS || !inputs_high) return;
        Finding f = finding(Component::Board, Kind::NoBoard);
        for (unsigned n = 0; n < CHANNELS; ++n) f.channels.push_back(n);
        d_.findings = {std::move(f)};
    }

    void components() {
        const bool no_board = !d_.findings.empty() && d_.findings[0].kind == Kind::NoBoard;
        const auto faulty = [&](Component component, int channel) {
            if (no_board) return true;
            for (const Finding& f : d_.findings)
                if (f.component == component &&
                    (channel < 0 || std::count(f.channels.begin(), f.channels.end(),
                                               static_cast<unsigned>(channel))))
                    return true;
            return false;
        };
        const auto state = [&](Component component, int channel, bool probed) {
            d_.components.push_back({component, channel,
                                     !probed                      ? Status::NotProbed
                                     : faulty(component, channel) ? Status::Faulty
                                                                  : Status::Working});
        };
        for (unsigned n = 0; n < CHANNELS; ++n)
            state(Component::Scc, static_cast<int>(n), probed_[n]);
        const bool alias_probed =
            std::any_of(e_.alias.begin(), e_.alias.end(), [](std::uint32_t c) { return c != 0; });
        state(Component::Addressing, -1, alias_probed);
        state(Component::Binio, -1, loop_probed_);
    }

    const Evidence& e_;
    Diagnosis d_;
    std::array<Usual, CHANNELS> usual_{};
    std::array<bool, CHANNELS> probed_{}, healthy_{}, decodable_{}, aliased_{};
    std::array<std::uint64_t, CHANNELS> bad_{}, total_{};
    bool loop_probed_ = false;
};

}  // namespace

Diagnosis diagnose(const Evidence& evidence) {
    return Analysis(evidence).run();
}

std::size_t fault_count(const Diagnosis& diagnosis) {
    return diagnosis.findings.size();
}

}  // namespace sccio::diagnose
