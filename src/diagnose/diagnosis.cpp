// SPDX-License-Identifier: MIT
#include "diagnosis.h"

#include <algorithm>
#include <numeric>

#include "binio_check.h"
#include "hex.h"
#include "words.h"

namespace sccio::diagnose {
namespace {

constexpr unsigned CHANNELS = SCC_CHANNEL_COUNT;

std::string scc(unsigned n) {
    return "SCC" + std::to_string(n);
}

// What a sequence of reads usually gave, and how often it gave anything else.
struct Usual {
    // The read seen most often for each index. An index with no reads at all keeps 0, which looks
    // like a real answer, so total has to be checked before this array is trusted.
    std::array<Byte, 256> value{};
    std::uint64_t bad = 0;
    std::uint64_t total = 0;
    // OR of the differences between the usual read and the others seen: a usual 0x55 with a stray
    // 0x54 and a stray 0x5D gives 0x01 | 0x08 = 0x09.
    unsigned flipped = 0;
};

// Takes count(v, r), how often index v gave read r, and tallies it over the 256 x 256 grid. The
// index is a written byte for a channel and a position in the sequence for the loopback; nothing
// here depends on which.
template <typename Count>
Usual usual_of(Count count) {
    Usual u;
    for (unsigned v = 0; v < 256; ++v) {
        std::uint32_t best = 0;
        std::uint64_t sum = 0;
        for (unsigned r = 0; r < 256; ++r) {
            const std::uint32_t c = count(v, r);
            sum += c;
            // The strict comparison settles a tie for the lower read: if 0x10 and 0x11 were each
            // seen 3 times, 0x10 is the usual one and the other 3 count as bad.
            if (c > best) {
                best = c;
                u.value[v] = static_cast<Byte>(r);
            }
        }
        u.total += sum;
        u.bad += sum - best;
        // A second walk over the row, because the usual read is known only once the first walk has
        // ended.
        for (unsigned r = 0; r < 256; ++r)
            if (count(v, r) != 0 && r != u.value[v]) u.flipped |= r ^ u.value[v];
    }
    return u;
}

// How one bit of what is read follows what was written.
enum class Follows { Itself, Low, High, Inverted, Other, Anded, Previous };
// bit has a meaning for Other and Anded alone; the other cases leave it at 0, which is also a
// valid bit number, so look at follows first.
struct Fit {
    Follows follows = Follows::Other;
    unsigned bit = 0;  // Other: the bit it follows; Anded: the bit it is ANDed with
};

// read(i): what position i read; now(i), before(i): the byte written then,
// and the one written before it.
template <typename Read, typename Now, typename Before>
Fit fit_bit(unsigned k, unsigned positions, Read read, Now now, Before before) {
    // Tests one hypothesis against each position and gives up at the first that contradicts it. A
    // single usual read that does not fit is therefore enough to reject the hypothesis.
    const auto all = [&](auto predicate) {
        for (unsigned i = 0; i < positions; ++i)
            if (!predicate(i)) return false;
        return true;
    };
    const auto bit = [](unsigned value, unsigned b) { return (value >> b) & 1u; };
    if (all([&](unsigned i) { return bit(read(i), k) == bit(now(i), k); }))
        return {Follows::Itself};
    if (all([&](unsigned i) { return bit(read(i), k) == 0; })) return {Follows::Low};
    if (all([&](unsigned i) { return bit(read(i), k) == 1; })) return {Follows::High};
    if (all([&](unsigned i) { return bit(read(i), k) != bit(now(i), k); }))
        return {Follows::Inverted};
    // One bit pulled down by another: with k = 2 and j = 5, input 0x04 reads bit 2 as 0 and input
    // 0x24 reads it as 1. The lowest j that fits is the one returned.
    for (unsigned j = 0; j < 8; ++j) {
        if (j == k) continue;
        if (all([&](unsigned i) { return bit(read(i), k) == (bit(now(i), k) & bit(now(i), j)); }))
            return {Follows::Anded, j};
    }
    for (unsigned j = 0; j < 8; ++j) {
        if (j == k) continue;
        if (all([&](unsigned i) { return bit(read(i), k) == bit(now(i), j); }))
            return {Follows::Other, j};
    }
    // Tried last, so a bit is called late only when no explanation from the byte written at that
    // same position fits.
    if (all([&](unsigned i) { return bit(read(i), k) == bit(before(i), k); }))
        return {Follows::Previous};
    // 8 lies outside the data bits 0 to 7 and marks the lack of an explanation. Code that uses bit
    // as an index after Other must first test that it is below 8.
    return {Follows::Other, 8};  // follows nothing we know
}

// Every bit of what is read, fitted, and how many follow each way.
struct BitFits {
    std::array<Fit, 8> fit;
    // Low and High are counted together, so 8 here means that the whole byte is fixed, for example
    // at 0x41, and not that its bits share one level.
    unsigned constant = 0;  // bits held at one level
    unsigned inverted = 0;
    unsigned itself = 0;  // bits that follow as they should
};

// Fits the eight bits independently over 256 positions. The three counts let a caller recognise a
// fault of the whole byte before it names single bits; they need not add up to 8, as the remaining
// ways to follow have no count.
template <typename Read, typename Now, typename Before>
BitFits fit_bits(Read read, Now now, Before before) {
    BitFits fits;
    for (unsigned k = 0; k < 8; ++k) {
        fits.fit[k] = fit_bit(k, 256, read, now, before);
        const Follows f = fits.fit[k].follows;
        fits.constant += f == Follows::Low || f == Follows::High;
        fits.inverted += f == Follows::Inverted;
        fits.itself += f == Follows::Itself;
    }
    return fits;
}

// Disjoint sets of channels found to share a register. Joining 0 with 2 and then 2 with 6 puts all
// three in one set, although 0 and 6 were never compared directly.
struct Union {
    std::array<unsigned, CHANNELS> parent;
    Union() { std::iota(parent.begin(), parent.end(), 0u); }
    // Points each channel passed on the way straight at the root, so a lookup changes parent even
    // though it reads like a query.
    unsigned find(unsigned n) { return parent[n] == n ? n : parent[n] = find(parent[n]); }
    void join(unsigned a, unsigned b) { parent[find(a)] = find(b); }
};

// Turns the counts of an Evidence into one Diagnosis. Each step leaves flags for the next:
// channel() decides which channels are sound and which can be decoded, addressing() uses that to
// find shared registers, and pair_checks() reports intermittent faults only for channels that are
// not shared. whole_board() and components() then work on the list of findings itself, so they
// have to come last. The evidence is held by reference and must outlive the object.
class Analysis {
public:
    explicit Analysis(const Evidence& e) : e_(e) {}

    Diagnosis run() {
        // This loop has to finish before any channel is analysed. A channel without a single read,
        // as after an early interruption, counts as not probed and gets no finding of its own.
        for (unsigned n = 0; n < CHANNELS; ++n) {
            usual_[n] = usual_of([&](unsigned v, unsigned r) { return e_.seen(n, v, r); });
            probed_[n] = usual_[n].total != 0;
        }
        for (unsigned n = 0; n < CHANNELS; ++n) channel(n);
        addressing();
        pair_checks();
        loopback();
        whole_board();
        components();
        // Moves the result out, so an Analysis can be run once only.
        return std::move(d_);
    }

private:
    void add(Finding f) { d_.findings.push_back(std::move(f)); }

    Finding scc_finding(const char* kind, unsigned n, std::string text) {
        Finding f;
        f.component = "scc";
        f.kind = kind;
        f.channels = {n};
        f.text = std::move(text);
        return f;
    }

    // Judges one channel by its usual answers, so that rare misreads do not disguise a permanent
    // fault or pass for one. Faults of the whole byte are tried first and give one finding in
    // place of eight; otherwise the bits are named one by one.
    void channel(unsigned n) {
        if (!probed_[n]) return;
        const Usual& u = usual_[n];
        // The same function serves as the byte written now and the byte written before, as the
        // table holds no order of writes. Previous then asks the same as Itself, which has already
        // failed by that point, so it never comes out for a channel.
        const auto now = [](unsigned v) { return v; };
        const BitFits all =
            fit_bits([&](unsigned v) { return static_cast<unsigned>(u.value[v]); }, now, now);
        const std::array<Fit, 8>& fits = all.fit;
        // Sound in its usual answers only: a channel that misreads now and then is still healthy
        // here, and that is what lets its intermittent fault be reported as such.
        healthy_[n] = all.itself == 8;
        // One bit that varies is enough to try to recognise whose value a channel holds. A
        // constant channel would answer the same whoever wrote last.
        decodable_[n] = all.constant < 8;
        if (all.constant == 8) {
            // With all eight bits constant, the answers to all 256 values are equal, so the first
            // stands for them all.
            const unsigned value = u.value[0];
            Finding f = value == 0xFF
                            ? scc_finding("no_answer", n,
                                          scc(n) +
                                              " does not answer: it reads 0xFF whatever is "
                                              "written (no channel at this address, or all "
                                              "eight data bits stuck at 1)")
                            : scc_finding("constant", n,
                                          scc(n) + " answers " + hex(value, 2) +
                                              " whatever is written: a dead channel (or all "
                                              "eight data bits stuck at those levels)");
            f.value = static_cast<int>(value);
            add(std::move(f));
        } else if (all.inverted == 8) {
            add(scc_finding("inverted", n,
                            scc(n) + " reads back the complement of what was written"));
        } else {
            // Collects the bits without a finding of their own, so that they share one at the end.
            // A bit that follows another bit lands here, and so does one ANDed with a bit that is
            // not ANDed back.
            std::vector<unsigned> wrong;
            for (unsigned k = 0; k < 8; ++k) {
                const Fit& fit = fits[k];
                if (fit.follows == Follows::Low || fit.follows == Follows::High) {
                    const int level = fit.follows == Follows::High ? 1 : 0;
                    Finding f = scc_finding("stuck", n,
                                            scc(n) + " data bit " + std::to_string(k) +
                                                " stuck at " + std::to_string(level));
                    f.bits = {k};
                    f.level = level;
                    add(std::move(f));
                } else if (fit.follows == Follows::Inverted) {
                    Finding f = scc_finding(
                        "bit_inverted", n,
                        scc(n) + " data bit " + std::to_string(k) + " reads back inverted");
                    f.bits = {k};
                    add(std::move(f));
                } else if (fit.follows == Follows::Anded &&
                           fits[fit.bit].follows == Follows::Anded && fits[fit.bit].bit == k) {
                    // A short is seen from both of its bits. For bits 2 and 5 the finding is made
                    // at k = 2 with bits {2, 5}, and k = 5 is passed over here.
                    if (fit.bit < k) continue;  // named with the lower bit
                    Finding f = scc_finding(
                        "short", n,
                        scc(n) + " data bits " + std::to_string(k) + " and " +
                            std::to_string(fit.bit) +
                            " shorted together: both read the AND of what was written to them");
                    f.bits = {k, fit.bit};
                    add(std::move(f));
                } else if (fit.follows != Follows::Itself) {
                    wrong.push_back(k);
                }
            }
            if (!wrong.empty()) {
                Finding f = scc_finding("wrong_bits", n,
                                        scc(n) + " data bit" + (wrong.size() > 1 ? "s " : " ") +
                                            listed(wrong) +
                                            " read back wrongly, in a way no single fault "
                                            "explains");
                f.bits = wrong;
                add(std::move(f));
            }
        }
        // Intermittent: the read-backs that differed from what the channel
        // usually answers; for a channel that is otherwise sound, also its
        // own checks' mismatches.
        bad_[n] = u.bad;
        total_[n] = u.total;
        // A permanent fault makes the channel's own checks mismatch as well. Adding those counts
        // for a faulty channel would present one steady fault as a second, intermittent one.
        if (healthy_[n]) {
            const auto& order = run_order();
            for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
                const RunEntry& entry = order[i];
                if ((entry.kind == CheckKind::Address || entry.kind == CheckKind::Data) &&
                    entry.channel == n) {
                    // Index i is the place in the run order, the same index under which
                    // Evidence::add_check stored the counts.
                    bad_[n] += e_.check_counts[i];
                    total_[n] += e_.check_steps[i];
                }
            }
        }
    }

    // Builds the finding and its sentence from the same numbers; pair_checks() calls it again when
    // the numbers change. flipped is a mask of the bits seen wrong, or -1 where no such mask is
    // known.
    Finding intermittent(const std::vector<unsigned>& channels, std::uint64_t bad,
                         std::uint64_t total, int flipped, const std::string& who,
                         const std::string& where) {
        Finding f;
        f.component = "scc";
        f.kind = "intermittent";
        f.channels = channels;
        f.bad = bad;
        f.total = total;
        f.flipped = flipped;
        f.text = who + " fails now and then: " + thousands(bad) + " bad read-back" +
                 (bad == 1 ? "" : "s") + " in " + thousands(total) + where + flipped_words(flipped);
        return f;
    }

    // Finds channels that reach one register by asking whose value each one read back in the alias
    // rounds. Channels that share are grouped; if the groups have exactly the shape that stuck
    // address lines produce, one finding names the lines, and otherwise each group gets its own.
    void addressing() {
        // Which channel's value each channel answered with.
        std::array<std::array<std::uint64_t, CHANNELS>, CHANNELS> hits{};
        std::array<std::uint64_t, CHANNELS> rounds{};
        for (unsigned set = 0; set < ALIAS_VALUE_SETS; ++set) {
            for (const bool descending : {false, true}) {
                for (unsigned n = 0; n < CHANNELS; ++n) {
                    // Needs a channel's usual answers to interpret its reads, so a channel that
                    // was not probed or answers with a constant takes no part as a reader.
                    if (!probed_[n] || !decodable_[n]) continue;
                    for (unsigned r = 0; r < 256; ++r) {
                        const std::uint32_t c = e_.aliased(set, descending, n, r);
                        if (c == 0) continue;
                        int writer = -1;
                        // Compares with what channel n usually answers to the value of m, not with
                        // the value itself, so a bad data bit does not hide the sharing. If bit 0
                        // of n is stuck at 0 and m wrote 0x55, a read of 0x54 still points to m.
                        for (unsigned m = 0; m < CHANNELS; ++m) {
                            if (usual_[n].value[alias_value(set, m)] != r) continue;
                            // -1 means no writer found yet and -2 more than one; once at -2 it
                            // stays there, as a further match no longer finds -1.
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
        // One direction is enough to join two channels, but it takes at least a quarter of the
        // decoded rounds: 25 of 100 joins them, 24 does not. This keeps a few misreads from
        // passing for sharing, and the test on rounds keeps 0 >= 0 from joining channels without
        // data.
        for (unsigned n = 0; n < CHANNELS; ++n)
            for (unsigned m = 0; m < CHANNELS; ++m)
                if (m != n && rounds[n] != 0 && hits[n][m] * 4 >= rounds[n]) groups.join(n, m);
        for (unsigned n = 0; n < CHANNELS; ++n) aliased_[n] = false;
        // Indexed by the root of each group, so the entries of channels that are not roots stay
        // empty. The tests for fewer than two members skip those together with the channels that
        // stand alone.
        std::array<std::vector<unsigned>, CHANNELS> members;
        for (unsigned n = 0; n < CHANNELS; ++n) members[groups.find(n)].push_back(n);
        bool any = false;
        for (const auto& group : members) {
            if (group.size() < 2) continue;
            any = true;
            for (unsigned n : group) aliased_[n] = true;
        }
        if (!any) return;
        // The shape of one or more address lines stuck: every channel n
        // shares with n xor 2^k, for the lines k, and with nothing else.
        std::vector<unsigned> lines;
        for (unsigned k = 0; k < 3; ++k) {
            bool every = true;
            for (unsigned n = 0; n < CHANNELS; ++n)
                every = every && groups.find(n) == groups.find(n ^ (1u << k));
            if (every) lines.push_back(k);
        }
        bool exact = !lines.empty();
        for (unsigned n = 0; n < CHANNELS && exact; ++n) {
            unsigned span = 0;
            for (unsigned k : lines) span |= 1u << k;
            std::size_t expected = 1;
            for (std::size_t i = 0; i < lines.size(); ++i) expected *= 2;
            exact = members[groups.find(n)].size() == expected;
            for (unsigned m : members[groups.find(n)]) exact = exact && ((m ^ n) & ~span) == 0;
        }
        if (exact) {
            Finding f;
            f.component = "addressing";
            f.kind = "address_line";
            f.lines = lines;
            std::string who;
            for (const auto& group : members) {
                if (group.size() < 2) continue;
                if (!who.empty()) who += "; ";
                who += listed(group, "SCC");
            }
            f.text = std::string("Address line") + (lines.size() > 1 ? "s " : " ") +
                     listed(lines, "A") + " of the channel decoding stuck (at 0 or at 1: " +
                     "which cannot be told through register 13): " + who + " reach one register 13";
            for (unsigned n = 0; n < CHANNELS; ++n) f.channels.push_back(n);
            add(std::move(f));
            return;
        }
        for (const auto& group : members) {
            if (group.size() < 2) continue;
            Finding f;
            f.component = "addressing";
            f.kind = "shared";
            f.channels = group;
            f.text = listed(group, "SCC") +
                     " answer at one address: they reach one and the same register 13";
            add(std::move(f));
        }
    }

    // The comparison checks: their mismatches count for a channel that is
    // otherwise sound only where nothing else explains them.
    void pair_checks() {
        // Findings wait in pending because a later comparison check may still add to their
        // numbers. They go to the result once all the comparison checks have been shared out.
        const auto& order = run_order();
        std::vector<Finding> pending;
        for (unsigned n = 0; n < CHANNELS; ++n) {
            // Shared channels are skipped here and in the two loops below, so they get no
            // intermittent finding: their bad reads are left to the addressing finding.
            if (!healthy_[n] || aliased_[n]) continue;
            if (bad_[n] > 0) {
                // The mask comes from the probe's reads alone. If only the checks saw mismatches
                // it is 0, and -1 then says that the bits are unknown.
                int flipped = usual_[n].flipped != 0 ? static_cast<int>(usual_[n].flipped) : -1;
                pending.push_back(intermittent({n}, bad_[n], total_[n], flipped, scc(n), ""));
            }
        }
        for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
            const RunEntry& entry = order[i];
            if (entry.kind != CheckKind::Pair) continue;
            const unsigned a = entry.channel, b = a + 1;
            // If either channel has a permanent fault or shares its register, that already
            // accounts for mismatches in the comparison, so the check says nothing new about the
            // other one.
            if (!healthy_[a] || !healthy_[b] || aliased_[a] || aliased_[b]) continue;
            // Points into pending, so nothing may be added to pending while these pointers are in
            // use. The branch that does add one leaves the round straight after.
            std::vector<Finding*> flagged;
            for (Finding& f : pending)
                if (f.channels[0] == a || f.channels[0] == b) flagged.push_back(&f);
            if (flagged.empty()) {
                // Neither channel failed on its own, so the mismatch cannot be pinned on one of
                // them and the finding names both.
                if (e_.check_counts[i] != 0)
                    pending.push_back(intermittent({a, b}, e_.check_counts[i], e_.check_steps[i],
                                                   -1, scc(a) + " or " + scc(b),
                                                   " during their comparison check"));
                continue;
            }
            // Half the comparison's read-backs are each channel's; its
            // mismatches go to the channel already seen failing.
            for (Finding* f : flagged) {
                // If both channels are flagged, the first takes all the mismatches, so that none
                // is counted twice. With 6 mismatches in 512 steps, the first gains 6 in 256 and
                // the second 0 in 256. The finding is then built anew, as its text holds the old
                // numbers.
                f->bad += f == flagged[0] ? e_.check_counts[i] : 0;
                f->total += e_.check_steps[i] / 2;
                *f = intermittent(f->channels, f->bad, f->total, f->flipped, scc(f->channels[0]),
                                  "");
            }
        }
        for (Finding& f : pending) add(std::move(f));
        // Channels with a fault of their own: reads that differed from what
        // they usually answer.
        for (unsigned n = 0; n < CHANNELS; ++n) {
            // Here only the probe's own deviations count, without the checks, whose mismatches the
            // permanent fault would cause anyway.
            if (!probed_[n] || healthy_[n] || aliased_[n] || usual_[n].bad == 0) continue;
            add(intermittent({n}, usual_[n].bad, usual_[n].total,
                             static_cast<int>(usual_[n].flipped), scc(n), ""));
        }
    }

    Finding binio_finding(const char* kind, std::string text) {
        Finding f;
        f.component = "binio";
        f.kind = kind;
        f.text = std::move(text);
        return f;
    }

    // Fits each input bit to the outputs from the first read after a write, then records which
    // input follows which output and names the wires at fault. The second read serves to tell a
    // slow input from one that stays behind, and to count intermittent errors.
    void loopback() {
        const Usual first = usual_of([&](unsigned i, unsigned r) { return e_.looped(0, i, r); });
        const Usual second = usual_of([&](unsigned i, unsigned r) { return e_.looped(1, i, r); });
        loop_probed_ = first.total != 0;
        // Without a read, usual_of() gives zeros, which would look like inputs stuck at 0. An
        // interrupted run therefore ends here, with loop_probed_ still false.
        if (!loop_probed_) return;
        const auto now = [](unsigned i) { return static_cast<unsigned>(loopback_value(i)); };
        // Unlike the channel tables, the loopback has an order, so Previous can come out here.
        // Position 0 has no predecessor in the sequence; the primer takes that place.
        const auto before = [](unsigned i) {
            return static_cast<unsigned>(i == 0 ? LOOPBACK_PRIMER : loopback_value(i - 1));
        };
        const BitFits all = fit_bits(
            [&](unsigned i) { return static_cast<unsigned>(first.value[i]); }, now, before);
        const std::array<Fit, 8>& fits = all.fit;
        // wiring[output] lists the inputs that follow that output. Inputs 2 and 5 shorted together
        // give {2, 5} for both outputs, and an input held at one level appears in no list.
        for (unsigned k = 0; k < 8; ++k) {
            const Fit& fit = fits[k];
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
                // Keeps the marker 8 from being used as an index: an input that follows nothing
                // known is left out of the wiring.
                if (fit.bit < 8) d_.wiring[fit.bit].push_back(k);
                break;
            case Follows::Low:
            case Follows::High:
                break;
            }
        }
        for (auto& inputs : d_.wiring) {
            std::sort(inputs.begin(), inputs.end());
            inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
        }
        loop_healthy_ = all.itself == 8;
        if (all.constant == 8) {
            Finding f = binio_finding(
                "unwired", "The binary inputs read " + hex(first.value[0], 2) +
                               " whatever is on the outputs: the loopback is not wired (or every "
                               "wire is open at those levels)");
            f.value = first.value[0];
            add(std::move(f));
        } else if (all.inverted == 8) {
            add(binio_finding("inverted", "The binary inputs read the complement of the outputs"));
        } else {
            std::vector<unsigned> wrong;
            for (unsigned k = 0; k < 8; ++k) {
                const Fit& fit = fits[k];
                const std::string K = std::to_string(k);
                if (fit.follows == Follows::Low || fit.follows == Follows::High) {
                    const int level = fit.follows == Follows::High ? 1 : 0;
                    Finding f = binio_finding("open", "Loopback wire " + K + " open: input " + K +
                                                          " reads " + std::to_string(level) +
                                                          " whatever output " + K + " is");
                    f.bits = {k};
                    f.level = level;
                    add(std::move(f));
                } else if (fit.follows == Follows::Inverted) {
                    Finding f = binio_finding(
                        "input_inverted", "Input " + K + " reads the complement of output " + K);
                    f.bits = {k};
                    add(std::move(f));
                } else if (fit.follows == Follows::Previous) {
                    // Only the second read at position 0 decides whether the remark in brackets is
                    // added: it is, if bit k already has the level just written there.
                    Finding f = binio_finding(
                        "slow", "Input " + K +
                                    " follows its output too slowly: the read right after a "
                                    "write still shows the level before it" +
                                    (((second.value[0] ^ now(0)) >> k & 1u) == 0
                                         ? " (a second read shows the new level)"
                                         : ""));
                    f.bits = {k};
                    add(std::move(f));
                } else if (fit.follows == Follows::Anded &&
                           fits[fit.bit].follows == Follows::Anded && fits[fit.bit].bit == k) {
                    if (fit.bit < k) continue;
                    Finding f = binio_finding(
                        "short", "Binary inputs " + K + " and " + std::to_string(fit.bit) +
                                     " shorted together: both read the AND of their outputs");
                    f.bits = {k, fit.bit};
                    add(std::move(f));
                } else if (fit.follows == Follows::Other && fit.bit < 8) {
                    const unsigned j = fit.bit;
                    // Two inputs that follow each other's outputs are one swap, reported at the
                    // lower number. If input 1 follows output 4 but input 4 does not follow output
                    // 1, input 1 is crossed, with bits {1, 4}: the input first, then the output.
                    if (fits[j].follows == Follows::Other && fits[j].bit == k) {
                        if (j < k) continue;
                        Finding f = binio_finding(
                            "swapped", "Loopback wires " + K + " and " + std::to_string(j) +
                                           " swapped: output " + K + " reaches input " +
                                           std::to_string(j) + ", output " + std::to_string(j) +
                                           " input " + K);
                        f.bits = {k, j};
                        add(std::move(f));
                    } else {
                        Finding f =
                            binio_finding("crossed", "Input " + K + " follows output " +
                                                         std::to_string(j) + ", not output " + K);
                        f.bits = {k, j};
                        add(std::move(f));
                    }
                } else if (fit.follows != Follows::Itself) {
                    // What is left is an input that follows nothing known, or one ANDed with an
                    // input that is not ANDed back.
                    wrong.push_back(k);
                }
            }
            if (!wrong.empty()) {
                Finding f = binio_finding("wrong_bits", std::string("Input") +
                                                            (wrong.size() > 1 ? "s " : " ") +
                                                            listed(wrong) +
                                                            " read wrongly, in a way no single "
                                                            "fault explains");
                f.bits = wrong;
                add(std::move(f));
            }
        }
        // Each of the two reads is measured against its own usual value, so an input that is slow
        // every time is not counted as intermittent too.
        std::uint64_t bad = first.bad + second.bad, total = first.total + second.total;
        const unsigned flipped = first.flipped | second.flipped;
        // As with the channels, mismatches from the checks are added only if the wiring is sound,
        // since an open or crossed wire would make them fail in every pass.
        if (loop_healthy_) {
            const auto& order = run_order();
            for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
                if (!hint_follows(order[i])) continue;
                bad += e_.check_counts[i];
                total += e_.check_steps[i];
            }
        }
        if (bad > 0) {
            Finding f = binio_finding(
                "intermittent", "The binary loopback fails now and then: " + thousands(bad) +
                                    " bad read" + (bad == 1 ? "" : "s") + " in " +
                                    thousands(total) + flipped_words(static_cast<int>(flipped)));
            f.bad = bad;
            f.total = total;
            f.flipped = flipped != 0 ? static_cast<int>(flipped) : -1;
            add(std::move(f));
        }
    }

    // No board at all: every channel reads 0xFF and so do the inputs. That
    // cannot be told from every channel dead at 0xFF and the loopback unwired.
    void whole_board() {
        // channel() adds at most one no_answer finding for a channel, so the count reaches
        // CHANNELS only if all of them were probed and silent. An interrupted run cannot lead to
        // this verdict.
        unsigned silent = 0;
        bool inputs_high = false;
        for (const Finding& f : d_.findings) {
            silent += f.kind == "no_answer";
            inputs_high = inputs_high || (f.kind == "unwired" && f.value == 0xFF);
        }
        if (silent != CHANNELS || !inputs_high) return;
        Finding f;
        f.component = "board";
        f.kind = "no_board";
        for (unsigned n = 0; n < CHANNELS; ++n) f.channels.push_back(n);
        f.text =
            "No board answers: every port reads 0xFF whatever is written. The board is not "
            "seated, has no power or sits at another address (or every channel is dead at 0xFF "
            "and the loopback is not wired: the two cannot be told apart)";
        // Replaces the whole list, so the findings of the single channels and of the loopback do
        // not repeat what this one says. components() recognises the case by this being the first
        // finding.
        d_.findings = {std::move(f)};
    }

    // Derives the state of each part from the findings. A part that was not probed has no finding
    // against it, so it has to be set to not working explicitly, or silence would pass for health.
    void components() {
        // This finding belongs to the component "board", which none of the searches below looks
        // for, so it is carried into each of them by hand.
        const bool no_board = !d_.findings.empty() && d_.findings[0].kind == "no_board";
        for (unsigned n = 0; n < CHANNELS; ++n) {
            ComponentState c;
            c.component = "scc";
            c.channel = static_cast<int>(n);
            bool faulty = no_board;
            // Only findings on the channel itself count. A channel that shares its register stays
            // working here and the fault shows under addressing, while an intermittent finding
            // that names two channels marks both as faulty.
            for (const Finding& f : d_.findings)
                if (f.component == "scc" && std::count(f.channels.begin(), f.channels.end(), n))
                    faulty = true;
            c.working = !faulty;
            c.text = scc(n) + (!probed_[n] ? ": not probed (the run was interrupted)"
                               : faulty    ? ": faulty"
                                           : ": working");
            if (!probed_[n]) c.working = false;
            d_.components.push_back(c);
        }
        ComponentState a;
        a.component = "addressing";
        a.working = !no_board;
        for (const Finding& f : d_.findings) a.working = a.working && f.component != "addressing";
        a.text = a.working ? "every channel reaches a register 13 of its own" : "faulty";
        // Any count at all shows that the alias rounds took place, because run_probes() does not
        // stop between them.
        const bool alias_probed =
            std::any_of(e_.alias.begin(), e_.alias.end(), [](std::uint32_t c) { return c != 0; });
        if (!alias_probed) {
            a.working = false;
            a.text = "not probed (the run was interrupted)";
        }
        d_.components.push_back(a);
        ComponentState b;
        b.component = "binio";
        b.working = !no_board && loop_probed_;
        for (const Finding& f : d_.findings) b.working = b.working && f.component != "binio";
        b.text = !loop_probed_ ? "not probed (the run was interrupted)"
                 : b.working   ? "working, each output wired to its own input"
                               : "faulty";
        d_.components.push_back(b);
    }

    const Evidence& e_;
    Diagnosis d_;
    std::array<Usual, CHANNELS> usual_{};
    // All start as false, and channel() returns early for a channel that was not probed, so such a
    // channel is neither healthy nor decodable in the later steps.
    std::array<bool, CHANNELS> probed_{}, healthy_{}, decodable_{}, aliased_{};
    std::array<std::uint64_t, CHANNELS> bad_{}, total_{};
    bool loop_probed_ = false, loop_healthy_ = false;
};

}  // namespace

// The three tables get their full size here, with all counts at 0. The sizes must match the index
// arithmetic of seen(), aliased() and looped(), which do no range check of their own.
Evidence::Evidence()
    : table(CHANNELS * 256 * 256),
      alias(ALIAS_VALUE_SETS * 2 * CHANNELS * 256),
      loopback(2 * 256 * 256) {}

std::uint32_t& Evidence::seen(unsigned channel, unsigned written, unsigned read) {
    // The read value runs fastest: channel 1, written 2, read 3 lands at (1 * 256 + 2) * 256 + 3 =
    // 66051. The const overload has to use the same formula.
    return table[(channel * 256 + written) * 256 + read];
}
std::uint32_t Evidence::seen(unsigned channel, unsigned written, unsigned read) const {
    return table[(channel * 256 + written) * 256 + read];
}
std::uint32_t& Evidence::aliased(unsigned set, bool descending, unsigned reader, unsigned read) {
    // descending counts as 0 or 1, so each set holds its ascending rounds first: set 1 descending
    // is block 1 * 2 + 1 = 3, with CHANNELS rows of 256 counts in each block.
    return alias[((set * 2 + descending) * CHANNELS + reader) * 256 + read];
}
std::uint32_t Evidence::aliased(unsigned set, bool descending, unsigned reader,
                                unsigned read) const {
    return alias[((set * 2 + descending) * CHANNELS + reader) * 256 + read];
}
std::uint32_t& Evidence::looped(unsigned which, unsigned position, unsigned read) {
    // which is 0 for the first read after a write and 1 for the second; position is the place in
    // the written sequence, not the byte written there.
    return loopback[(which * 256 + position) * 256 + read];
}
std::uint32_t Evidence::looped(unsigned which, unsigned position, unsigned read) const {
    return loopback[(which * 256 + position) * 256 + read];
}

// Counts and steps add up over the passes of a run, so the diagnosis sees totals. entry must be
// the index in run_order(), as the analysis looks up the kind and channel of a check by it.
void Evidence::add_check(std::size_t entry, MismatchCount count, std::uint64_t steps) {
    check_counts[entry] += count;
    check_steps[entry] += steps;
    check_ran[entry] = true;
}

// Tallies the reads into the counts and keeps no reference to the probe, so the caller may use the
// same buffer again at once. The access total reckons four accesses for each value and repeat and
// has to change along with the probe.
void Evidence::add(unsigned channel, const ChannelTable& probe) {
    for (const auto& pass : probe.reads)
        for (unsigned v = 0; v < 256; ++v) ++seen(channel, v, pass[v]);
    probe_accesses += 256ull * TABLE_REPEATS * 4;
}

void Evidence::add(unsigned set, bool descending, const AliasRound& round) {
    for (unsigned n = 0; n < CHANNELS; ++n) ++aliased(set, descending, n, round.read[n]);
    probe_accesses += CHANNELS * 4;
}

// Files the first and second read of a position separately, since the difference between them is
// what shows a slow input.
void Evidence::add(const LoopbackReads& probe) {
    for (const auto& pass : probe.reads) {
        for (unsigned i = 0; i < 256; ++i) {
            ++looped(0, i, pass[i][0]);
            ++looped(1, i, pass[i][1]);
        }
    }
    probe_accesses += 1 + LOOPBACK_REPEATS * 256ull * 3;
}

// Leaves the evidence unchanged and starts afresh on each call, so it can also be used between
// passes, as the progress line does to show the faults found so far.
Diagnosis diagnose(const Evidence& evidence) {
    return Analysis(evidence).run();
}

// Runs the checks in their fixed order and then the probes. Returns false if stop() ended the pass
// early; what was gathered up to then stays in the evidence, but the pass is not counted.
bool run_pass(Evidence& evidence, bool (*stop)()) {
    const auto& order = run_order();
    for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
        const MismatchCount count = order[i].check(order[i].port);
        // Recorded before stop() is asked, so a check that has finished counts even if a signal
        // arrived while it ran.
        evidence.add_check(i, count, order[i].read_backs);
        if (stop()) return false;
    }
    if (!run_probes(evidence, stop)) return false;
    // Reached only after a whole pass. The caller compares this number with the passes requested
    // to tell an interrupted run from a complete one.
    ++evidence.passes;
    return true;
}

// Probes the channels, then the addressing, then the loopback, and adds each result as soon as it
// is there. An interruption thus leaves whole probes behind and no half-filled tables, which the
// analysis relies on when it takes any read as proof that a part was probed.
bool run_probes(Evidence& evidence, bool (*stop)()) {
    // Set aside once: nothing is allocated while a probe runs.
    static ChannelTable table;
    // These buffers are shared by all calls and overwritten by each probe, so their contents must
    // be added to the evidence before the next probe, and two calls must not overlap.
    static AliasRound round;
    static LoopbackReads loopback;
    for (unsigned n = 0; n < CHANNELS; ++n) {
        probe_channel_table(scc_port(n), table);
        evidence.add(n, table);
        if (stop()) return false;
    }
    // stop() is not asked until all the sets have run in both directions, so a pass has either all
    // of its alias rounds or none.
    for (unsigned set = 0; set < ALIAS_VALUE_SETS; ++set) {
        for (const bool descending : {false, true}) {
            probe_aliases(set, descending, round);
            evidence.add(set, descending, round);
        }
    }
    if (stop()) return false;
    probe_loopback(loopback);
    evidence.add(loopback);
    // stop() is not asked after the last probe: a signal that comes during the loopback still
    // leaves a complete set of probes.
    return true;
}

}  // namespace sccio::diagnose
