// SPDX-License-Identifier: MIT
// The search for the fewest faults that reproduce a component's reads.
#include "diagnose/explain.h"

#include <algorithm>
#include <bit>

#include "checks/fault_semantics.h"

namespace sccio::diagnose {
namespace {

// Two faults that cannot stand together in a smallest set: one of them
// would do nothing, or they say the same thing twice.
bool clashes(const AtomSet& set, const Atom& atom) {
    // Stuck on bit 3 at 0 and at 1 share type and bit, so they clash. Shorts 0-1 and 0-2 do not,
    // since a net of three bits needs both.
    for (const Atom& f : set) {
        if (f == atom) return true;
        if (f.type == atom.type && f.a == atom.a &&
            (atom.type == Atom::Stuck || atom.type == Atom::Cross || atom.type == Atom::BitInvert))
            return true;
    }
    return false;
}

// Deepens step by step: each level finds the first bit still wrong and tries the faults that could
// mend it. It keeps references to the caller's arrays, which must outlive it, and run() moves the
// results out, so an object serves one run.
class Search {
public:
    // The two pointers may be null when loopback is false, since they are followed only in the
    // loopback case.
    Search(bool loopback, const std::array<Byte, 256>& response, const std::array<Byte, 256>* now,
           const std::array<Byte, 256>* before)
        : loopback_(loopback), response_(response), now_(now), before_(before) {}

    Explanation run() {
        Explanation e;
        // Stopping at the first depth that finds something makes the sets found the smallest.
        // Depth 0 tries no fault at all, so a faultless response yields one empty set, while a
        // response beyond MAX_FAULTS yields no sets.
        for (unsigned depth = 0; depth <= MAX_FAULTS && found_.empty(); ++depth) visit(depth);
        // Each set said the one way; it must still reproduce the response.
        for (AtomSet& set : found_) {
            AtomSet said = canonical(set, loopback_);
            if (first_mismatch(FaultSet(said)) == 8) set = std::move(said);
        }
        // The same faults are found in several orders, and shorts 0-1 with 1-2 are rewritten like
        // 0-2 with 1-2. Sorting brings such equals together, as unique drops only neighbours.
        std::sort(found_.begin(), found_.end());
        found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
        e.sets = std::move(found_);
        return e;
    }

private:
    // The lowest bit that differs at the first position that differs; 8
    // when the faults reproduce the response.
    unsigned first_mismatch(const FaultSet& c) const {
        for (unsigned i = 0; i < 256; ++i) {
            const Byte got =
                loopback_ ? c.loopback((*now_)[i], (*before_)[i]) : c.channel(static_cast<Byte>(i));
            const unsigned diff = got ^ response_[i];
            // A difference of 0x0C gives bit 2. The test for zero is needed because __builtin_ctz
            // is undefined there.
            if (diff != 0) return static_cast<unsigned>(__builtin_ctz(diff));
        }
        return 8;
    }

    // Here left is how many more faults may be added to current_. The set is copied when it fits,
    // because the callers go on using current_.
    void visit(unsigned left) {
        const FaultSet c(current_);
        const unsigned k = first_mismatch(c);
        if (k == 8) {
            AtomSet set = current_;
            std::sort(set.begin(), set.end());
            found_.push_back(std::move(set));
            return;
        }
        if (left == 0) return;
        // Only a fault that reaches bit k can mend it: one on a bit of its
        // net, or one on every bit.
        std::vector<Atom> candidates{{Atom::Invert, 0, 0}};
        // With bits 2 and 5 already shorted, a fault on 5 can show at 2, so the whole net is
        // tried.
        const Byte net = c.net_of(k);
        for (unsigned m = 0; m < 8; ++m) {
            if (((net >> m) & 1u) == 0) continue;
            const auto bit = static_cast<std::uint8_t>(m);
            candidates.push_back({Atom::Stuck, bit, 0});
            candidates.push_back({Atom::Stuck, bit, 1});
            candidates.push_back({Atom::BitInvert, bit, 0});
            // Slow, Swap and Cross are tried for the loopback alone, where there is an earlier
            // value and a wiring to draw on.
            if (loopback_) candidates.push_back({Atom::Slow, bit, 0});
            for (unsigned j = 0; j < 8; ++j) {
                if (j == m) continue;
                const auto other = static_cast<std::uint8_t>(j);
                // Ordering the pair spells a short of 2 and 5 the same from either end, so
                // clashes() sees the repeat. Cross keeps its direction, as only its first wire
                // changes source.
                const auto lo = std::min(bit, other), hi = std::max(bit, other);
                candidates.push_back({Atom::Short, lo, hi});
                if (loopback_) {
                    candidates.push_back({Atom::Swap, lo, hi});
                    candidates.push_back({Atom::Cross, bit, other});
                }
            }
        }
        // Swaps compose: one that shares a wire with a swap already there
        // moves what that swap brought, to bit k among others.
        if (loopback_) {
            for (const Atom& had : current_) {
                if (had.type != Atom::Swap) continue;
                for (const std::uint8_t wire : {had.a, had.b})
                    for (unsigned j = 0; j < 8; ++j)
                        if (j != wire)
                            candidates.push_back({Atom::Swap,
                                                  std::min(wire, static_cast<std::uint8_t>(j)),
                                                  std::max(wire, static_cast<std::uint8_t>(j))});
            }
        }
        for (const Atom& atom : candidates) {
            if (clashes(current_, atom)) continue;
            // Each push is matched by a pop, so every candidate starts from the same set.
            current_.push_back(atom);
            visit(left - 1);
            current_.pop_back();
        }
    }

    bool loopback_;
    const std::array<Byte, 256>& response_;
    const std::array<Byte, 256>* now_;
    const std::array<Byte, 256>* before_;
    AtomSet current_;
    std::vector<AtomSet> found_;
};

}  // namespace

// Sorting the copy makes the result independent of the order the faults came in. That matters for
// Swap and Cross, which edit wiring_ in turn: from straight wiring, swaps 0-1 then 1-2 leave wires
// 0, 1, 2 following 1, 2, 0.
FaultSet::FaultSet(AtomSet faults) {
    std::sort(faults.begin(), faults.end());
    for (const Atom& f : faults) {
        switch (f.type) {
        case Atom::Invert:
            invert_ = true;
            break;
        case Atom::BitInvert:
            flip_ = static_cast<Byte>(flip_ | (1u << f.a));
            break;
        case Atom::Stuck:
            held_mask_ = static_cast<Byte>(held_mask_ | (1u << f.a));
            if (f.b != 0) held_levels_ = static_cast<Byte>(held_levels_ | (1u << f.a));
            break;
        case Atom::Short:
            shorts_.push_back({f.a, f.b});
            break;
        case Atom::Slow:
            slow_ = static_cast<Byte>(slow_ | (1u << f.a));
            break;
        case Atom::Swap:
            std::swap(wiring_[f.a], wiring_[f.b]);
            break;
        case Atom::Cross:
            // One-sided: wire a now follows b, while b keeps its own source.
            wiring_[f.a] = f.b;
            break;
        }
    }
}

// The order is part of the fault model. Held bits come last, so no inversion moves them, and their
// level does not spread to bits shorted to them. Without shorts, 0x0F inverted is 0xF0, flipping
// bit 0 gives 0xF1, and holding bit 7 low gives 0x71.
Byte FaultSet::after_wires(Byte value) const {
    value = shorted_nets(value, shorts_);
    if (invert_) value = static_cast<Byte>(~value);
    value = static_cast<Byte>(value ^ flip_);
    return static_cast<Byte>((value & ~held_mask_) | (held_levels_ & held_mask_));
}

Byte FaultSet::loopback(Byte now, Byte before) const {
    Byte value = 0;
    for (unsigned k = 0; k < 8; ++k) {
        // Slowness belongs to the bit read, not to the wire it follows: if bit 2 is slow and
        // follows 5, it takes bit 5 of before.
        const Byte source = ((slow_ >> k) & 1u) != 0 ? before : now;
        value = static_cast<Byte>(value | (((source >> wiring_[k]) & 1u) << k));
    }
    return after_wires(value);
}

Byte FaultSet::net_of(unsigned k) const {
    Byte net = static_cast<Byte>(1u << k);
    // One pass over the pairs may not be enough. From bit 1 with shorts 0-2 and 1-2, the first
    // pass reaches only 2, and the second adds 0. The net only grows, so the loop ends.
    for (bool grew = true; grew;) {
        grew = false;
        for (const ShortedPair& p : shorts_) {
            const Byte both = static_cast<Byte>((1u << p[0]) | (1u << p[1]));
            if ((net & both) != 0 && (net & both) != both) {
                net = static_cast<Byte>(net | both);
                grew = true;
            }
        }
    }
    return net;
}

std::vector<Byte> nets_of(const AtomSet& faults) {
    const FaultSet f(faults);
    std::vector<Byte> nets;
    unsigned seen = 0;
    for (unsigned k = 0; k < 8; ++k) {
        // A bit already in an earlier net is skipped, so each net is listed once, in order of its
        // lowest bit.
        if ((seen >> k) & 1u) continue;
        const Byte net = f.net_of(k);
        seen |= net;
        if (std::popcount(static_cast<unsigned>(net)) >= 2) nets.push_back(net);
    }
    return nets;
}

AtomSet canonical(const AtomSet& faults, bool loopback) {
    const FaultSet f(faults);
    AtomSet out;
    for (const Atom& a : faults)
        if (a.type != Atom::Short && a.type != Atom::Swap && a.type != Atom::Cross)
            out.push_back(a);
    // Each net becomes shorts from its lowest bit: 1, 4 and 6 joined in whatever way come out as
    // 1-4 and 1-6.
    for (const Byte net : nets_of(faults)) {
        const auto lowest = static_cast<std::uint8_t>(std::countr_zero(static_cast<unsigned>(net)));
        for (unsigned k = lowest + 1u; k < 8; ++k)
            if ((static_cast<unsigned>(net) >> k) & 1u)
                out.push_back({Atom::Short, lowest, static_cast<std::uint8_t>(k)});
    }
    if (loopback) {
        std::array<std::uint8_t, 8> follows = f.wiring();
        // A held bit shorted to nothing reads its level whatever it follows, so its wiring is
        // reset to straight. One in a net keeps its wiring, because what it carries still reaches
        // its partners.
        for (unsigned k = 0; k < 8; ++k)
            if (((static_cast<unsigned>(f.held()) >> k) & 1u) != 0 &&
                static_cast<unsigned>(f.net_of(k)) == (1u << k))
                follows[k] = static_cast<std::uint8_t>(k);
        for (unsigned k = 0; k < 8; ++k) {
            const unsigned j = follows[k];
            if (j == k) continue;
            // Two wires that follow each other are one Swap, written at the lower wire. A ring of
            // three has no such pair and becomes three Crosses.
            if (follows[j] == k) {
                if (k < j) out.push_back({Atom::Swap, static_cast<std::uint8_t>(k), follows[k]});
            } else {
                out.push_back({Atom::Cross, static_cast<std::uint8_t>(k), follows[k]});
            }
        }
    }
    // A fixed order lets run() recognise equal sets.
    std::sort(out.begin(), out.end());
    return out;
}

Explanation explain_channel(const std::array<Byte, 256>& response) {
    return Search(false, response, nullptr, nullptr).run();
}

// The three arrays share one index: response[i] is what was read with now[i] driven after
// before[i].
Explanation explain_loopback(const std::array<Byte, 256>& response,
                             const std::array<Byte, 256>& now,
                             const std::array<Byte, 256>& before) {
    return Search(true, response, &now, &before).run();
}

}  // namespace sccio::diagnose
