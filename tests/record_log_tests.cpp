// SPDX-License-Identifier: MIT
// sccio-diagnose-sim as a test station runs it: one whole record for every
// run however it ends, a log that only ever holds whole lines, and the
// report in the technician's language.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json_lines.h"
#include "terminal.h"

namespace sccio::testing {
namespace {

const std::string DIAGNOSE = SCCIO_TEST_DIAGNOSE_SIM_BINARY;

bool is_record(const std::string& line) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    return !record.is_discarded() && record.contains("run_id");
}

// A disk that fills up (a file size limit stands in for it, whose SIGXFSZ
// the program takes as a failed write): the failed record leaves nothing
// behind, and the next one goes in whole.
TEST(RecordLog, FullDiskLeavesOnlyWholeLines) {
    const TempFolder dir;
    ASSERT_EQ(run_in(dir, "$P --log log.jsonl >/dev/null").status, 0);
    const std::string before = read_file(dir / "log.jsonl");
    ASSERT_EQ(lines_of(before).size(), 1u);
    // Room for half a record more (bash counts the limit in KiB).
    const std::size_t limit_blocks = (before.size() + before.size() / 2) / 1024;
    Outcome run = run_in(dir, "ulimit -f " + std::to_string(limit_blocks) +
                                  "; SCCIO_SIM=scc1:invert $P --log log.jsonl");
    EXPECT_EQ(run.status, 4) << "not killed by SIGXFSZ (153)";
    EXPECT_NE(run.err.find("File too large; the record was not kept\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("; the record was not kept\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Result: 1 fault found"), std::string::npos) << "the verdict still";
    EXPECT_TRUE(read_file(dir / "log.jsonl") == before) << "the log is as it was";
    ASSERT_EQ(run_in(dir, "$P --log log.jsonl >/dev/null").status, 0);
    const auto lines = lines_of(read_file(dir / "log.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) EXPECT_TRUE(is_record(line)) << line;
}

// A last line without its newline: the remnant of a writer killed in the
// middle of its record is cut off, and the record that follows says how
// much was; a whole record gets its newline.
TEST(RecordLog, TornLastLineIsCutAndAWholeOneEnded) {
    const TempFolder dir;
    ASSERT_EQ(run_in(dir, "$P --log log.jsonl >/dev/null").status, 0);
    const std::string first = read_file(dir / "log.jsonl");
    ASSERT_TRUE(first.starts_with(R"({"schema":2,"run_id":")"))
        << "RECORD_HEAD: how the writer knows its own";
    run_command("printf '{\"schema\":2,\"run_id\":\"torn' >> " + shell_quote(dir / "log.jsonl"));
    Outcome run = run_in(dir, "$P --json --log log.jsonl");
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = lines_of(read_file(dir / "log.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0] + "\n", first);
    ASSERT_TRUE(is_record(lines[1]));
    const auto record = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(record["log_repair"], nlohmann::json({{"cut_bytes", 26}}));
    EXPECT_EQ(nlohmann::json::parse(run.out), record) << "stdout and the log alike";
    // A last line that is not ours (another program's, a CSV's) is kept, and
    // said on standard error and in the record.
    run_command("printf 'a,b\\r\\n1,2' >> " + shell_quote(dir / "log.jsonl"));
    run = run_in(dir, "$P --json --log log.jsonl");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("its last line (3 bytes) was not one of our records; it was ended with "
                           "a newline and kept"),
              std::string::npos)
        << run.err;
    lines = lines_of(read_file(dir / "log.jsonl"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "a,b\r");
    EXPECT_EQ(lines[3], "1,2");
    EXPECT_EQ(nlohmann::json::parse(lines[4])["log_repair"], nlohmann::json({{"kept_bytes", 3}}));
    ASSERT_TRUE(is_record(lines[4]));
    lines.erase(lines.begin() + 2, lines.begin() + 4);
    std::ofstream(dir / "log.jsonl", std::ios::binary | std::ios::trunc)
        << lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n";
    // A whole record without its newline (another program's) is kept.
    run_command("printf '%s' " + shell_quote(lines[0]) + " >> " + shell_quote(dir / "log.jsonl"));
    run = run_in(dir, "$P --json --log log.jsonl");
    ASSERT_EQ(run.status, 0) << run.err;
    lines = lines_of(read_file(dir / "log.jsonl"));
    ASSERT_EQ(lines.size(), 5u);
    for (const std::string& line : lines) EXPECT_TRUE(is_record(line)) << line;
    EXPECT_FALSE(nlohmann::json::parse(lines[4]).contains("log_repair"));
}

// Sixteen stations share a log; runs are killed at random (SIGKILL), some
// in the middle of writing a record longer than a page, and now and then a
// writer dies holding the lock with part of its record written. What was
// torn is cut off by the next writer, and the cuts are told. Two torn
// records glued into one line are no longer the beginning of a record:
// that line is kept, and the record after it says so.
TEST(RecordLog, KilledWritersLeaveOnlyWholeRecords) {
    const TempFolder dir;
    const std::string board =
        "SCCIO_SIM=scc0:invert,scc1:stuck=1:0,scc2:invert,scc3:short=1:2,scc4:invert,"
        "scc5:invert,scc6:invert,scc7:invert,binio:swap=1:6,binio:swap=6:2,binio:open=3:1 ";
    const Outcome run = run_in(
        dir, board + "$P --quick --log log.jsonl >/dev/null; head -1 log.jsonl > record; " +
                 "for w in $(seq 16); do (" + "  for r in $(seq 40); do" + "    " + board +
                 "$P --quick --serial w$w-$r --log log.jsonl >/dev/null & pid=$!;" +
                 "    if [ $((RANDOM % 3)) != 0 ]; then" +
                 "      sleep 0.0$(printf %02d $((RANDOM % 16))); kill -KILL $pid 2>/dev/null;" +
                 "    fi;" + "    wait $pid 2>/dev/null;" +
                 "    if [ $((RANDOM % 8)) = 0 ]; then n=$((RANDOM % 4000 + 100));" +
                 "      flock log.jsonl sh -c \"head -c $n record >> log.jsonl\"; fi;" +
                 "  done) & done; wait; " + board +
                 "$P --quick --serial last --log log.jsonl >/dev/null; echo done");
    ASSERT_EQ(run.out, "done\n") << run.err;
    const std::string log = read_file(dir / "log.jsonl");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    const auto lines = lines_of(log);
    int repaired = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!is_record(lines[i])) {
            ASSERT_LT(i + 1, lines.size());
            ASSERT_TRUE(is_record(lines[i + 1])) << lines[i + 1].substr(0, 200);
            EXPECT_EQ(nlohmann::json::parse(lines[i + 1])["log_repair"]["kept_bytes"],
                      lines[i].size())
                << "a line that is not a record, not said: " << lines[i].substr(0, 200);
            continue;
        }
        repaired += nlohmann::json::parse(lines[i]).contains("log_repair");
    }
    EXPECT_GE(lines.size(), 16u);
    EXPECT_GE(repaired, 1);
    EXPECT_GT(lines[0].size(), 4096u) << "records longer than a page";
    std::printf("%zu records, %d of them after a cut\n", lines.size(), repaired);
}

// Another process holds the log's lock and does not let go (a stopped job,
// a hung NFS client): a signal ends the wait at once, the record is still
// printed, and said not kept. The signal is sent once the program waits in
// flock (system call 73 on x86-64), however long its run took to get there.
TEST(RecordLog, SignalEndsTheWaitForAHeldLock) {
    const TempFolder dir;
    const Outcome run =
        run_in(dir,
               ": > log.jsonl; flock -o log.jsonl sleep 20 & holder=$!; sleep 0.3; "
               "$P --json --log log.jsonl & pid=$!; "
               "for i in $(seq 300); do read -r call rest < /proc/$pid/syscall; "
               "[ \"$call\" = 73 ] && break; sleep 0.05; done 2>/dev/null; "
               "kill -TERM $pid; wait $pid; "
               "status=$?; kill -0 $holder && echo 'still held' >&2; kill $holder; exit $status");
    EXPECT_EQ(run.status, 143);
    EXPECT_NE(run.err.find("--log log.jsonl: ended by SIGTERM while waiting for its lock; the "
                           "record was not kept\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("still held"), std::string::npos) << "ended before the lock was free";
    const auto record = nlohmann::json::parse(run.out);
    EXPECT_EQ(record["result"], "pass") << "the run itself completed";
    EXPECT_EQ(read_file(dir / "log.jsonl"), "");
}

// A log the technicians may append to but not read (0622 here): what it
// ends with cannot be seen, so the record goes on a line of its own.
TEST(RecordLog, LogThatCannotBeReadGetsANewlineFirst) {
    const TempFolder dir(true);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
    const std::string program = copy_program(DIAGNOSE, dir);
    run_command("cd " + shell_quote(dir.path()) +
                " && printf '{\"schema\": 2, \"torn' > log.jsonl && chmod 0622 log.jsonl");
    int status = -1;
    run_command("cd " + shell_quote(dir.path()) +
                    " && setpriv --reuid=65534 --regid=65534 --clear-groups -- " +
                    shell_quote(program) + " --log log.jsonl >/dev/null 2>&1",
                &status);
    EXPECT_EQ(status, 0);
    const auto lines = lines_of(read_file(dir / "log.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"schema\": 2, \"torn");
    EXPECT_TRUE(is_record(lines[1]));
}

// Standard output that refuses the result: a line on stderr and status 4,
// and the log has the record all the same.
TEST(RecordLog, FailedStandardOutputIsStatusFourAndTheLogStillGetsTheRecord) {
    const TempFolder dir;
    // Each with the error of the write that failed.
    const struct {
        const char* output;
        const char* redirect;
        const char* error;
    } cases[] = {{"--json", ">/dev/full", "No space left on device"},
                 {"--json", ">&-", "Bad file descriptor"},
                 {"--json", "| true", "Broken pipe"},
                 {"--ocp", "| head -1 >/dev/null", "Broken pipe"},
                 {"", "| true", "Broken pipe"}};
    for (const auto& c : cases) {
        run_command("rm -f " + shell_quote(dir / "log.jsonl"));
        const Outcome run = run_in(
            dir, std::string("set -o pipefail; $P ") + c.output + " --log log.jsonl " + c.redirect);
        EXPECT_EQ(run.status, 4) << c.redirect;
        EXPECT_NE(run.err.find(std::string("sccio-diagnose-sim: standard output: ") + c.error +
                               "; the result was not delivered\n"),
                  std::string::npos)
            << c.output << " " << c.redirect << ": " << run.err;
        const auto lines = lines_of(read_file(dir / "log.jsonl"));
        ASSERT_EQ(lines.size(), 1u) << c.redirect;
        EXPECT_EQ(nlohmann::json::parse(lines[0])["result"], "pass");
    }
}

struct EndingCase {
    const char* signal;
    int number;
};

void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.signal;
}

class EndedRun : public ::testing::TestWithParam<EndingCase> {};

// What a supervisor sends: the pass in progress is abandoned, the record
// says so, the status is 128 + the signal.
TEST_P(EndedRun, LeavesAnIncompleteRecordAndStatus128PlusN) {
    const TempFolder dir;
    const Outcome run = run_in(
        dir, std::string("SCCIO_SIM=delay=0 $P --json --repeat 1000 --log log.jsonl & pid=$!; ") +
                 "sleep 0.5; kill -" + GetParam().signal + " $pid; wait $pid");
    EXPECT_EQ(run.status, 128 + GetParam().number) << run.err;
    const auto record = nlohmann::json::parse(read_file(dir / "log.jsonl"));
    EXPECT_EQ(record["result"], "incomplete");
    EXPECT_EQ(record["interrupted"], true);
    EXPECT_EQ(record["signal"], std::string("SIG") + GetParam().signal);
    EXPECT_LT(record["passes"]["completed"].get<int>(), 1000);
    EXPECT_EQ(nlohmann::json::parse(run.out), record) << "stdout and the log alike";
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedRun,
                         ::testing::Values(EndingCase{"INT", 2}, EndingCase{"TERM", 15},
                                           EndingCase{"HUP", 1}, EndingCase{"QUIT", 3}),
                         [](const auto& test) { return std::string(test.param.signal); });

// A program name that is not UTF-8 is quoted escaped, and the record is
// still valid.
TEST(RecordLog, BytesThatAreNotUtf8AreEscaped) {
    const TempFolder dir;
    const Outcome run = run_in(dir,
                               "ln -s \"$P\" \"$(printf 'diag\\377\\376')\" && "
                               "\"./$(printf 'diag\\377\\376')\" --json");
    EXPECT_EQ(run.status, 0) << run.err;
    const auto record = nlohmann::json::parse(run.out);
    EXPECT_EQ(record["program"], "diag\\xFF\\xFE");

    // A host name of the same kind, in a host-name namespace of the test's
    // own: the machine's name is not touched.
    int unshared = -1;
    run_command("unshare --uts true 2>/dev/null", &unshared);
    if (::geteuid() != 0 || unshared != 0) return;  // no namespace of its own here
    const Outcome host =
        run_in(dir,
               "unshare --uts sh -c '/usr/bin/python3 -c \"import socket; "
               "socket.sethostname(bytes([98, 101, 110, 99, 104, 255]))\" && \"$P\" --json'");
    ASSERT_EQ(host.status, 0) << host.err;
    EXPECT_EQ(nlohmann::json::parse(host.out)["host"], "bench\\xFF");
}

TEST(RecordLog, NewFieldsOfTheRecord) {
    const TempFolder dir;
    const Outcome first = run_in(dir, "$P --json --station line-3");
    const auto a = nlohmann::json::parse(first.out);
    const auto b = nlohmann::json::parse(run_in(dir, "$P --json").out);
    EXPECT_EQ(a["schema"], 2);
    EXPECT_EQ(a["station"], "line-3");
    EXPECT_EQ(b["station"], b["host"]);
    EXPECT_NE(a["run_id"], b["run_id"]);
    EXPECT_EQ(a["start"].get<std::string>().size(), std::string("2026-12-23T15:16:23.085Z").size());
    EXPECT_GT(a["duration_ms"].get<int>(), 0);
    EXPECT_LT(a["duration_ms"].get<int>(), 60'000);
}

// The technician's language: the report, help and errors in Czech, the
// numbers grouped the Czech way; the record the same in every language.
const std::string CZECH = czech_locale_env() + " LC_ALL=cs_CZ.UTF-8 ";

TEST(Language, ReportHelpAndErrorsInCzech) {
    const TempFolder dir;
    Outcome run = run_in(dir, CZECH + "SCCIO_SIM=scc2:stuck=1:0 $P");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("  SCC2: datový bit 1 trvale v log. 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  Test adresove casti SCC2: NEFUNKCNI, chybných zpětných čtení: "
                           "65\u202f535 z 65\u202f535\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with("\nVýsledek: nalezena 1 závada\n")) << run.out;
    run = run_in(dir, CZECH + "$P --help");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("Použití: sccio-diagnose-sim [VOLBA]...\n")) << run.out;
    EXPECT_NE(run.out.find("(1 až 1\u202f000\u202f000)"), std::string::npos) << run.out;
    run = run_in(dir, CZECH + "$P --repeat 0");
    EXPECT_TRUE(run.err.starts_with(
        "sccio-diagnose-sim: --repeat přijímá číslo od 1 do 1\u202f000\u202f000\n"))
        << run.err;
    run = run_in(dir, CZECH + "$P --repeat");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "sccio-diagnose-sim: volba „--repeat“ vyžaduje argument\nVíce informací vypíše "
              "„sccio-diagnose-sim --help“.\n");
    // Where there is no translation, English.
    run = run_in(dir, czech_locale_env("/nowhere") + " LC_ALL=cs_CZ.UTF-8 $P");
    EXPECT_TRUE(run.out.ends_with("\nResult: no fault found\n")) << run.out;
}

// Run from the build folder, the model's twin finds the catalogue built
// beside it, with nothing set but the locale.
TEST(Language, CzechFromTheBuildFolderWithoutBeingToldWhere) {
    const TempFolder dir;
    const Outcome run = run_in(dir, "unset SCCIO_LOCALEDIR; " + czech_locale_env("") +
                                        " LC_ALL=cs_CZ.UTF-8 SCCIO_SIM=scc2:stuck=1:0 $P");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with("\nVýsledek: nalezena 1 závada\n")) << run.out << run.err;
}

TEST(Language, RecordIsTheSameInEveryLanguage) {
    const TempFolder dir;
    const std::string board = "SCCIO_SIM=scc5:flaky=700,addr=1:0,binio:swap=2:3 ";
    auto czech = nlohmann::json::parse(run_in(dir, CZECH + board + "$P --json").out);
    auto english = nlohmann::json::parse(run_in(dir, "LC_ALL=C " + board + "$P --json").out);
    for (const char* varies : {"run_id", "start", "end", "duration_ms"}) {
        czech.erase(varies);
        english.erase(varies);
    }
    EXPECT_EQ(czech, english);
}

}  // namespace
}  // namespace sccio::testing
