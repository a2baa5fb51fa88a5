// SPDX-License-Identifier: MIT
// sccio-test-sim as a job of an interactive shell: stopped, sent to the
// background and back, killed there, or started there. Every way ends the
// run as the shell expects and leaves the terminal as it was found.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "terminal.h"

namespace sccio::testing {
namespace {

const std::string RUN = "SCCIO_SIM=delay=1 " + shell_quote(SIM);
const std::string AFTER = "s=$?; stty -g > after; echo $s > status";

void expect_status_and_terminal(const Shell& sh, int status) {
    ASSERT_TRUE(sh.wait_for_file("status", 120)) << "the job never ended";
    ASSERT_TRUE(sh.wait_for_file("after", 10));
    EXPECT_EQ(sh.file("status"), std::to_string(status) + "\n");
    EXPECT_FALSE(sh.file("before").empty());
    EXPECT_EQ(sh.file("before"), sh.file("after"));
}

void start_and_stop(const Shell& sh, const std::string& sim = RUN) {
    sh.run("stty -g > before; " + sim);
    ASSERT_TRUE(sh.wait_for_text("Test adresove casti SCC1: OK"));
    sh.send_keys("C-z");
    ASSERT_TRUE(sh.wait_for_text("Stopped"));
}

TEST(JobControl, CtrlZThenBgCompletesInTheBackground) {
    Shell sh;
    start_and_stop(sh);
    sh.run("bg; wait %1; " + AFTER);
    expect_status_and_terminal(sh, 0);
    EXPECT_TRUE(sh.wait_for_text("Test binarnich IN/OUT : OK"));
}

TEST(JobControl, StartedInTheBackgroundCompletes) {
    Shell sh;
    sh.run("stty -g > before; " + RUN + " & wait $!; " + AFTER);
    expect_status_and_terminal(sh, 0);
    EXPECT_TRUE(sh.wait_for_text("Test binarnich IN/OUT : OK"));
}

// Back in the foreground the run's settings are in force again: what is
// typed then is not echoed into the report, and waits for the shell.
TEST(JobControl, CtrlZBgFgThenTypedKeysNeitherShowNorGetLost) {
    Shell sh;
    start_and_stop(sh);
    sh.run("bg");
    sh.run("fg; " + AFTER);
    ASSERT_TRUE(sh.wait_for_text("Test datove casti SCC0: OK", 60));
    sh.run("echo typed-ahead");
    expect_status_and_terminal(sh, 0);
    ASSERT_TRUE(sh.wait_for_text("typed-ahead"));
    const std::vector<std::string> lines = sh.lines();
    std::size_t last_verdict = lines.size(), first_typed = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "Test binarnich IN/OUT : OK") last_verdict = i;
        if (first_typed == lines.size() && lines[i].find("typed-ahead") != std::string::npos)
            first_typed = i;
    }
    ASSERT_LT(last_verdict, lines.size());
    EXPECT_GT(first_typed, last_verdict) << "typed keys showed while the program ran";
}

// Stopped from outside (kill -STOP: the program is not told), then fg: the
// run's settings are put in force again, and typed keys do not show.
TEST(JobControl, ExternalStopThenFgTypedKeysDoNotShow) {
    Shell sh;
    sh.run("stty -g > before; " + RUN + " & echo $! > pid; fg");
    ASSERT_TRUE(sh.wait_for_text("Test adresove casti SCC1: OK"));
    ASSERT_TRUE(sh.wait_for_file("pid"));
    run_command("kill -STOP " + sh.file("pid"));
    ASSERT_TRUE(sh.wait_for_text("Stopped"));
    sh.run("fg; " + AFTER);
    ASSERT_TRUE(sh.wait_for_text("Test datove casti SCC0: OK", 60));
    sh.send_keys("x y z");
    ASSERT_TRUE(sh.wait_for_text("Test datove casti SCC2: OK", 60));
    for (const std::string& line : sh.lines())
        EXPECT_EQ(line.find("x y z"), std::string::npos) << "typed keys echoed while it ran";
    expect_status_and_terminal(sh, 0);
}

const std::string DIAGNOSE = "SCCIO_SIM=delay=0 " + shell_quote(SCCIO_TEST_DIAGNOSE_SIM_BINARY);

// In the background with tostop set, the progress line would stop the job
// ("Stopped (tty output)"): it is not drawn there, and the run completes.
TEST(JobControl, DiagnosisInTheBackgroundDrawsNoProgressAndCompletes) {
    Shell sh;
    sh.run("stty tostop; " + DIAGNOSE + " --repeat 30 >/dev/null & wait $!; echo $? > status");
    ASSERT_TRUE(sh.wait_for_file("status", 120)) << "the job never ended";
    EXPECT_EQ(sh.file("status"), "0\n") << "150: stopped by SIGTTOU";
    for (const std::string& line : sh.lines()) EXPECT_EQ(line.find("pass "), std::string::npos);
}

// A terminal 30 columns wide: the progress line fits in it, so that no
// wrapped part of it is left behind, and it is gone at the end.
TEST(JobControl, ProgressLineFitsANarrowTerminal) {
    Shell sh;
    sh.run("stty cols 30; " + DIAGNOSE + " --repeat 40 >/dev/null; echo $? > status");
    ASSERT_TRUE(sh.wait_for_text(" of 40, ", 60));
    for (const std::string& line : sh.lines()) {
        if (line.starts_with("pass ")) {
            EXPECT_LE(line.size(), 29u) << line;
        }
    }
    ASSERT_TRUE(sh.wait_for_file("status", 120));
    EXPECT_EQ(sh.file("status"), "0\n");
    for (const std::string& line : sh.lines()) EXPECT_EQ(line.find("pass "), std::string::npos);
}

struct KillCase {
    const char* name;
    bool stopped;  // else running in the background
    int signal;
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class KillJob : public ::testing::TestWithParam<KillCase> {};

// The job is a small wrapper and the program: the wrapper outlives the
// signal (its trap is a handler, so the program starts with the signal at
// its default) and records how the program ended; the shell reads the
// settings once it has.
TEST_P(KillJob, EndsByThatSignalTheTerminalAsFound) {
    const KillCase& c = GetParam();
    Shell sh;
    const std::string job = "SCCIO_SIM=delay=2 bash -c " +
                            shell_quote("trap : TERM HUP; \"$0\"; echo $? > status") + " " +
                            shell_quote(SIM);
    const std::string kill =
        "kill -" + std::to_string(c.signal) +
        " %1; while [ ! -e status ]; do sleep 0.1; done; stty -g > a.tmp; mv a.tmp after";
    if (c.stopped) {
        start_and_stop(sh, job);
        sh.run(kill);
    } else {
        sh.run("stty -g > before; " + job + " & sleep 1; " + kill);
    }
    expect_status_and_terminal(sh, 128 + c.signal);
}

INSTANTIATE_TEST_SUITE_P(Jobs, KillJob,
                         ::testing::Values(KillCase{"stopped_TERM", true, SIGTERM},
                                           KillCase{"stopped_HUP", true, SIGHUP},
                                           KillCase{"background_TERM", false, SIGTERM},
                                           KillCase{"background_HUP", false, SIGHUP}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace sccio::testing
