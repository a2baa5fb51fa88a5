// SPDX-License-Identifier: MIT
// sccio-diagnose-sim as a test station runs it: one whole record for every
// run however it ends, a log that only ever holds whole lines, and the
// report in the technician's language.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "terminal.h"

namespace sccio::testing {
namespace {

const std::string DIAGNOSE = SCCIO_TEST_DIAGNOSE_SIM_BINARY;

Outcome run_in(const TempFolder& dir, const std::string& shell) {
    return run_bash_in(dir, DIAGNOSE, shell);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool is_record(const std::string& line) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    return !record.is_discarded() && record.contains("run_id");
}

// A disk that fills up (a file size limit stands in for it): the failed
// record leaves nothing behind, and the next one goes in whole.
TEST(RecordLog, FullDiskLeavesOnlyWholeLines) {
    const TempFolder dir;
    ASSERT_EQ(run_in(dir, "$P --log log.jsonl >/dev/null").status, 0);
    const std::string before = read_file(dir / "log.jsonl");
    ASSERT_EQ(lines_of(before).size(), 1u);
    // Room for half a record more (bash counts the limit in KiB).
    const std::size_t limit_blocks = (before.size() + before.size() / 2) / 1024;
    Outcome run = run_in(dir, "trap '' XFSZ; ulimit -f " + std::to_string(limit_blocks) +
                                  "; SCCIO_SIM=scc1:invert $P --log log.jsonl");
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.err.find("; the record was not kept\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Result: 1 fault found"), std::string::npos) << "the verdict still";
    EXPECT_TRUE(read_file(dir / "log.jsonl") == before) << "the log is as it was";
    ASSERT_EQ(run_in(dir, "$P --log log.jsonl >/dev/null").status, 0);
    const auto lines = lines_of(read_file(dir / "log.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) EXPECT_TRUE(is_record(line)) << line;
}

// A last line without its newline (a writer killed in the middle of a
// record, another program's): the next record goes on a line of its own.
TEST(RecordLog, TornLastLineIsEndedBeforeTheNextRecord) {
    const TempFolder dir;
    run_command("printf '{\"schema\": 2, \"torn' > " + shell_quote(dir / "log.jsonl"));
    ASSERT_EQ(run_in(dir, "$P --log log.jsonl >/dev/null").status, 0);
    const auto lines = lines_of(read_file(dir / "log.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"schema\": 2, \"torn");
    EXPECT_TRUE(is_record(lines[1]));
}

// Standard output that refuses the result: a line on stderr and status 4,
// and the log has the record all the same.
TEST(RecordLog, FailedStandardOutputIsStatusFourAndTheLogStillGetsTheRecord) {
    const TempFolder dir;
    for (const std::string redirect : {">/dev/full", ">&-", "| true"}) {
        run_command("rm -f " + shell_quote(dir / "log.jsonl"));
        const Outcome run = run_in(dir, "set -o pipefail; $P --json --log log.jsonl " + redirect);
        EXPECT_EQ(run.status, 4) << redirect;
        EXPECT_NE(run.err.find("sccio-diagnose-sim: standard output: "), std::string::npos)
            << redirect << ": " << run.err;
        EXPECT_NE(run.err.find("; the result was not delivered\n"), std::string::npos);
        const auto lines = lines_of(read_file(dir / "log.jsonl"));
        ASSERT_EQ(lines.size(), 1u) << redirect;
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
const std::string CZECH = "LOCPATH=" + shell_quote(SCCIO_TEST_LOCPATH) +
                          " SCCIO_LOCALEDIR=" + shell_quote(SCCIO_TEST_LOCALEDIR) +
                          " LC_ALL=cs_CZ.UTF-8 ";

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
    run = run_in(dir, CZECH + "$P --repeat");
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with(
        "sccio-diagnose-sim: volba „--repeat“ vyžaduje argument\nsccio-diagnose-sim: použití: "))
        << run.err;
    // Where there is no translation, English.
    run = run_in(dir, "LOCPATH=" + shell_quote(SCCIO_TEST_LOCPATH) +
                          " SCCIO_LOCALEDIR=/nowhere LC_ALL=cs_CZ.UTF-8 $P");
    EXPECT_TRUE(run.out.ends_with("\nResult: no fault found\n")) << run.out;
}

// Run from the build folder, the model's twin finds the catalogue built
// beside it, with nothing set but the locale.
TEST(Language, CzechFromTheBuildFolderWithoutBeingToldWhere) {
    const TempFolder dir;
    const Outcome run =
        run_in(dir, "unset SCCIO_LOCALEDIR; LOCPATH=" + shell_quote(SCCIO_TEST_LOCPATH) +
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
