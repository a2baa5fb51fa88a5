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
#include "diagnosis.h"
#include "finding_keys.h"
#include "simulated_board.h"

namespace sccio::diagnose {
namespace {

using testing::key;
using testing::shown;

std::multiset<std::string> diagnosed(const std::string& faults, unsigned passes = 1) {
    model::BoardDescription board;
    EXPECT_EQ(model::parse_board_description(faults, board), "") << faults;
    model::simulated_board().reset(board);
    Evidence evidence;
    for (unsigned p = 0; p < passes; ++p) run_pass(evidence, [] { return false; });
    std::multiset<std::string> keys;
    for (const Finding& f : diagnose(evidence).findings) keys.insert(key(f));
    return keys;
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

TEST(Diagnosis, HealthyBoardListsEveryComponentAsWorking) {
    model::simulated_board().reset({});
    Evidence evidence;
    ASSERT_TRUE(run_pass(evidence, [] { return false; }));
    const Diagnosis d = diagnose(evidence);
    EXPECT_TRUE(d.findings.empty());
    ASSERT_EQ(d.components.size(), 10u);
    for (const ComponentState& c : d.components)
        EXPECT_EQ(c.status, Status::Working) << component_name(c.component) << c.channel;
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
