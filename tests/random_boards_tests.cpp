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
// - an intermittent fault that no read showed (noise that struck nothing;
//   a bad read that a check counts and whose bits it keeps all the same)
//   is not there to be found: the board is run again without it, and what
//   its component read compared, each check's count and bits;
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
#include "diagnose/diagnosis.h"
#include "finding_keys.h"
#include "model_run.h"
#include "read_windows.h"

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

// Where a drawn fault strikes: an SCC channel, the addressing, the loopback
// or the board as a whole.
struct Place {
    Component component = Component::Board;
    unsigned channel = 0;  // an SCC channel's number
    friend auto operator<=>(const Place&, const Place&) = default;
};

// "scc3", "addressing", "binio", "board".
std::string place_name(const Place& place) {
    if (place.component == Component::Scc) return "scc" + std::to_string(place.channel);
    return std::string(component_name(place.component));
}

// One drawn fault: its SCCIO_SIM item, and what it is, for the rules and
// the truth: the kind of finding of the catalogue it is a fault of.
struct Fault {
    std::string item;
    Place place;
    Kind kind = Kind::WrongBits;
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

class Generator {
public:
    Generator(std::uint64_t seed, const Mode& mode) : random_(seed), mode_(mode) {}

    Board board() {
        Board b;
        b.quick = mode_.quick;
        b.passes = mode_.min_passes + pick(mode_.max_passes - mode_.min_passes + 1);
        // Now and then no board at all.
        if (pick(60) == 0) {
            b.faults.push_back({"absent", {Component::Board, 0}, Kind::NoBoard});
            b.faults.back().finding = key("board", "no_board", {0, 1, 2, 3, 4, 5, 6, 7});
            return b;
        }
        const unsigned count = pick(4);  // 0 to 3 faults
        // A third of the boards with several faults put two on one component.
        const bool same = count >= 2 && pick(3) == 0;
        for (unsigned tries = 0; b.faults.size() < count; ++tries) {
            // A fault that cannot go beside the first draws again, on any
            // component after a few tries.
            Fault f = same && b.faults.size() == 1 && tries < 20 ? fault_on(b.faults[0].place, b)
                                                                 : fault_on(any_component(), b);
            if (!fits(b, f)) continue;
            b.faults.push_back(std::move(f));
        }
        if (std::count_if(b.faults.begin(), b.faults.end(), [](const Fault& f) {
                return f.place.component == Component::Addressing;
            }) >= 2)
            b.distinguishable = false;
        return b;
    }

private:
    unsigned pick(unsigned n) { return static_cast<unsigned>(random_() % n); }
    std::uint64_t pick64(std::uint64_t n) { return random_() % n; }

    Place any_component() {
        const unsigned c = pick(10);
        if (c < 8) return {Component::Scc, c};
        return {c == 8 ? Component::Addressing : Component::Binio, 0};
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

    Fault fault_on(const Place& place, const Board& b) {
        Fault f;
        f.place = place;
        const auto bit = [&] { return pick(8); };
        const auto two_bits = [&] {
            const unsigned j = pick(8);
            unsigned k = pick(7);
            if (k >= j) ++k;
            return std::vector<unsigned>{std::min(j, k), std::max(j, k)};
        };
        if (place.component == Component::Scc) {
            const std::string scc = place_name(place);
            switch (pick(10)) {
            case 0:
            case 1:
            case 2: {
                const unsigned k = bit(), level = pick(2);
                f.item = scc + ":stuck=" + std::to_string(k) + ":" + std::to_string(level);
                f.kind = Kind::Stuck;
                f.bits = {k};
                f.level = static_cast<int>(level);
                break;
            }
            case 3:
                f.value = static_cast<int>(pick(256));
                f.item = scc + ":const=" + std::to_string(f.value);
                f.kind = Kind::Constant;
                break;
            case 4:
                f.item = scc + ":invert";
                f.kind = Kind::Inverted;
                break;
            case 5:
            case 6:
                f.bits = two_bits();
                f.item =
                    scc + ":short=" + std::to_string(f.bits[0]) + ":" + std::to_string(f.bits[1]);
                f.kind = Kind::Short;
                break;
            case 7:
                f.item = scc + ":flaky=" + std::to_string(300 + pick(1500));
                f.kind = Kind::Intermittent;
                f.permanent = false;
                break;
            case 8:
                f.item = scc + ":noise=" + std::to_string(300 + pick(1500));
                f.kind = Kind::Intermittent;
                f.permanent = false;
                break;
            default:
                f.item = scc + ":glitch=" +
                         glitch_at(testing::channel_windows(b.quick), b, f.comparison_window);
                f.kind = Kind::Intermittent;
                f.permanent = false;
                break;
            }
            return f;
        }
        if (place.component == Component::Addressing) {
            if (pick(2) == 0) {
                f.kind = Kind::Shared;
                const std::vector<unsigned> pair = two_bits();
                f.item =
                    "scc" + std::to_string(pair[0]) + "-" + std::to_string(pair[1]) + ":shared";
                f.finding = key("addressing", "shared", pair);
            } else {
                const unsigned line = pick(3), level = pick(2);
                f.kind = Kind::AddressLine;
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
            f.kind = Kind::Open;
            f.bits = {k};
            f.level = static_cast<int>(level);
            break;
        }
        case 2:
        case 3:
            f.bits = two_bits();
            f.item = "binio:swap=" + std::to_string(f.bits[0]) + ":" + std::to_string(f.bits[1]);
            f.kind = Kind::Swapped;
            break;
        case 4:
            f.item = "binio:invert";
            f.kind = Kind::Inverted;
            break;
        case 5:
            f.bits = {bit()};
            f.item = "binio:slow=" + std::to_string(f.bits[0]);
            f.kind = Kind::Slow;
            break;
        case 6:
            f.bits = two_bits();
            f.item = "binio:short=" + std::to_string(f.bits[0]) + ":" + std::to_string(f.bits[1]);
            f.kind = Kind::Short;
            break;
        case 7:
            f.value = static_cast<int>(pick(256));
            f.item = "binio:unwired=" + std::to_string(f.value);
            f.kind = Kind::Unwired;
            break;
        case 8:
            f.item = "binio:flaky=" + std::to_string(300 + pick(1500));
            f.kind = Kind::Intermittent;
            f.permanent = false;
            break;
        case 9:
            f.item = "binio:noise=" + std::to_string(300 + pick(1500));
            f.kind = Kind::Intermittent;
            f.permanent = false;
            break;
        default: {
            f.item = "binio:glitch=" +
                     glitch_at(testing::binio_windows(b.quick), b, f.comparison_window);
            f.kind = Kind::Intermittent;
            f.permanent = false;
            break;
        }
        }
        return f;
    }

    static bool held(const Fault& f) { return f.kind == Kind::Stuck || f.kind == Kind::Open; }

    // The faults not drawn together (see above).
    static bool fits(const Board& b, const Fault& f) {
        for (const Fault& g : b.faults) {
            if (g.item == f.item) return false;
            // A glitch in a comparison check beside an intermittent partner.
            if (f.place.component == Component::Scc && g.place.component == Component::Scc &&
                f.place.channel / 2 == g.place.channel / 2 && f.place != g.place &&
                f.kind == Kind::Intermittent && g.kind == Kind::Intermittent &&
                (f.comparison_window || g.comparison_window))
                return false;
            if (g.place != f.place) continue;
            if (g.kind == f.kind && f.kind != Kind::Stuck && f.kind != Kind::Open &&
                f.kind != Kind::Short && f.kind != Kind::Swapped &&
                f.place.component != Component::Addressing)
                return false;
            if (g.kind == Kind::Constant || f.kind == Kind::Constant || g.kind == Kind::Unwired ||
                f.kind == Kind::Unwired)
                return false;
            if (held(g) && held(f) && g.bits == f.bits) return false;
        }
        // No short whose two bits are both held, however the faults came.
        if (f.kind == Kind::Short || held(f)) {
            std::vector<Fault> all = b.faults;
            all.push_back(f);
            for (const Fault& s : all) {
                if (s.place != f.place || s.kind != Kind::Short) continue;
                unsigned both = 0;
                for (const unsigned k : s.bits)
                    for (const Fault& h : all)
                        if (h.place == f.place && held(h) && h.bits[0] == k) {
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

// The board's SCCIO_SIM, leaving out one fault when given.
std::string description(const Board& b, const Fault* without = nullptr) {
    std::string d;
    for (const Fault& f : b.faults)
        if (&f != without) d += (d.empty() ? "" : ",") + f.item;
    return d;
}

Evidence run(const std::string& faults, const Board& b) {
    return testing::run_on_model(faults, b.passes, b.quick);
}

// What a component read, all of it: its checks' counts and its probes.
bool component_reads_alike(const Evidence& a, const Evidence& b, const Place& place) {
    const auto& order = run_order();
    if (place.component == Component::Binio)
        return a.loopback == b.loopback &&
               a.check_counts[RUN_ORDER_SIZE - 1] == b.check_counts[RUN_ORDER_SIZE - 1] &&
               a.check_bits[RUN_ORDER_SIZE - 1] == b.check_bits[RUN_ORDER_SIZE - 1];
    const unsigned n = place.channel;
    for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
        const RunEntry& e = order[i];
        const bool its = e.kind == CheckKind::Pair ? e.channel / 2 == n / 2
                                                   : e.kind != CheckKind::Binary && e.channel == n;
        if (its && (a.check_counts[i] != b.check_counts[i] || a.check_bits[i] != b.check_bits[i]))
            return false;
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
    std::set<Place> components;
    std::array<int, 8> wiring{};  // the output each input follows; -1: none to be seen
};

// What the board shows: the keys of the findings it must give, and the
// components at fault.
Truth truth(const Board& b, const Evidence& evidence) {
    Truth t;
    std::iota(t.wiring.begin(), t.wiring.end(), 0);
    for (const Fault& f : b.faults) {
        if (f.kind == Kind::NoBoard || f.place.component == Component::Addressing) {
            t.keys.insert(f.finding);
            t.components.insert(f.place);
        }
    }
    if (!b.faults.empty() && b.faults[0].kind == Kind::NoBoard) return t;
    // An intermittent fault shows when its component reads otherwise with
    // it than without it.
    for (const Fault& f : b.faults) {
        if (f.permanent) continue;
        if (component_reads_alike(evidence, run(description(b, &f), b), f.place)) continue;
        t.components.insert(f.place);
        if (f.place.component == Component::Binio) {
            t.keys.insert(key("binio", "intermittent"));
        } else {
            const unsigned n = f.place.channel;
            t.keys.insert(f.comparison_window ? key("scc", "intermittent", {n & ~1u, n | 1u})
                                              : key("scc", "intermittent", {n}));
        }
    }
    for (unsigned n = 0; n < 8; ++n) {
        const Place scc{Component::Scc, n};
        std::vector<const Fault*> shorts;
        for (const Fault& f : b.faults) {
            if (f.place != scc || !f.permanent) continue;
            t.components.insert(scc);
            if (f.kind == Kind::Stuck) t.keys.insert(key("scc", "stuck", {n}, f.bits, f.level));
            if (f.kind == Kind::Inverted) t.keys.insert(key("scc", "inverted", {n}));
            if (f.kind == Kind::Constant)
                t.keys.insert(
                    key("scc", f.value == 0xFF ? "no_answer" : "constant", {n}, {}, -1, f.value));
            if (f.kind == Kind::Short) shorts.push_back(&f);
        }
        for (const auto& net : nets(shorts)) t.keys.insert(key("scc", "short", {n}, net));
    }
    // The loopback: its wiring as the inputs show it, then its other faults.
    std::array<unsigned, 8> wired{};
    std::iota(wired.begin(), wired.end(), 0u);
    std::vector<const Fault*> shorts;
    unsigned open = 0;
    for (const Fault& f : b.faults) {
        if (f.place.component != Component::Binio || !f.permanent) continue;
        t.components.insert(f.place);
        if (f.kind == Kind::Swapped) std::swap(wired[f.bits[0]], wired[f.bits[1]]);
        if (f.kind == Kind::Open) {
            open |= 1u << f.bits[0];
            t.keys.insert(key("binio", "open", {}, f.bits, f.level));
        }
        if (f.kind == Kind::Inverted) t.keys.insert(key("binio", "inverted"));
        if (f.kind == Kind::Slow) t.keys.insert(key("binio", "slow", {}, f.bits));
        if (f.kind == Kind::Unwired) t.keys.insert(key("binio", "unwired", {}, {}, -1, f.value));
        if (f.kind == Kind::Short) shorts.push_back(&f);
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
std::set<Place> components_of(const Finding& f) {
    std::set<Place> out;
    if (f.component == Component::Scc)
        for (unsigned n : f.channels) out.insert({Component::Scc, n});
    else
        out.insert({f.component, 0});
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
        for (const Place& c : t.components) {
            bool named = false;
            for (const Finding& f : d.findings) named = named || components_of(f).contains(c);
            EXPECT_TRUE(named) << "SCCIO_SIM=" << shown_board << ": " << place_name(c)
                               << " not named\n  found " << shown(found);
        }
        for (const Finding& f : d.findings) {
            const std::set<Place> named = components_of(f);
            const bool either = f.kind == Kind::Intermittent && f.seen == Seen::Comparison;
            int right = 0;
            for (const Place& c : named) right += t.components.contains(c);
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
            return f.kind == Kind::Unwired || f.kind == Kind::NoBoard;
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
        exact += found == t.keys;
        EXPECT_EQ(found, t.keys) << "not exact: SCCIO_SIM=" << shown_board << "\n  expected "
                                 << shown(t.keys) << "\n  found    " << shown(found);
    }
    std::printf("%s: %d boards, %d whose faults can be told apart, %d of them exact\n", mode.name,
                mode.boards, distinguishable, exact);
    EXPECT_GT(distinguishable, 0) << "no board whose faults can be told apart";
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
