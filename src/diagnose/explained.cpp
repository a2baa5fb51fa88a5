// SPDX-License-Identifier: MIT
// What the components' analyses share: findings from what is explained.
#include "diagnose/explained.h"

#include <algorithm>

#include "common/bits.h"

namespace sccio::diagnose {
namespace {

// The lines a finding names on its component: a channel's data bits, the
// loopback's wires.
std::vector<unsigned>& lines_of(Finding& f) {
    // Returned by reference so that callers can assign to it. A finding carries both lists, and
    // the one not chosen here stays empty.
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
        // For a stuck bit b is a level, not a second line, so it goes to level and only a is named
        // as a line.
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

bool has(const std::vector<Atom>& atoms, const Atom& a) {
    return std::find(atoms.begin(), atoms.end(), a) != atoms.end();
}

}  // namespace

// The result is a mask with bit k set for line k. Field b counts as a line only for a short, a
// swap or a cross: bit 5 stuck at level 1 gives 0x20, not 0x22.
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

// The faults all explanations share, and those they do not. A short is
// shared only with its whole net: the bits of a net that some explanation
// makes larger, or splits, are not sure.
void settle(const Explanation& e, Explained& x) {
    // With no explanation there is no sets[0] to start from, so the fault lists and nets stay as
    // they were.
    x.explained = e.explained();
    if (!x.explained) return;
    x.sets = e.sets;
    // Starts from the first explanation's nets and drops each one that another explanation lacks.
    // Nets are compared as whole masks: 0x07 in one and 0x03 in another leaves neither.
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
    // Atoms are compared field by field, which relies on the sets being in canonical form. If one
    // set has shorts 0-1 and 0-2 and another only 0-1, the short 0-1 is in both, yet its net (0x07
    // against 0x03) is not, so it goes to unsure.
    for (const Atom& a : e.sets[0]) {
        bool everywhere = true;
        for (const AtomSet& s : e.sets) everywhere = everywhere && has(s, a);
        if (a.type == Atom::Short) everywhere = everywhere && in_shared_net(a);
        (everywhere ? x.faults : x.unsure).push_back(a);
    }
    // The first set's atoms are all placed by now, so this adds what only later sets have, each
    // once.
    for (const AtomSet& s : e.sets)
        for (const Atom& a : s)
            if (!has(x.faults, a) && !has(x.unsure, a)) x.unsure.push_back(a);
}

Finding intermittent(Component component, std::vector<unsigned> channels, const Residual& r,
                     Seen seen) {
    Finding f;
    f.component = component;
    f.kind = Kind::Intermittent;
    f.channels = std::move(channels);
    f.bad = r.bad;
    f.total = r.total;
    bool from_checks = false, from_probes = false;
    unsigned mask = 0;
    for (unsigned k = 0; k < 8; ++k) {
        // A read wrong in two bits counts in both, so these counts can add up to more than bad.
        f.bit_counts[k] = r.check_bits[k] + r.probe_bits[k];
        from_checks = from_checks || r.check_bits[k] != 0;
        from_probes = from_probes || r.probe_bits[k] != 0;
        if (f.bit_counts[k] != 0) mask |= 1u << k;
    }
    // Left empty when no bit was counted, which can happen with bad above zero: a check's total
    // may be off without saying in which bits.
    if (mask != 0) f.flipped = mask;
    f.bits_from = from_checks && from_probes ? BitsFrom::Both
                  : from_checks              ? BitsFrom::Checks
                  : from_probes              ? BitsFrom::Probes
                                             : BitsFrom::None;
    f.seen = seen;
    return f;
}

Finding not_localised(Component component, std::vector<unsigned> channels, const Unplaced& u) {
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
                        const std::vector<unsigned>& channels, Byte settles,
                        std::vector<Finding>& out) {
    if (x.constant) return;
    // An unexplained component gets this one finding, naming the bits that go wrong instead of a
    // fault.
    if (!x.explained) {
        Finding f;
        f.component = component;
        f.kind = Kind::WrongBits;
        f.channels = channels;
        lines_of(f) = bits_of(x.wrong_bits);
        out.push_back(std::move(f));
        return;
    }
    std::vector<Atom> faults = x.faults;
    // Orders the findings by fault type, then by line, whatever order settle left.
    std::sort(faults.begin(), faults.end());
    for (const Atom& a : faults) {
        if (a.type == Atom::Short) continue;  // named by its net, below
        Finding f = finding_of(component, a, channels);
        // Bit a of settles belongs to input a: with settles at 0x04, only a slow input 2 is
        // marked.
        if (f.kind == Kind::Slow) f.settles = ((static_cast<unsigned>(settles) >> a.a) & 1u) != 0;
        out.push_back(std::move(f));
    }
    // One finding for each net, however many atoms make it: 0x07 is two shorts but gives a single
    // finding on bits 0, 1 and 2.
    for (const Byte net : x.nets) {
        Finding f;
        f.component = component;
        f.kind = Kind::Short;
        f.channels = channels;
        lines_of(f) = bits_of(net);
        out.push_back(std::move(f));
    }
    // All the uncertain faults fold into one finding that names only the lines they touch: bit 3
    // stuck or bits 3 and 4 shorted gives bits 3 and 4.
    if (!x.unsure.empty()) {
        Finding f;
        f.component = component;
        f.kind = Kind::Ambiguous;
        f.channels = channels;
        lines_of(f) = bits_of(bits_touched(x.unsure));
        out.push_back(std::move(f));
    }
}

}  // namespace sccio::diagnose
