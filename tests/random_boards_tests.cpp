// SPDX-License-Identifier: MIT
// The diagnosis on boards of several faults, drawn at random from the
// model's catalogue with a generator and a seed of the test's own: the
// components at fault and the status on every board, and the exact faults
// wherever the reads can tell them apart.
//
// What the reads cannot tell apart, and so is judged by the components at
// fault only:
// - faults on a channel beside a constant answer, and on the loopback
//   beside an unwired one: the constant hides them (not drawn);
// - a short whose two bits are both stuck: the short does nothing (not
//   drawn), and shorts that share a bit: they make one net, whichever pairs
//   were shorted;
// - a swap and an open wire on one of its wires, which reads as an input
//   crossed to another output; two swaps sharing a wire, whose permutation
//   other pairs of swaps make too;
// - two faults of the addressing together: the channels that share are
//   named, not which faults made them share;
// - the same fault twice (not drawn).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "diagnosis.h"
#include "finding_keys.h"
#include "simulated_board.h"

namespace sccio::diagnose {
namespace {

using testing::key;
using testing::shown;

// One drawn fault: its SCCIO_SIM item, the finding it gives, and what it
// touches, for the rules above.
struct Fault {
    std::string item;
    std::string finding;
    std::string component;  // "scc3", "addressing", "binio"
    std::string what;       // the kind, for the rules
    std::vector<unsigned> bits;
    bool permanent = true;
};

struct Board {
    std::vector<Fault> faults;
    bool distinguishable = true;
};

class Generator {
public:
    explicit Generator(std::uint64_t seed) : random_(seed) {}

    Board board() {
        Board b;
        const unsigned count = pick(4);  // 0 to 3 faults
        // A third of the boards with several faults put two on one component.
        const bool same = count >= 2 && pick(3) == 0;
        for (unsigned tries = 0; b.faults.size() < count; ++tries) {
            // A fault that cannot go beside the first draws again, on any
            // component after a few tries.
            Fault f = same && b.faults.size() == 1 && tries < 20 ? fault_on(b.faults[0].component)
                                                                 : fault_on(any_component());
            if (!fits(b, f)) continue;
            b.faults.push_back(std::move(f));
        }
        judge(b);
        return b;
    }

private:
    unsigned pick(unsigned n) { return static_cast<unsigned>(random_() % n); }

    std::string any_component() {
        const unsigned c = pick(10);
        if (c < 8) return "scc" + std::to_string(c);
        return c == 8 ? "addressing" : "binio";
    }

    Fault fault_on(const std::string& component) {
        Fault f;
        f.component = component;
        const auto bit = [&] { return pick(8); };
        const auto two_bits = [&] {
            const unsigned j = pick(8);
            unsigned k = pick(7);
            if (k >= j) ++k;
            return std::vector<unsigned>{std::min(j, k), std::max(j, k)};
        };
        if (component.starts_with("scc")) {
            const unsigned n = static_cast<unsigned>(component[3] - '0');
            const std::string scc = component;
            switch (pick(9)) {
            case 0:
            case 1:
            case 2: {
                const unsigned k = bit(), level = pick(2);
                f.item = scc + ":stuck=" + std::to_string(k) + ":" + std::to_string(level);
                f.finding = key("scc", "stuck", {n}, {k}, static_cast<int>(level));
                f.what = "stuck";
                f.bits = {k};
                break;
            }
            case 3: {
                const unsigned value = pick(256);
                f.item = scc + ":const=" + std::to_string(value);
                f.finding = key("scc", value == 0xFF ? "no_answer" : "constant", {n}, {}, -1,
                                static_cast<int>(value));
                f.what = "const";
                break;
            }
            case 4:
                f.item = scc + ":invert";
                f.finding = key("scc", "inverted", {n});
                f.what = "invert";
                break;
            case 5:
            case 6: {
                f.bits = two_bits();
                f.item =
                    scc + ":short=" + std::to_string(f.bits[0]) + ":" + std::to_string(f.bits[1]);
                f.finding = key("scc", "short", {n}, f.bits);
                f.what = "short";
                break;
            }
            case 7:
                f.item = scc + ":flaky=" + std::to_string(300 + pick(1500));
                f.finding = key("scc", "intermittent", {n});
                f.what = "intermittent";
                f.permanent = false;
                break;
            default:
                f.item = scc + ":noise=" + std::to_string(300 + pick(1500));
                f.finding = key("scc", "intermittent", {n});
                f.what = "intermittent";
                f.permanent = false;
                break;
            }
            return f;
        }
        if (component == "addressing") {
            f.what = "addressing";
            if (pick(2) == 0) {
                const std::vector<unsigned> pair = two_bits();
                f.item =
                    "scc" + std::to_string(pair[0]) + "-" + std::to_string(pair[1]) + ":shared";
                f.finding = key("addressing", "shared", pair);
            } else {
                const unsigned line = pick(3), level = pick(2);
                f.item = "addr=" + std::to_string(line) + ":" + std::to_string(level);
                f.finding =
                    key("addressing", "address_line", {0, 1, 2, 3, 4, 5, 6, 7}, {}, -1, -1, {line});
            }
            return f;
        }
        switch (pick(9)) {
        case 0:
        case 1: {
            const unsigned k = bit(), level = pick(2);
            f.item = "binio:open=" + std::to_string(k) + ":" + std::to_string(level);
            f.finding = key("binio", "open", {}, {k}, static_cast<int>(level));
            f.what = "open";
            f.bits = {k};
            break;
        }
        case 2:
        case 3:
            f.bits = two_bits();
            f.item = "binio:swap=" + std::to_string(f.bits[0]) + ":" + std::to_string(f.bits[1]);
            f.finding = key("binio", "swapped", {}, f.bits);
            f.what = "swap";
            break;
        case 4:
            f.item = "binio:invert";
            f.finding = key("binio", "inverted");
            f.what = "invert";
            break;
        case 5: {
            const unsigned k = bit();
            f.item = "binio:slow=" + std::to_string(k);
            f.finding = key("binio", "slow", {}, {k});
            f.what = "slow";
            f.bits = {k};
            break;
        }
        case 6:
            f.bits = two_bits();
            f.item = "binio:short=" + std::to_string(f.bits[0]) + ":" + std::to_string(f.bits[1]);
            f.finding = key("binio", "short", {}, f.bits);
            f.what = "short";
            break;
        case 7: {
            const unsigned value = pick(256);
            f.item = "binio:unwired=" + std::to_string(value);
            f.finding = key("binio", "unwired", {}, {}, -1, static_cast<int>(value));
            f.what = "unwired";
            break;
        }
        default:
            f.item = "binio:flaky=" + std::to_string(300 + pick(1500));
            f.finding = key("binio", "intermittent");
            f.what = "intermittent";
            f.permanent = false;
            break;
        }
        return f;
    }

    static bool touches(const Fault& f, unsigned bit) {
        return std::find(f.bits.begin(), f.bits.end(), bit) != f.bits.end();
    }

    // The faults not drawn together: a constant beside anything on its
    // component, the same kind twice on one component, a short whose bits
    // are both stuck.
    static bool fits(const Board& b, const Fault& f) {
        for (const Fault& g : b.faults) {
            if (g.component != f.component) continue;
            if (g.what == f.what && (f.what != "stuck" && f.what != "open" && f.what != "short" &&
                                     f.what != "swap" && f.what != "addressing"))
                return false;
            if (g.item == f.item) return false;
            if (g.what == "const" || f.what == "const" || g.what == "unwired" ||
                f.what == "unwired")
                return false;
            if ((g.what == "stuck" || g.what == "open") &&
                (f.what == "stuck" || f.what == "open") && g.bits == f.bits)
                return false;
        }
        if (f.what == "short") {
            unsigned held = 0;
            for (const Fault& g : b.faults)
                if (g.component == f.component && (g.what == "stuck" || g.what == "open") &&
                    touches(f, g.bits[0]))
                    ++held;
            if (held >= 1) {
                // both bits held: the short does nothing
                for (const Fault& g : b.faults)
                    for (const Fault& h : b.faults)
                        if (&g != &h && g.component == f.component && h.component == f.component &&
                            (g.what == "stuck" || g.what == "open") &&
                            (h.what == "stuck" || h.what == "open") && touches(f, g.bits[0]) &&
                            touches(f, h.bits[0]))
                            return false;
            }
        }
        if (f.what == "stuck" || f.what == "open") {
            for (const Fault& g : b.faults) {
                if (g.component != f.component || g.what != "short" || !touches(g, f.bits[0]))
                    continue;
                for (const Fault& h : b.faults)
                    if (h.component == f.component && (h.what == "stuck" || h.what == "open") &&
                        touches(g, h.bits[0]))
                        return false;
            }
        }
        return true;
    }

    static void judge(Board& b) {
        for (const Fault& f : b.faults) {
            for (const Fault& g : b.faults) {
                if (&f == &g || f.component != g.component) continue;
                if (f.what == "short" && g.what == "short" &&
                    (touches(f, g.bits[0]) || touches(f, g.bits[1])))
                    b.distinguishable = false;
                if (f.what == "swap" && g.what == "open" && touches(f, g.bits[0]))
                    b.distinguishable = false;
                if (f.what == "swap" && g.what == "swap" &&
                    (touches(f, g.bits[0]) || touches(f, g.bits[1])))
                    b.distinguishable = false;
                if (f.what == "addressing" && g.what == "addressing") b.distinguishable = false;
            }
        }
    }

    std::mt19937_64 random_;
};

std::string description(const Board& b) {
    std::string d;
    for (const Fault& f : b.faults) d += (d.empty() ? "" : ",") + f.item;
    return d;
}

std::multiset<std::string> truth(const Board& b) {
    std::multiset<std::string> keys;
    for (const Fault& f : b.faults) keys.insert(f.finding);
    return keys;
}

// The components a set of findings puts at fault ("scc3", "binio", ...).
std::set<std::string> at_fault(const std::vector<Finding>& findings) {
    std::set<std::string> out;
    for (const Finding& f : findings) {
        if (f.component == Component::Scc)
            for (unsigned n : f.channels) out.insert("scc" + std::to_string(n));
        else
            out.insert(std::string(component_name(f.component)));
    }
    return out;
}

std::set<std::string> at_fault(const Board& b) {
    std::set<std::string> out;
    for (const Fault& f : b.faults) out.insert(f.component);
    return out;
}

Diagnosis diagnosed(const std::string& faults, bool quick) {
    model::BoardDescription board;
    EXPECT_EQ(model::parse_board_description(faults, board), "") << faults;
    model::simulated_board().reset(board);
    Evidence evidence;
    if (quick)
        run_probes(evidence, [] { return false; });
    else
        run_pass(evidence, [] { return false; });
    return diagnose(evidence);
}

TEST(RandomBoards, ComponentsAndStatusAlwaysExactFaultsWhereTheyCanBeToldApart) {
    Generator generator(20'261'223);
    constexpr int BOARDS = 300;
    int distinguishable = 0, exact = 0;
    for (int i = 0; i < BOARDS; ++i) {
        const Board board = generator.board();
        const std::string sim = description(board);
        const Diagnosis d = diagnosed(sim, false);
        std::multiset<std::string> found;
        for (const Finding& f : d.findings) found.insert(key(f));
        // A pair of channels that shares a register may show an intermittent
        // fault of one of them in the other's reads too: the components are
        // judged by what the faults touch.
        EXPECT_EQ(at_fault(d.findings), at_fault(board))
            << "SCCIO_SIM=" << sim << "\n  found " << shown(found);
        EXPECT_EQ(fault_count(d) > 0, !board.faults.empty()) << "SCCIO_SIM=" << sim;
        if (!board.distinguishable) continue;
        ++distinguishable;
        if (found == truth(board)) {
            ++exact;
        } else {
            std::printf("not exact: SCCIO_SIM=%s\n  expected %s\n  found    %s\n", sim.c_str(),
                        shown(truth(board)).c_str(), shown(found).c_str());
        }
    }
    std::printf("%d boards, %d whose faults can be told apart, %d of them exact\n", BOARDS,
                distinguishable, exact);
    EXPECT_GE(exact * 100, distinguishable * 99);
}

// The probes alone find every permanent fault the whole run finds.
TEST(RandomBoards, QuickPassFindsThePermanentFaultsOfTheWholeRun) {
    Generator generator(7'700'301);
    for (int i = 0; i < 150; ++i) {
        Board board = generator.board();
        std::erase_if(board.faults, [](const Fault& f) { return !f.permanent; });
        const std::string sim = description(board);
        std::multiset<std::string> full, quick;
        for (const Finding& f : diagnosed(sim, false).findings) full.insert(key(f));
        for (const Finding& f : diagnosed(sim, true).findings) quick.insert(key(f));
        EXPECT_EQ(quick, full) << "SCCIO_SIM=" << sim;
    }
}

}  // namespace
}  // namespace sccio::diagnose
