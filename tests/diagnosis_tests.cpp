// SPDX-License-Identifier: MIT
// The diagnosis on the board model: every fault of the catalogue, on every
// channel, bit, level, wire and address line, gives exactly its finding and
// no other; two faults on different components give both; a healthy board
// gives none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "access_counts.h"
#include "accounting.h"
#include "diagnose/diagnosis.h"
#include "finding_keys.h"
#include "model/simulated_board.h"
#include "model_board.h"
#include "model_run.h"
#include "read_windows.h"
#include "station/record.h"
#include "station/report.h"

namespace sccio::diagnose {

using station::human_report;
using station::run_result;
using station::RunInfo;
namespace {

using testing::key;
using testing::shown;

Evidence evidence_of(const std::string& faults, unsigned passes = 1, bool quick = false) {
    return testing::run_on_model(faults, passes, quick);
}

std::multiset<std::string> keys_of(const Diagnosis& d) {
    std::multiset<std::string> keys;
    for (const Finding& f : d.findings) keys.insert(key(f));
    return keys;
}

std::multiset<std::string> diagnosed(const std::string& faults, unsigned passes = 1) {
    const Evidence evidence = evidence_of(faults, passes);
    const Diagnosis d = diagnose(evidence);
    testing::expect_every_read_accounted(evidence, d, faults);
    return keys_of(d);
}

struct Case {
    std::string faults;
    std::multiset<std::string> expected;
};

std::vector<Case> catalogue() {
    std::vector<Case> cases;
    const auto add = [&](std::string faults, std::multiset<std::string> expected) {
        cases.push_back({std::move(faults), std::move(expected)});
    };
    std::vector<unsigned> every;
    for (unsigned n = 0; n < 8; ++n) every.push_back(n);
    add("", {});
    add("absent", {key("board", "no_board", every)});
    for (unsigned n = 0; n < 8; ++n) {
        const std::string scc = "scc" + std::to_string(n);
        for (unsigned k = 0; k < 8; ++k)
            for (int level = 0; level <= 1; ++level)
                add(scc + ":stuck=" + std::to_string(k) + ":" + std::to_string(level),
                    {key("scc", "stuck", {n}, {k}, level)});
        for (const int b : {0x00, 0x01, 0x3C, 0x55, 0x80, 0xAA, 0xFE, 0xFF})
            add(scc + ":const=" + std::to_string(b),
                {b == 0xFF ? key("scc", "no_answer", {n}, {}, -1, b)
                           : key("scc", "constant", {n}, {}, -1, b)});
        add(scc + ":invert", {key("scc", "inverted", {n})});
        add(scc + ":flaky=1000", {key("scc", "intermittent", {n})});
    }
    unsigned pair = 0;
    for (unsigned j = 0; j < 8; ++j) {
        for (unsigned k = j + 1; k < 8; ++k, ++pair) {
            const std::string bits = std::to_string(j) + ":" + std::to_string(k);
            add("scc" + std::to_string(j) + "-" + std::to_string(k) + ":shared",
                {key("addressing", "shared", {j, k})});
            const unsigned n = pair % 8;
            add("scc" + std::to_string(n) + ":short=" + bits, {key("scc", "short", {n}, {j, k})});
            add("binio:swap=" + bits, {key("binio", "swapped", {}, {j, k})});
            add("binio:short=" + bits, {key("binio", "short", {}, {j, k})});
        }
    }
    for (unsigned line = 0; line < 3; ++line)
        for (int level = 0; level <= 1; ++level)
            add("addr=" + std::to_string(line) + ":" + std::to_string(level),
                {key("addressing", "address_line", every, {}, -1, -1, {line})});
    for (const int b : {0xFF, 0x00, 0x3C})
        add("binio:unwired=" + std::to_string(b), {key("binio", "unwired", {}, {}, -1, b)});
    for (unsigned k = 0; k < 8; ++k) {
        for (int level = 0; level <= 1; ++level)
            add("binio:open=" + std::to_string(k) + ":" + std::to_string(level),
                {key("binio", "open", {}, {k}, level)});
        add("binio:slow=" + std::to_string(k), {key("binio", "slow", {}, {k})});
    }
    add("binio:invert", {key("binio", "inverted")});
    add("binio:flaky=1000", {key("binio", "intermittent")});
    add("binio:flaky=20000", {key("binio", "intermittent")});
    add("scc3:flaky=50000", {key("scc", "intermittent", {3})});
    // Two faults on different components.
    add("scc3:stuck=5:1,binio:open=2:0",
        {key("scc", "stuck", {3}, {5}, 1), key("binio", "open", {}, {2}, 0)});
    add("scc0-4:shared,binio:swap=0:7",
        {key("addressing", "shared", {0, 4}), key("binio", "swapped", {}, {0, 7})});
    add("scc6:const=0x42,scc1:short=0:7",
        {key("scc", "constant", {6}, {}, -1, 0x42), key("scc", "short", {1}, {0, 7})});
    add("addr=2:0,binio:slow=1",
        {key("addressing", "address_line", every, {}, -1, -1, {2}), key("binio", "slow", {}, {1})});
    add("scc2:invert,scc5:flaky=500",
        {key("scc", "inverted", {2}), key("scc", "intermittent", {5})});
    add("scc7:stuck=0:0,scc1-2:shared,binio:invert",
        {key("scc", "stuck", {7}, {0}, 0), key("addressing", "shared", {1, 2}),
         key("binio", "inverted")});
    // Several faults on one component, each named; every read-back that
    // differed accounted for.
    add("scc2-3:shared,scc2:flaky=1000",
        {key("addressing", "shared", {2, 3}), key("scc", "intermittent", {2})});
    add("scc4:invert,scc4:stuck=3:0",
        {key("scc", "inverted", {4}), key("scc", "stuck", {4}, {3}, 0)});
    add("scc1:short=2:5,scc1:stuck=2:1",
        {key("scc", "short", {1}, {2, 5}), key("scc", "stuck", {1}, {2}, 1)});
    add("binio:swap=1:6,binio:slow=1",
        {key("binio", "swapped", {}, {1, 6}), key("binio", "slow", {}, {1})});
    add("binio:invert,binio:open=4:1",
        {key("binio", "inverted"), key("binio", "open", {}, {4}, 1)});
    // A stuck bit at the level 0xAA has: the address check is clean, so a
    // bad read there is the other fault's.
    add("scc5:stuck=1:1,scc5:glitch=10",
        {key("scc", "stuck", {5}, {1}, 1), key("scc", "intermittent", {5})});
    // One bad read in the alias probe (SCC3's 200,450th read of register 13).
    add("scc3:glitch=200450", {key("scc", "intermittent", {3})});
    // One bad read of the binary inputs: the binary check's first, one of
    // its middle, its last; the loopback probe's first.
    for (const char* read : {"1", "1000", "65536", "65537"})
        add(std::string("binio:glitch=") + read, {key("binio", "intermittent")});
    // ... and beside a slow input, in the loopback probe.
    add("binio:slow=3,binio:glitch=70000",
        {key("binio", "slow", {}, {3}), key("binio", "intermittent")});
    // What every equally simple explanation agrees on: a net of shorted
    // bits; the wiring the inputs show.
    add("scc4:short=0:1,scc4:short=1:2", {key("scc", "short", {4}, {0, 1, 2})});
    add("binio:short=2:5,binio:short=7:5", {key("binio", "short", {}, {2, 5, 7})});
    add("binio:swap=1:6,binio:swap=6:2",
        {key("binio", "crossed", {}, {1, 6}), key("binio", "crossed", {}, {2, 1}),
         key("binio", "crossed", {}, {6, 2})});
    add("binio:swap=1:6,binio:open=6:0",
        {key("binio", "crossed", {}, {1, 6}), key("binio", "open", {}, {6}, 0)});
    return cases;
}

TEST(Diagnosis, EveryFaultOfTheCatalogueGivesExactlyItsFinding) {
    const std::vector<Case> cases = catalogue();
    unsigned wrong = 0;
    for (const Case& c : cases) {
        const std::multiset<std::string> found = diagnosed(c.faults);
        if (found == c.expected) continue;
        ++wrong;
        ADD_FAILURE() << "SCCIO_SIM=" << c.faults << "\n  expected " << shown(c.expected)
                      << "\n  found    " << shown(found);
    }
    std::printf("faults tried: %zu, misdiagnosed: %u\n", cases.size(), wrong);
}

// A fault seen only once in a whole pass, and only by a check, still shows
// when the passes are added up, with its rate.
TEST(Diagnosis, RepeatedPassesAddUpAnIntermittentFault) {
    model::BoardDescription board;
    ASSERT_EQ(model::parse_board_description("scc4:flaky=100000", board), "");
    model::simulated_board().reset(board);
    Evidence evidence;
    for (int p = 0; p < 3; ++p) ASSERT_TRUE(run_pass(evidence, [] { return false; }));
    const Diagnosis d = diagnose(evidence);
    ASSERT_EQ(d.findings.size(), 1u);
    const Finding& f = d.findings[0];
    EXPECT_EQ(f.kind, Kind::Intermittent);
    EXPECT_EQ(f.channels, std::vector<unsigned>{4});
    // 3 passes read SCC4's register 13 200,463 times each (the checks, its
    // table, the alias probe): every 100,000th read is bad.
    EXPECT_EQ(f.total, 3 * 200'463u);
    EXPECT_EQ(f.bad, 3 * 200'463u / 100'000);
    EXPECT_EQ(evidence.passes, 3u);
}

// The diagnosis runs each check through a loop of its own that keeps the
// bits: on a faulty board it makes exactly the self-test's accesses, in the
// same order, and counts what the self-test counts; the bits it keeps are
// those that differed.
TEST(Diagnosis, ItsCheckLoopsMakeTheSelfTestsAccessesAndCountAlike) {
    const std::string sim =
        "scc2:stuck=3:1,scc5:noise=900,scc1-6:shared,binio:swap=1:6,"
        "binio:flaky=700,seed=9";
    for (const RunEntry& entry : run_order()) {
        SCOPED_TRACE(std::string(entry.id));
        model::BoardModel& board = testing::board_with(sim);
        board.trace(check_accesses(entry));
        const MismatchCount count = entry.check(entry.port);
        const std::vector<model::Access> self_test = board.traced();
        testing::board_with(sim).trace(check_accesses(entry));
        CheckTally tally;
        tally.by_difference.fill(7);  // cleared by the loop
        tally_routine(entry)(entry.port, tally);
        const std::vector<model::Access>& diagnosis = model::simulated_board().traced();
        ASSERT_EQ(diagnosis.size(), check_accesses(entry));
        ASSERT_EQ(self_test.size(), diagnosis.size());
        for (std::size_t i = 0; i < diagnosis.size(); ++i) {
            ASSERT_EQ(diagnosis[i].port, self_test[i].port) << "access " << i;
            ASSERT_EQ(diagnosis[i].write, self_test[i].write) << "access " << i;
            ASSERT_EQ(diagnosis[i].value, self_test[i].value) << "access " << i;
        }
        EXPECT_EQ(model::simulated_board().accesses(), check_accesses(entry));
        EXPECT_EQ(tally.bad(), count);
        std::uint64_t reads = 0;
        for (const std::uint32_t n : tally.by_difference) reads += n;
        EXPECT_EQ(reads, entry.read_backs);
    }
    // Bit 3 held at 1 on SCC2: its data check's bad reads differ in bit 3 only.
    testing::board_with("scc2:stuck=3:1");
    CheckTally tally;
    tally_data_check(scc_port(2), tally);
    EXPECT_EQ(tally.bad(), 128u * 256u);
    EXPECT_EQ(tally.by_difference[0x08], 128u * 256u);
    const std::array<std::uint32_t, 8> bits = tally.per_bit();
    EXPECT_EQ(bits[3], 128u * 256u);
    EXPECT_EQ(bits[2] + bits[4], 0u);
}

// The bits an intermittent fault flips, counted bit by bit over every
// pass, with whose reads told them: noise (a random bit each time) and
// flaky reads (bit 0) on a channel, on a channel with a fault of its own,
// and on the loopback; from the checks alone (one glitch in a check), the
// probes alone (--quick) and both.
TEST(Diagnosis, IntermittentFaultNamesItsBitsWithCounts) {
    struct Bits {
        const char* sim;
        bool quick;
        unsigned passes;
        BitsFrom from;
        unsigned mask;  // the bits named; 0: every bit, 0x100: some
    };
    for (const Bits& c : std::vector<Bits>{
             {"scc5:noise=500,seed=2", false, 1, BitsFrom::Both, 0},
             {"scc3:noise=300000,seed=1", false, 4, BitsFrom::Checks, 0x100},
             {"scc2:flaky=1000", false, 1, BitsFrom::Both, 0x01},
             {"scc2:flaky=100", true, 1, BitsFrom::Probes, 0x01},
             {"scc6:stuck=3:1,scc6:flaky=2000", false, 1, BitsFrom::Both, 0x01},
             {"scc1:glitch=70000", false, 1, BitsFrom::Checks, 0x01},
             {"binio:flaky=5000", false, 2, BitsFrom::Both, 0x01},
             {"binio:glitch=100", false, 1, BitsFrom::Checks, 0x01},
             {"binio:flaky=300", true, 1, BitsFrom::Probes, 0x01},
             {"binio:noise=3000,seed=4", false, 3, BitsFrom::Both, 0},
         }) {
        SCOPED_TRACE(c.sim);
        const Diagnosis d = diagnose(evidence_of(c.sim, c.passes, c.quick));
        const auto it = std::find_if(d.findings.begin(), d.findings.end(),
                                     [](const Finding& f) { return f.kind == Kind::Intermittent; });
        ASSERT_NE(it, d.findings.end());
        EXPECT_EQ(it->bits_from, c.from);
        std::uint64_t most = 0, named = 0;
        unsigned mask = 0;
        for (unsigned k = 0; k < 8; ++k) {
            if (it->bit_counts[k] != 0) mask |= 1u << k;
            most = std::max(most, it->bit_counts[k]);
            named += it->bit_counts[k];
        }
        // One bit a bad read (noise and flaky flip one each): the counts add
        // up to the bad reads; noise over enough reads names every bit.
        EXPECT_EQ(named, it->bad);
        if (c.mask == 0x100)
            EXPECT_NE(mask, 0u);
        else
            EXPECT_EQ(mask, c.mask != 0 ? c.mask : 0xFFu) << most;
        EXPECT_EQ(it->flipped.value_or(0), mask);
    }
}

// Every read of the inputs that went wrong, in the checks and the probes
// alike, over all the passes.
TEST(Diagnosis, IntermittentLoopbackCountsTheChecksBadReadsToo) {
    const Evidence evidence = evidence_of("binio:flaky=70000", 10);
    const Diagnosis d = diagnose(evidence);
    ASSERT_EQ(d.findings.size(), 1u);
    const std::uint64_t reads = 10 * (testing::BINARY_CHECK_READS + testing::LOOPBACK_READS);
    EXPECT_EQ(d.findings[0].total, reads);
    EXPECT_EQ(d.findings[0].bad, reads / 70'000);
    EXPECT_GT(evidence.check_counts[RUN_ORDER_SIZE - 1], 0u);
}

// Beside a slow input, the binary check's very first read shows what the
// outputs held before the program wrote any, which it cannot know: on the
// slow wire, one read of the run's first binary check may be bad or not. So
// one bad read of that wire there is not seen in the first pass; in every
// later pass the check starts after the loopback probe's last write, and it
// is. A bad read of another wire is told by its bit even there.
TEST(Diagnosis, SlowInputLeavesOnlyTheFirstPassesFirstBinaryReadUnknown) {
    const auto found = [](const std::string& sim, unsigned passes) {
        const Evidence evidence = evidence_of(sim, passes);
        const Diagnosis d = diagnose(evidence);
        testing::expect_every_read_accounted(evidence, d, sim);
        return keys_of(d);
    };
    const std::multiset<std::string> slow{key("binio", "slow", {}, {0})};
    std::multiset<std::string> both = slow;
    both.insert(key("binio", "intermittent"));
    const std::string second_pass = std::to_string(testing::binio_windows(false).per_pass + 1);
    EXPECT_EQ(found("binio:slow=0,binio:glitch=1", 1), slow);
    EXPECT_EQ(found("binio:slow=0,binio:glitch=" + second_pass, 2), both);
    EXPECT_EQ(
        found("binio:slow=3,binio:glitch=1", 1),
        (std::multiset<std::string>{key("binio", "slow", {}, {3}), key("binio", "intermittent")}));
    // Without a slow input the first read is known whatever came before.
    EXPECT_EQ(found("binio:glitch=1", 1), std::multiset<std::string>{key("binio", "intermittent")});
}

// A sweep over every place a single bad read can fall: the first, a middle
// and the last read of each check and probe window of each component, in
// the only pass, in the second of two, and in a quick run. Each is found,
// on its component (a comparison check's on its pair), as one bad read.
struct SweepMode {
    const char* name;
    bool quick;
    unsigned passes;
};

void PrintTo(const SweepMode& m, std::ostream* os) {
    *os << m.name;
}

class SingleBadRead : public ::testing::TestWithParam<SweepMode> {};

TEST_P(SingleBadRead, IsFoundOnItsComponentWhereverItFalls) {
    const SweepMode mode = GetParam();
    unsigned tried = 0, found = 0;
    const auto sweep = [&](const std::string& component, const testing::Windows& w,
                           const std::vector<unsigned>& channels) {
        for (const testing::Window& window : w.windows) {
            for (const std::uint64_t at :
                 {window.first, (window.first + window.last) / 2, window.last}) {
                const std::uint64_t read = (mode.passes - 1) * w.per_pass + at;
                const std::string sim = component + ":glitch=" + std::to_string(read);
                const Evidence evidence = evidence_of(sim, mode.passes, mode.quick);
                const Diagnosis d = diagnose(evidence);
                testing::expect_every_read_accounted(evidence, d, sim);
                const bool pair = window.name == "comparison check";
                const std::vector<unsigned> expected =
                    pair ? std::vector<unsigned>{channels[0] & ~1u, channels[0] | 1u} : channels;
                ++tried;
                // A glitch flips bit 0: the finding names it, counted once,
                // and says whose read it was.
                const bool in_check = window.name.ends_with("check");
                BitCounts bit_0{};
                bit_0[0] = 1;
                const bool right =
                    d.findings.size() == 1 && d.findings[0].kind == Kind::Intermittent &&
                    d.findings[0].channels == expected && d.findings[0].bad == 1 &&
                    d.findings[0].bit_counts == bit_0 &&
                    d.findings[0].bits_from == (in_check ? BitsFrom::Checks : BitsFrom::Probes);
                found += right;
                EXPECT_TRUE(right) << "SCCIO_SIM=" << sim << " (" << window.name << ", "
                                   << mode.name << "): " << testing::shown(keys_of(d));
            }
        }
    };
    for (unsigned n = 0; n < 8; ++n)
        sweep("scc" + std::to_string(n), testing::channel_windows(mode.quick), {n});
    sweep("binio", testing::binio_windows(mode.quick), {});
    std::printf("%s: %u single bad reads, %u found on their component\n", mode.name, tried, found);
}

INSTANTIATE_TEST_SUITE_P(Sweep, SingleBadRead,
                         ::testing::Values(SweepMode{"one_pass", false, 1},
                                           SweepMode{"second_of_two_passes", false, 2},
                                           SweepMode{"quick", true, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

// A run a signal ended, at every place it may end: whatever its checks
// counted is said, as not localised where the probes did not get to it,
// and it never says that no fault was found once a read differed.
TEST(Diagnosis, InterruptedRunSaysWhatItsChecksCounted) {
    static int left = 0;
    for (const char* sim : {"scc2:stuck=1:0,scc4-5:shared,binio:swap=1:6", "scc6:glitch=100"}) {
        for (int stop_after = 1; stop_after <= 30; ++stop_after) {
            testing::board_with(sim);
            Evidence evidence;
            left = stop_after;
            EXPECT_FALSE(run_pass(evidence, [] { return --left <= 0; }));
            const Diagnosis d = diagnose(evidence);
            const std::string where = std::string(sim) + " stopped after " +
                                      std::to_string(stop_after) + " checks and probes";
            testing::expect_every_read_accounted(evidence, d, where);
            RunInfo info;
            info.interrupted = true;
            info.signal = 2;
            EXPECT_EQ(result_name(run_result(info, evidence, d)), "incomplete");
            const std::string report = human_report(info, evidence, d);
            if (evidence.any_read_differed()) {
                EXPECT_EQ(report.find("no fault found"), std::string::npos) << where << report;
            }
            // A check whose component the probes never reached: not localised.
            for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
                const RunEntry& entry = run_order()[i];
                if (evidence.check_counts[i] == 0 || entry.kind == CheckKind::Pair) continue;
                const bool probed =
                    entry.kind == CheckKind::Binary
                        ? std::any_of(evidence.loopback.begin(), evidence.loopback.end(),
                                      [](auto c) { return c != 0; })
                        : stop_after > 21 + static_cast<int>(entry.channel);
                bool said = false;
                for (const Finding& f : d.findings)
                    said = said || (f.kind == Kind::NotLocalised &&
                                    std::count(f.checks.begin(), f.checks.end(), i) != 0);
                EXPECT_EQ(said, !probed) << where << ": " << entry.name;
            }
        }
    }
}

TEST(Diagnosis, HealthyBoardListsEveryComponentAsWorking) {
    model::simulated_board().reset({});
    Evidence evidence;
    ASSERT_TRUE(run_pass(evidence, [] { return false; }));
    const Diagnosis d = diagnose(evidence);
    EXPECT_TRUE(d.findings.empty());
    ASSERT_EQ(d.components.size(), 10u);
    for (const ComponentState& c : d.components)
        EXPECT_EQ(c.status, Status::Working)
            << component_name(c.component) << c.channel.value_or(0);
    for (unsigned j = 0; j < 8; ++j) EXPECT_EQ(d.wiring[j], std::vector<unsigned>{j});
}

// The probes make exactly their accesses, within 5% of the self-test's.
TEST(Diagnosis, ProbesStayWithinFivePercentOfTheSelfTest) {
    model::simulated_board().reset({});
    Evidence evidence;
    ASSERT_TRUE(run_pass(evidence, [] { return false; }));
    EXPECT_EQ(model::simulated_board().accesses(), testing::WHOLE_RUN_ACCESSES + PROBE_ACCESSES);
    EXPECT_EQ(evidence.probe_accesses, PROBE_ACCESSES);
    EXPECT_LE(PROBE_ACCESSES * 20, testing::WHOLE_RUN_ACCESSES);
    EXPECT_EQ(model::simulated_board().violation_count(), 0u);
}

}  // namespace
}  // namespace sccio::diagnose
