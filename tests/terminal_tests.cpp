// SPDX-License-Identifier: MIT
// sccio-test-sim in a real terminal (tmux, 80x25): what the technician sees,
// the exit status, and the terminal left as it was found.
#include <gtest/gtest.h>

#include <string>

#include "access_counts.h"
#include "report_texts.h"
#include "terminal.h"

namespace sccio::testing {
namespace {

struct ReportCase {
    const char* name;
    const char* faults;
    std::set<int> failing;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class CompleteReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(CompleteReport, ScreenLineByLine) {
    Terminal t({.program = SIM, .sim = GetParam().faults});
    ASSERT_EQ(t.wait_status(), 0);
    const std::vector<std::string> expected = complete_screen(GetParam().failing);
    EXPECT_EQ(t.screen(), expected);
    // The cursor waits at the start of the line below the last line written.
    const int last = GetParam().failing.count(21) ? 23 : 22;
    EXPECT_EQ(t.cursor(), std::make_pair(1, last + 1));
    expect_terminal_as_found(t);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, CompleteReport,
    ::testing::Values(ReportCase{"healthy", "", {}}, ReportCase{"absent", "absent", all_entries()},
                      ReportCase{"unwired", "binio:unwired", {21}},
                      ReportCase{"scc5_answers_0xAA", "scc5:const=0xAA", {14, 19}},
                      ReportCase{"scc6_bit0_stuck_low", "scc6:stuck=0:0", {15, 20}},
                      ReportCase{"scc1_bit1_stuck_low", "scc1:stuck=1:0", {2, 10, 17}},
                      ReportCase{"scc2_3_shared", "scc2-3:shared", {18}},
                      ReportCase{"one_glitch_scc7_data", "scc7:glitch=70000", {16}},
                      ReportCase{"binio_one_wire_open", "binio:open=5:0", {21}},
                      // Exactly 65,536 read-backs wrong (the data check of an
                      // inverted channel, an inverted loopback), which a count
                      // narrowed to 16 bits would take for none; and the most a
                      // check counts, all 130,560 of a pair with both inverted.
                      ReportCase{"scc3_inverted", "scc3:invert", {4, 12, 18}},
                      ReportCase{"binio_inverted", "binio:invert", {21}},
                      ReportCase{
                          "scc4_and_scc5_inverted", "scc4:invert,scc5:invert", {5, 6, 13, 14, 19}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Terminal, StdoutRedirectedAndArgumentsChangeNothing) {
    Terminal t({.program = SIM, .arguments = "--help -x 'a b' 42", .redirections = "> out.txt"});
    ASSERT_EQ(t.wait_status(), 0);
    EXPECT_EQ(t.screen(), complete_screen({}));
    EXPECT_EQ(t.file("out.txt"), "");
    expect_terminal_as_found(t);
}

struct ConditionCase {
    const char* name;
    const char* prefix;  // run before the program, in the same shell line
};

void PrintTo(const ConditionCase& c, std::ostream* os) {
    *os << c.name;
}

class TerminalConditions : public ::testing::TestWithParam<ConditionCase> {};

// Whatever the screen showed is blanked, and the first verdict stands on
// line 2: with the terminal's own clear, with ECMA-48 where $TERM says
// nothing, and with the driver's output processing off.
TEST_P(TerminalConditions, ScreenBlankedAndReportInPlace) {
    Terminal t({.program = "/bin/sh",
                .arguments = "-c " + shell_quote("seq 1 30; sleep 0.2; exec " + SIM),
                .prefix = GetParam().prefix});
    ASSERT_EQ(t.wait_status(), 0);
    EXPECT_EQ(t.screen(), complete_screen({}));
    EXPECT_EQ(t.cursor(), std::make_pair(1, 23));
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalConditions,
    ::testing::Values(ConditionCase{"terminfo_clear", ""},
                      ConditionCase{"term_unset", "env -u TERM"},
                      ConditionCase{"term_unknown", "env TERM=no-such-terminal"},
                      ConditionCase{"term_without_clear", "env TERM=dumb"},
                      ConditionCase{"output_processing_off", "stty -opost -onlcr;"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Terminal, BreakAtStartGivesTheEmptyLineThenCaret) {
    Terminal t({.program = SIM, .sim = "break=0"});
    ASSERT_EQ(t.wait_status(), 255);
    std::vector<std::string> expected{"", "^C"};
    expected.resize(25);
    EXPECT_EQ(t.screen(), expected);
    expect_terminal_as_found(t);
}

struct BreakCase {
    const char* name;
    std::string faults;    // besides the break
    int entry;             // the check running when the key is pressed
    std::uint64_t offset;  // accesses into that check
    std::set<int> failing;
};

void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class BreakDuringCheck : public ::testing::TestWithParam<BreakCase> {};

// The check runs to its end, its verdict line is written, then "^C".
TEST_P(BreakDuringCheck, VerdictsUpToThatCheckThenCaret) {
    const BreakCase& c = GetParam();
    std::string sim = "break=" + std::to_string(accesses_before(c.entry) + c.offset);
    if (!c.faults.empty()) sim = c.faults + "," + sim;
    Terminal t({.program = SIM, .sim = sim});
    ASSERT_EQ(t.wait_status(), 255);
    std::vector<std::string> expected = complete_screen(c.failing);
    expected.resize(static_cast<std::size_t>(c.entry) + 1);
    expected.push_back("^C");
    expected.resize(25);
    EXPECT_EQ(t.screen(), expected);
    expect_terminal_as_found(t);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, BreakDuringCheck,
    ::testing::Values(BreakCase{"first_access", "", 1, 1, {}},
                      BreakCase{"address_scc2_last_access", "", 3, ADDRESS_CHECK_ACCESSES, {}},
                      BreakCase{"data_scc0", "", 9, 1000, {}},
                      BreakCase{"pair_scc2_3", "", 18, 7, {}},
                      BreakCase{"binary_wired", "", 21, 5, {}},
                      // The failure text, then "^C": the hint line is not written.
                      BreakCase{
                          "binary_unwired", "binio:unwired", 21, BINARY_CHECK_ACCESSES, {21}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Terminal, TypedKeysAreNotEchoedAndStillWaitAfterTheRun) {
    Terminal t({.program = SIM, .sim = "delay=1", .read_typeahead = true});
    ASSERT_TRUE(t.wait_for_line(2));
    t.send_keys("a b c Enter");
    ASSERT_EQ(t.wait_status(), 0);
    EXPECT_EQ(t.screen(), complete_screen({}));
    ASSERT_TRUE(t.wait_for_file("typed"));
    EXPECT_EQ(t.file("typed"), "abc");
    expect_terminal_as_found(t);
}

TEST(Terminal, MalformedDescriptionLeavesTheScreenAlone) {
    Terminal t({.program = "/bin/sh",
                .sim = "scc1:stuck=9:0",
                .arguments = "-c " + shell_quote("echo before; exec " + SIM + " 2> err.txt")});
    ASSERT_EQ(t.wait_status(), 2);
    std::vector<std::string> expected{"before"};
    expected.resize(25);
    EXPECT_EQ(t.screen(), expected);
    EXPECT_EQ(t.file("err.txt"),
              "sccio-test-sim: SCCIO_SIM: item \"scc1:stuck=9:0\": bit 9 is out of 0-7\n");
    expect_terminal_as_found(t);
}

}  // namespace
}  // namespace sccio::testing
