// SPDX-License-Identifier: MIT
// The diagnosis on boards of several faults, drawn at random from the whole
// catalogue of the model (a glitch at a random read of any check or probe,
// in any pass, included) with a generator and a seed of the test's own, run
// as a station would: one full pass, several, or the probes alone. On every
// board: every read that differed is a finding's, the components at fault
// and the status are right, and every swap or cross named is the wiring the
// inputs show; and the exact faults wherever the reads can tell them apart.
//
// What the board reads, rather than what was drawn, is the truth:
// - shorts that share a bit make one net, named as such;
// - wires are named by the wiring they make (a swap and an open wire on one
//   of its wires: an input crossed to another output; two swaps that share
//   a wire: three inputs crossed);
// - an intermittent fault that no read showed (a bad read on a read that a
//   permanent fault had made wrong already, in a check, which counts it
//   all the same; noise that struck nothing) is not there to be found: the
//   board is run again without it, and what its component read compared;
// - a bad read in a comparison check is the pair's, either channel's.
// What the reads cannot tell apart, and so is judged by the components at
// fault only: two faults of the addressing together (the channels that
// share are named, not which faults made them share).
// Not drawn: faults beside a constant answer or an unwired loopback (the
// constant hides them), a short whose two bits are both stuck (it does
// nothing), the same fault twice, two intermittent faults on one component,
// and a bad read in a comparison check beside an intermittent fault of the
// other channel (whose fault it is then taken to be).
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "accounting.h"
#include "diagnosis.h"
#include "finding_keys.h"
#include "read_windows.h"
#include "simulated_board.h"

namespace sccio::diagnose {
namespace {

using testing::key;
using testing::shown;

// How the board is run.
struct Mode {
    const char* name;
    bool quick;
    unsigned min_passes, max_passes;
    std::uint64_t seed;
    int boards;
};

void PrintTo(const Mode& m, std::ostream* os) {
    *os << m.name;
}

// One drawn fault: its SCCIO_SIM item, and what it is, for the rules and
// the truth.
struct Fault {
    std::string item;
    std::string component;  // "scc3", "addressing", "binio", "board"
    std::string what;       // the kind, for the rules
    std::vector<unsigned> bits;
    int level = -1;
    int value = -1;
    std::string finding;  // the key of what it gives alone, where that is all it gives
    bool permanent = true;
    bool comparison_window = false;  // a glitch in a comparison check
};

struct Board {
    std::vector<Fault> faults;
    unsigned passes = 1;
    bool quick = false;
    bool distinguishable = true;
};

unsigned channel_of(const std::string& component) {
    return static_cast<unsigned>(component[3] - '0');
}

class Generator {
public:
    Generator(std::uint64_t seed, const Mode& mode) : random_(seed), mode_(mode) {}

    Board board() {
        Board b;
        b.quick = mode_.quick;
        b.passes = mode_.min_passes + pick(mode_.max_passes - mode_.min_passes + 1);
        // Now and then no board at all.
        if (pick(60) == 0) {
            b.faults.push_back({"absent", "board", "absent"});
            b.faults.back().finding = key("board", "no_board", {0, 1, 2, 3, 4, 5, 6, 7});
            return b;
        }
        const unsigned count = pick(4);  // 0 to 3 faults
        // A third of the boards with several faults put two on one component.
        const bool same = count >= 2 && pick(3) == 0;
        for (unsigned tries = 0; b.faults.size() < count; ++tries) {
            // A fault that cannot go beside the first draws again, on any
            // component after a few tries.
            Fault f = same && b.faults.size() == 1 && tries < 20
                          ? fault_on(b.faults[0].component, b)
                          : fault_on(any_component(), b);
            if (!fits(b, f)) continue;
            b.faults.push_back(std::move(f));
        }
        for (const Fault& f : b.faults)
            for (const Fault& g : b.faults)
                if (&f != &g && f.what == "addressing" && g.what == "addressing")
                    b.distinguishable = false;
        return b;
    }

private:
    unsigned pick(unsigned n) { return static_cast<unsigned>(random_() % n); }
    std::uint64_t pick64(std::uint64_t n) { return random_() % n; }

    std::string any_component() {
        const unsigned c = pick(10);
        if (c < 8) return "scc" + std::to_string(c);
        return c == 8 ? "addressing" : "binio";
    }

    // A read of the component's, at random in one of its windows of a pass.
    std::string glitch_at(const testing::Windows& w, const Board& b, bool& comparison) {
        const testing::Window& window = w.windows[pick(static_cast<unsigned>(w.windows.size()))];
        const std::uint64_t pass = pick(b.passes);
        const std::uint64_t read =
            pass * w.per_pass + window.first + pick64(window.last - window.first + 1);
        comparison = window.name == "comparison check";
        return std::to_string(read);
    }

    Fault fault_on(const std::string& component, const Board& b) {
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
            const std::string scc = component;
            switch (pick(10)) {
            case 0:
            case 1:
            case 2: {
                const unsigned k = bit(), level = pick(2);
                f.item = scc + ":stuck=" + std::to_string(k) + ":" + std::to_string(level);
                f.what = "stuck";
                f.bits = {k};
                f.level = static_cast<int>(level);
                break;
            }
            case 3:
                f.value = static_cast<int>(pick(256));
                f.item = scc + ":const=" + std::to_string(f.value);
                f.what = "const";
                break;
            case 4:
                f.item = scc + ":invert";
                f.what = "invert";
                break;
            case 5:
            case 6:
                f.bits = two_bits();
                f.item =
                    scc + ":short=" + std::to_string(f.bits[0]) + ":" + std::to_string(f.bits[1]);
                f.what = "short";
                break;
            case 7:
                f.item = scc + ":flaky=" + std::to_string(300 + pick(1500));
                f.what = "intermittent";
                f.permanent = false;
                break;
            case 8:
                f.item = scc + ":noise=" + std::to_string(300 + pick(1500));
                f.what = "intermittent";
                f.permanent = false;
                break;
            default:
                f.item = scc + ":glitch=" +
                         glitch_at(testing::channel_windows(b.quick), b, f.comparison_window);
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
        switch (pick(11)) {
        case 0:
        case 1: {
            const unsigned k = bit(), level = pick(2);
            f.item = "binio:open=" + std::to_string(k) + ":" + std::to_string(level);
            f.what = "open";
            f.bits = {k};
            f.level = static_cast<int>(level);
            break;
        }
        case 2:
        case 3:
            f.bits = two_bits();
            f.item = "binio:swap=" + std::to_string(f.bits[0]) + ":" + std::to_string(f.bits[1]);
            f.what = "swap";
            break;
        case 4:
            f.item = "binio:invert";
            f.what = "invert";
            break;
        case 5:
            f.bits = {bit()};
            f.item = "binio:slow=" + std::to_string(f.bits[0]);
            f.what = "slow";
            break;
        case 6:
            f.bits = two_bits();
            f.item = "binio:short=" + std::to_string(f.bits[0]) + ":" + std::to_string(f.bits[1]);
            f.what = "short";
            break;
        case 7:
            f.value = static_cast<int>(pick(256));
            f.item = "binio:unwired=" + std::to_string(f.value);
            f.what = "unwired";
            break;
        case 8:
            f.item = "binio:flaky=" + std::to_string(300 + pick(1500));
            f.what = "intermittent";
            f.permanent = false;
            break;
        case 9:
            f.item = "binio:noise=" + std::to_string(300 + pick(1500));
            f.what = "intermittent";
            f.permanent = false;
            break;
        default: {
            bool comparison = false;
            f.item = "binio:glitch=" + glitch_at(testing::binio_windows(b.quick), b, comparison);
            f.what = "intermittent";
            f.permanent = false;
            break;
        }
        }
        return f;
    }

    static bool touches(const Fault& f, unsigned bit) {
        return std::find(f.bits.begin(), f.bits.end(), bit) != f.bits.end();
    }

    static bool held(const Fault& f) { return f.what == "stuck" || f.what == "open"; }

    // The faults not drawn together (see above).
    static bool fits(const Board& b, const Fault& f) {
        for (const Fault& g : b.faults) {
            if (g.item == f.item) return false;
            // A glitch in a comparison check beside an intermittent partner.
            if (f.component.starts_with("scc") && g.component.starts_with("scc") &&
                channel_of(f.component) / 2 == channel_of(g.component) / 2 &&
                f.component != g.component && f.what == "intermittent" &&
                g.what == "intermittent" && (f.comparison_window || g.comparison_window))
                return false;
            if (g.component != f.component) continue;
            if (g.what == f.what && (f.what != "stuck" && f.what != "open" && f.what != "short" &&
                                     f.what != "swap" && f.what != "addressing"))
                return false;
            if (g.what == "const" || f.what == "const" || g.what == "unwired" ||
                f.what == "unwired")
                return false;
            if (held(g) && held(f) && g.bits == f.bits) return false;
        }
        // No short whose two bits are both held, however the faults came.
        if (f.what == "short" || held(f)) {
            std::vector<Fault> all = b.faults;
            all.push_back(f);
            for (const Fault& s : all) {
                if (s.component != f.component || s.what != "short") continue;
                unsigned both = 0;
                for (const unsigned k : s.bits)
                    for (const Fault& h : all)
                        if (h.component == f.component && held(h) && h.bits[0] == k) {
                            ++both;
                            break;
                        }
                if (both == 2) return false;
            }
        }
        return true;
    }

    std::mt19937_64 random_;
    Mode mode_;
};

std::string description(const Board& b) {
    std::string d;
    for (const Fault& f : b.faults) d += (d.empty() ? "" : ",") + f.item;
    return d;
}

std::string description_without(const Board& b, const Fault& without) {
    std::string d;
    for (const Fault& f : b.faults)
        if (&f != &without) d += (d.empty() ? "" : ",") + f.item;
    return d;
}

Evidence run(const std::string& faults, const Board& b) {
    model::BoardDescription board;
    EXPECT_EQ(model::parse_board_description(faults, board), "") << faults;
    model::simulated_board().reset(board);
    Evidence evidence;
    for (unsigned p = 0; p < b.passes; ++p) {
        if (b.quick)
            run_quick_pass(evidence, [] { return false; });
        else
            run_pass(evidence, [] { return false; });
    }
    return evidence;
}

// What a component read, all of it: its checks' counts and its probes.
bool component_reads_alike(const Evidence& a, const Evidence& b, const std::string& component) {
    const auto& order = run_order();
    if (component == "binio")
        return a.loopback == b.loopback &&
               a.check_counts[RUN_ORDER_SIZE - 1] == b.check_counts[RUN_ORDER_SIZE - 1];
    const unsigned n = channel_of(component);
    for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
        const RunEntry& e = order[i];
        const bool its = e.kind == CheckKind::Pair ? e.channel / 2 == n / 2
                                                   : e.kind != CheckKind::Binary && e.channel == n;
        if (its && a.check_counts[i] != b.check_counts[i]) return false;
    }
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned r = 0; r < 256; ++r)
            if (a.seen(n, v, r) != b.seen(n, v, r)) return false;
    for (unsigned set = 0; set < ALIAS_VALUE_SETS; ++set)
        for (const bool descending : {false, true})
            for (unsigned r = 0; r < 256; ++r)
                if (a.aliased(set, descending, n, r) != b.aliased(set, descending, n, r))
                    return false;
    return true;
}

// The nets that shorts on one component make, as sorted bit lists.
std::vector<std::vector<unsigned>> nets(const std::vector<const Fault*>& shorts) {
    std::array<unsigned, 8> root{};
    std::iota(root.begin(), root.end(), 0u);
    const auto find = [&](unsigned k) {
        while (root[k] != k) k = root[k];
        return k;
    };
    for (const Fault* s : shorts) root[find(s->bits[0])] = find(s->bits[1]);
    std::vector<std::vector<unsigned>> out;
    for (unsigned k = 0; k < 8; ++k) {
        std::vector<unsigned> net;
        for (unsigned j = 0; j < 8; ++j)
            if (find(j) == k) net.push_back(j);
        if (net.size() >= 2) out.push_back(net);
    }
    return out;
}

struct Truth {
    std::multiset<std::string> keys;
    std::set<std::string> components;
    std::array<int, 8> wiring{};  // the output each input follows; -1: none to be seen
};

// What the board shows: the keys of the findings it must give, and the
// components at fault.
Truth truth(const Board& b, const Evidence& evidence) {
    Truth t;
    std::iota(t.wiring.begin(), t.wiring.end(), 0);
    for (const Fault& f : b.faults) {
        if (f.what == "absent" || f.what == "addressing") {
            t.keys.insert(f.finding);
            t.components.insert(f.component);
        }
    }
    if (!b.faults.empty() && b.faults[0].what == "absent") return t;
    // An intermittent fault shows when its component reads otherwise with
    // it than without it.
    for (const Fault& f : b.faults) {
        if (f.permanent) continue;
        if (component_reads_alike(evidence, run(description_without(b, f), b), f.component))
            continue;
        t.components.insert(f.component);
        if (f.component == "binio") {
            t.keys.insert(key("binio", "intermittent"));
        } else {
            const unsigned n = channel_of(f.component);
            t.keys.insert(f.comparison_window ? key("scc", "intermittent", {n & ~1u, n | 1u})
                                              : key("scc", "intermittent", {n}));
        }
    }
    for (unsigned n = 0; n < 8; ++n) {
        const std::string scc = "scc" + std::to_string(n);
        std::vector<const Fault*> shorts;
        for (const Fault& f : b.faults) {
            if (f.component != scc || !f.permanent) continue;
            t.components.insert(scc);
            if (f.what == "stuck") t.keys.insert(key("scc", "stuck", {n}, f.bits, f.level));
            if (f.what == "invert") t.keys.insert(key("scc", "inverted", {n}));
            if (f.what == "const")
                t.keys.insert(
                    key("scc", f.value == 0xFF ? "no_answer" : "constant", {n}, {}, -1, f.value));
            if (f.what == "short") shorts.push_back(&f);
        }
        for (const auto& net : nets(shorts)) t.keys.insert(key("scc", "short", {n}, net));
    }
    // The loopback: its wiring as the inputs show it, then its other faults.
    std::array<unsigned, 8> wired{};
    std::iota(wired.begin(), wired.end(), 0u);
    std::vector<const Fault*> shorts;
    unsigned open = 0;
    for (const Fault& f : b.faults) {
        if (f.component != "binio" || !f.permanent) continue;
        t.components.insert("binio");
        if (f.what == "swap") std::swap(wired[f.bits[0]], wired[f.bits[1]]);
        if (f.what == "open") {
            open |= 1u << f.bits[0];
            t.keys.insert(key("binio", "open", {}, f.bits, f.level));
        }
        if (f.what == "invert") t.keys.insert(key("binio", "inverted"));
        if (f.what == "slow") t.keys.insert(key("binio", "slow", {}, f.bits));
        if (f.what == "unwired") t.keys.insert(key("binio", "unwired", {}, {}, -1, f.value));
        if (f.what == "short") shorts.push_back(&f);
    }
    const auto netted = nets(shorts);
    const auto in_net = [&](unsigned k) {
        for (const auto& net : netted)
            if (std::find(net.begin(), net.end(), k) != net.end()) return true;
        return false;
    };
    for (const auto& net : netted) t.keys.insert(key("binio", "short", {}, net));
    std::array<unsigned, 8> follows = wired;
    for (unsigned k = 0; k < 8; ++k) {
        if (((open >> k) & 1u) != 0 && !in_net(k)) follows[k] = k;
        t.wiring[k] = ((open >> k) & 1u) != 0 ? -1 : static_cast<int>(wired[k]);
    }
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned j = follows[k];
        if (j == k) continue;
        if (follows[j] == k) {
            if (k < j) t.keys.insert(key("binio", "swapped", {}, {k, j}));
        } else {
            t.keys.insert(key("binio", "crossed", {}, {k, j}));
        }
    }
    return t;
}

// Each finding's components; a comparison check's finding is either
// channel's.
std::set<std::string> components_of(const Finding& f) {
    std::set<std::string> out;
    if (f.component == Component::Scc)
        for (unsigned n : f.channels) out.insert("scc" + std::to_string(n));
    else
        out.insert(std::string(component_name(f.component)));
    return out;
}

class RandomBoards : public ::testing::TestWithParam<Mode> {};

TEST_P(RandomBoards, EveryReadAccountedComponentsStatusAndWiringAlwaysExactWhereTold) {
    const Mode mode = GetParam();
    Generator generator(mode.seed, mode);
    int distinguishable = 0, exact = 0;
    for (int i = 0; i < mode.boards; ++i) {
        const Board board = generator.board();
        const std::string sim = description(board);
        const Evidence evidence = run(sim, board);
        const Diagnosis d = diagnose(evidence);
        const Truth t = truth(board, evidence);
        const std::string shown_board = sim + " (" + std::to_string(board.passes) +
                                        (board.quick ? " quick" : " full") + " passes)";
        testing::expect_every_read_accounted(evidence, d, shown_board);
        std::multiset<std::string> found;
        for (const Finding& f : d.findings) found.insert(key(f));
        // The components: each at fault named, and each named at fault.
        for (const std::string& c : t.components) {
            bool named = false;
            for (const Finding& f : d.findings) named = named || components_of(f).contains(c);
            EXPECT_TRUE(named) << "SCCIO_SIM=" << shown_board << ": " << c << " not named\n  found "
                               << shown(found);
        }
        for (const Finding& f : d.findings) {
            const std::set<std::string> named = components_of(f);
            const bool either = f.kind == Kind::Intermittent && f.seen == Seen::Comparison;
            int right = 0;
            for (const std::string& c : named) right += t.components.contains(c);
            EXPECT_TRUE(either ? right >= 1 : right == static_cast<int>(named.size()))
                << "SCCIO_SIM=" << shown_board << ": " << key(f) << " names a sound component";
        }
        EXPECT_EQ(fault_count(d) > 0, !t.components.empty()) << "SCCIO_SIM=" << shown_board;
        // Every swap and cross named is what the wiring map says, and the
        // map is the board's, wherever the loopback's faults are known.
        bool loop_known = true;
        for (const Finding& f : d.findings)
            loop_known = loop_known && !(f.component == Component::Binio &&
                                         (f.kind == Kind::Ambiguous || f.kind == Kind::WrongBits));
        for (const Finding& f : d.findings) {
            const auto reaches = [&](unsigned output, unsigned input) {
                const auto& inputs = d.wiring[output];
                return std::find(inputs.begin(), inputs.end(), input) != inputs.end();
            };
            if (f.kind == Kind::Swapped) {
                EXPECT_TRUE(reaches(f.wires[0], f.wires[1]) && reaches(f.wires[1], f.wires[0]))
                    << "SCCIO_SIM=" << shown_board << ": " << key(f) << " against the map";
            }
            if (f.kind == Kind::Crossed) {
                EXPECT_TRUE(reaches(f.wires[1], f.wires[0]))
                    << "SCCIO_SIM=" << shown_board << ": " << key(f) << " against the map";
            }
        }
        const bool loop_wired = std::none_of(board.faults.begin(), board.faults.end(), [](auto& f) {
            return f.what == "unwired" || f.what == "absent";
        });
        if (loop_known && loop_wired)
            for (unsigned k = 0; k < 8; ++k)
                if (t.wiring[k] >= 0) {
                    const auto& inputs = d.wiring[static_cast<unsigned>(t.wiring[k])];
                    EXPECT_NE(std::find(inputs.begin(), inputs.end(), k), inputs.end())
                        << "SCCIO_SIM=" << shown_board << ": input " << k << " follows output "
                        << t.wiring[k] << ", not in the map";
                }
        if (!board.distinguishable) continue;
        ++distinguishable;
        if (found == t.keys) {
            ++exact;
        } else {
            std::printf("not exact: SCCIO_SIM=%s\n  expected %s\n  found    %s\n",
                        shown_board.c_str(), shown(t.keys).c_str(), shown(found).c_str());
        }
    }
    std::printf("%s: %d boards, %d whose faults can be told apart, %d of them exact\n", mode.name,
                mode.boards, distinguishable, exact);
    EXPECT_GE(exact * 100, distinguishable * 99);
}

INSTANTIATE_TEST_SUITE_P(Runs, RandomBoards,
                         ::testing::Values(Mode{"one_full_pass", false, 1, 1, 20'261'223, 300},
                                           Mode{"several_full_passes", false, 2, 3, 4'410'017, 100},
                                           Mode{"quick_passes", true, 1, 3, 913'337, 400}),
                         [](const auto& test) { return std::string(test.param.name); });

// The probes alone find every permanent fault the whole run finds.
TEST(RandomBoardsQuick, QuickPassFindsThePermanentFaultsOfTheWholeRun) {
    const Mode full{"full", false, 1, 1, 7'700'301, 150};
    Generator generator(full.seed, full);
    for (int i = 0; i < full.boards; ++i) {
        Board board = generator.board();
        std::erase_if(board.faults, [](const Fault& f) { return !f.permanent; });
        const std::string sim = description(board);
        std::multiset<std::string> whole, quick;
        for (const Finding& f : diagnose(run(sim, board)).findings) whole.insert(key(f));
        board.quick = true;
        for (const Finding& f : diagnose(run(sim, board)).findings) quick.insert(key(f));
        EXPECT_EQ(quick, whole) << "SCCIO_SIM=" << sim;
    }
}

}  // namespace
}  // namespace sccio::diagnose
