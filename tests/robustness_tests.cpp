// SPDX-License-Identifier: MIT
// Every way a run can end leaves the terminal as it was found, and no
// condition of the process loses a report line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "report_texts.h"
#include "terminal.h"

namespace sccio::testing {
namespace {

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
    Terminal t({.program = SIM, .sim = "delay=2", .prefix = "ulimit -c 0;"});
    ASSERT_TRUE(t.wait_for_line(3));
    ASSERT_EQ(::kill(t.pid(), GetParam().signal), 0);
    EXPECT_EQ(t.wait_status(), 128 + GetParam().signal);
    expect_terminal_as_found(t);
    const std::vector<std::string> screen = t.screen();
    for (const std::string& line : screen) EXPECT_NE(line, "^C");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGHUP", SIGHUP},
                                           SignalCase{"SIGQUIT", SIGQUIT},
                                           SignalCase{"SIGSEGV", SIGSEGV},
                                           SignalCase{"SIGABRT", SIGABRT}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Robustness, CtrlZThenFgRestoresWhileStoppedAndCompletes) {
    Terminal t({.program = SIM, .sim = "delay=1"});
    ASSERT_TRUE(t.wait_for_line(3));
    t.send_keys("C-z");
    ASSERT_TRUE(t.wait_stopped());
    EXPECT_EQ(t.file("stty_stopped"), t.file("stty_before"));
    t.continue_program();
    ASSERT_EQ(t.wait_status(), 0);
    EXPECT_EQ(t.screen(), complete_screen({}));
    expect_terminal_as_found(t);
}

struct PressCase {
    const char* name;
    const char* keys;  // typed at the terminal
    int signals;       // or that many SIGINTs sent at once
};

void PrintTo(const PressCase& c, std::ostream* os) {
    *os << c.name;
}

class BreakPresses : public ::testing::TestWithParam<PressCase> {};

// However many presses come before the next line, one "^C" ends the run,
// below at least the verdict seen before them.
TEST_P(BreakPresses, OneCaretTheTerminalAsFound) {
    Terminal t({.program = SIM, .sim = "delay=2"});
    ASSERT_TRUE(t.wait_for_line(2));
    if (*GetParam().keys) t.send_keys(GetParam().keys);
    const pid_t pid = t.pid();
    for (int i = 0; i < GetParam().signals; ++i) ::kill(pid, SIGINT);
    ASSERT_EQ(t.wait_status(), 255);
    EXPECT_GE(expect_cut_healthy_report(t.screen()), 2u);
    expect_terminal_as_found(t);
}

INSTANTIATE_TEST_SUITE_P(Presses, BreakPresses,
                         ::testing::Values(PressCase{"one_press", "C-c", 0},
                                           PressCase{"three_presses", "C-c C-c C-c", 0},
                                           PressCase{"ten_thousand_signals", "", 10'000}),
                         [](const auto& test) { return std::string(test.param.name); });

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
    expect_terminal_as_found(t);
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
                         [](const auto& test) { return std::string(test.param.name); });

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

// No terminal, and stderr a pipe nobody reads any more: the report has
// nowhere to go, but the run completes all the same.
TEST(Robustness, WithoutTerminalAndWithStderrReaderGoneTheRunCompletes) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* argv[] = {const_cast<char*>(SIM.c_str()), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, SIM.c_str(), &actions, &attributes, argv, envp), 0);
    ::close(pipe_fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// One whole run on a terminal of its own. The run is timed from the point
// the program itself marks: its first write to the terminal, the blanking,
// which comes once its handlers are in place. SIGINT is sent `after` that
// mark (none when negative).
struct PtyRun {
    int status = -1;                  // the raw wait status
    std::chrono::nanoseconds took{};  // from the mark to the end
    bool marked = false;              // the program wrote before it ended
    bool landed = false;              // SIGINT was sent while the program still ran
};

PtyRun run_on_pty(std::chrono::nanoseconds after) {
    PtyRun run;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::unsetenv("SCCIO_SIM");
        ::execl(SIM.c_str(), SIM.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return run;
    // Whatever the program writes is read, so that it never waits on a full
    // terminal; the terminal reads as ended once the program has gone.
    char buffer[4096];
    run.marked = ::read(master, buffer, sizeof buffer) > 0;
    const auto mark = std::chrono::steady_clock::now();
    if (run.marked && after.count() >= 0) {
        const auto at = mark + after;
        while (std::chrono::steady_clock::now() < at) {
        }
        siginfo_t ended{};
        run.landed =
            ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == 0;
        ::kill(pid, SIGINT);
    }
    while (::read(master, buffer, sizeof buffer) > 0) {
    }
    ::waitpid(pid, &run.status, 0);
    run.took = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - mark);
    ::close(master);
    return run;
}

// A Ctrl+C at the very end of a run: with or without its "^C", the run ends
// with 0 or 255, never by the signal itself. The interrupts are aimed from
// the program's own mark, so that a program that starts late under load
// still gets them at its end, not in the dynamic loader's first
// milliseconds (where the signal's default action ends any program, as the
// manual page says).
TEST(Robustness, InterruptAtTheLastInstantGivesZeroOr255) {
    constexpr int WORKERS = 4;
    constexpr int SENDS = 1'500;
    // How long a run takes here from its mark, with as many side by side.
    std::vector<std::chrono::nanoseconds> took(WORKERS * 2);
    {
        std::vector<std::thread> threads;
        for (int w = 0; w < WORKERS; ++w)
            threads.emplace_back([&, w] {
                for (int i = 0; i < 2; ++i)
                    took[static_cast<std::size_t>(w * 2 + i)] =
                        run_on_pty(std::chrono::nanoseconds(-1)).took;
            });
        for (std::thread& t : threads) t.join();
    }
    std::sort(took.begin(), took.end());
    // Followed as the machine's load changes: each run's own length moves it.
    double run_ns = static_cast<double>(took[took.size() / 2].count());
    const double first_run_ns = run_ns;

    // The sends spread over the last 10% of a run, and a little beyond.
    std::atomic<int> next{0};
    std::mutex lock;
    std::map<std::string, int> outcomes;
    int unmarked = 0, landed = 0;
    std::vector<std::thread> threads;
    for (int w = 0; w < WORKERS; ++w)
        threads.emplace_back([&] {
            for (int i = next++; i < SENDS; i = next++) {
                double at = 0;
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    at = run_ns * (0.90 + 0.12 * i / SENDS);
                }
                const PtyRun run = run_on_pty(std::chrono::nanoseconds(static_cast<long long>(at)));
                const std::lock_guard<std::mutex> hold(lock);
                if (!run.marked) {
                    ++unmarked;  // never sent: the program wrote nothing
                    continue;
                }
                landed += run.landed;
                run_ns = 0.9 * run_ns + 0.1 * static_cast<double>(run.took.count());
                ++outcomes[WIFEXITED(run.status)
                               ? "status " + std::to_string(WEXITSTATUS(run.status))
                               : "signal " + std::to_string(WTERMSIG(run.status))];
            }
        });
    for (std::thread& t : threads) t.join();
    std::string tally;
    for (const auto& [outcome, count] : outcomes)
        tally += outcome + ": " + std::to_string(count) + "; ";
    std::printf(
        "a run takes %.1f ms from its first write (%.1f ms at the end); %d interrupts "
        "near its end, %d of them while it still ran: %sruns that wrote nothing: %d\n",
        first_run_ns / 1e6, run_ns / 1e6, SENDS, landed, tally.c_str(), unmarked);
    EXPECT_EQ(unmarked, 0);
    // Not a test of nothing: interrupts landed inside runs, and the break
    // key ended some of them.
    EXPECT_GT(landed, 0) << tally;
    EXPECT_GT(outcomes["status 255"], 0) << tally;
    for (const auto& [outcome, count] : outcomes)
        EXPECT_TRUE(outcome == "status 0" || outcome == "status 255") << tally;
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
