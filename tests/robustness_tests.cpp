// Every way a run can end leaves the terminal as it was found, and no
// condition of the process loses a report line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <string>

#include "report_texts.h"
#include "terminal.h"

namespace sccio::testing {
namespace {

const std::string SIM = SCCIO_TEST_SIM_BINARY;

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class EndedBySignal : public ::testing::TestWithParam<SignalCase> {};

// Not the break key: the report just stops, the terminal is given back, and
// the program ends by the same signal.
TEST_P(EndedBySignal, TerminalAsFoundAndTheSignalPassedOn) {
    Terminal t({.program = SIM, .sim = "delay=2"});
    ASSERT_TRUE(t.wait_for_line(3));
    ASSERT_EQ(::kill(t.pid(), GetParam().signal), 0);
    EXPECT_EQ(t.wait_status(), 128 + GetParam().signal);
    EXPECT_EQ(t.file("stty_before"), t.file("stty_after"));
    const std::vector<std::string> screen = t.screen();
    for (const std::string& line : screen) EXPECT_NE(line, "^C");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGHUP", SIGHUP},
                                           SignalCase{"SIGQUIT", SIGQUIT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Robustness, CtrlZThenFgRestoresWhileStoppedAndCompletes) {
    Terminal t({.program = SIM, .sim = "delay=1"});
    ASSERT_TRUE(t.wait_for_line(3));
    t.send_keys("C-z");
    ASSERT_TRUE(t.wait_stopped());
    EXPECT_EQ(t.file("stty_stopped"), t.file("stty_before"));
    t.continue_program();
    ASSERT_EQ(t.wait_status(), 0);
    EXPECT_EQ(t.screen(), complete_screen({}));
    EXPECT_EQ(t.file("stty_before"), t.file("stty_after"));
}

TEST(Robustness, StormOfInterruptsGivesOneCaret) {
    Terminal t({.program = SIM, .sim = "delay=3"});
    ASSERT_TRUE(t.wait_for_line(2));
    const pid_t pid = t.pid();
    for (int i = 0; i < 10'000; ++i) ::kill(pid, SIGINT);
    ASSERT_EQ(t.wait_status(), 255);
    expect_cut_healthy_report(t.screen());
    EXPECT_EQ(t.file("stty_before"), t.file("stty_after"));
}

TEST(Robustness, BreakRestoresTheTerminal) {
    Terminal t({.program = SIM, .sim = "delay=2"});
    ASSERT_TRUE(t.wait_for_line(2));
    t.send_keys("C-c");
    ASSERT_EQ(t.wait_status(), 255);
    expect_cut_healthy_report(t.screen());
    EXPECT_EQ(t.file("stty_before"), t.file("stty_after"));
}

struct StreamCase {
    const char* name;
    const char* redirections;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.redirections;
}

class StandardStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StandardStreams, ChangeNothingOnTheScreenNorInTheStatus) {
    Terminal t({.program = SIM, .redirections = GetParam().redirections});
    ASSERT_EQ(t.wait_status(), 0);
    EXPECT_EQ(t.screen(), complete_screen({}));
    EXPECT_EQ(t.file("stty_before"), t.file("stty_after"));
}

INSTANTIATE_TEST_SUITE_P(Redirections, StandardStreams,
                         ::testing::Values(StreamCase{"stdin_closed", "<&-"},
                                           StreamCase{"stdout_closed", ">&-"},
                                           StreamCase{"stderr_closed", "2>&-"},
                                           StreamCase{"all_closed", "<&- >&- 2>&-"},
                                           StreamCase{"stdin_null", "</dev/null"},
                                           StreamCase{"stdout_null", ">/dev/null"},
                                           StreamCase{"stderr_null", "2>/dev/null"},
                                           StreamCase{"stdin_full", "</dev/full"},
                                           StreamCase{"stdout_full", ">/dev/full"},
                                           StreamCase{"stderr_full", "2>/dev/full"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Robustness, WithoutControllingTerminalTheReportGoesToStderr) {
    const TempFolder dir;
    int status = -1;
    run_command("SCCIO_SIM=binio:unwired setsid -w " + shell_quote(SIM) + " </dev/null >" +
                    dir / "out" + " 2>" + dir / "err",
                &status);
    EXPECT_EQ(status, 0);
    const std::vector<std::string> report = complete_screen({21});
    std::string expected;
    for (std::size_t line = 0; line < 23; ++line) expected += report[line] + "\n";
    EXPECT_EQ(read_file(dir / "err"), expected);
    EXPECT_EQ(read_file(dir / "out"), "");

    run_command("SCCIO_SIM=break=5 setsid -w " + shell_quote(SIM) + " </dev/null 2>" + dir / "err",
                &status);
    EXPECT_EQ(status, 255);
    EXPECT_EQ(read_file(dir / "err"), "\nTest adresove casti SCC0: OK\n^C\n");
}

TEST(Robustness, MemcheckFindsNoErrorInAWholeRun) {
#ifdef SCCIO_TEST_SANITIZED
    GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer";
#endif
    Terminal t(
        {.program = "valgrind",
         .sim = "scc3:stuck=2:1,binio:unwired",
         .arguments = "-q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite "
                      "--log-file=memcheck.txt " +
                      shell_quote(SIM)});
    ASSERT_EQ(t.wait_status(300), 0) << t.file("memcheck.txt");
    EXPECT_EQ(t.screen(), complete_screen({4, 12, 18, 21}));
    EXPECT_EQ(t.file("memcheck.txt"), "");
}

}  // namespace
}  // namespace sccio::testing
