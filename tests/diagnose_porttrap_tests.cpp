// SPDX-License-Identifier: MIT
// The shipped sccio-diagnose, unmodified, under the port trap: the same
// findings as sccio-diagnose-sim on the same board, through exactly the
// ten ports of the grant, single bytes only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "access_counts.h"
#include "diagnose/diagnosis.h"
#include "json_lines.h"
#include "terminal.h"

namespace sccio::testing {
namespace {

// The trap starts the program named after "--" and stands in for the ports. The sim build needs no
// trap, and gives the findings that the shipped program is measured against.
const std::string TRAP = SCCIO_TEST_PORTTRAP_BINARY;
const std::string DIAGNOSE = SCCIO_TEST_DIAGNOSE_BINARY;
const std::string DIAGNOSE_SIM = SCCIO_TEST_DIAGNOSE_SIM_BINARY;

// Runs a command and parses its stdout. Exceptions are turned off in the parser, so broken output
// gives a discarded value that the caller can test for and print. Both runs of a test write to the
// same file, so it holds the output of the later one.
nlohmann::json record(const TempFolder& dir, const std::string& command, int& status) {
    run_command(command + " </dev/null > " + shell_quote(dir / "out") + " 2>/dev/null", &status);
    return nlohmann::json::parse(read_file(dir / "out"), nullptr, false);
}

class TrappedDiagnosis : public ::testing::TestWithParam<const char*> {};

TEST_P(TrappedDiagnosis, SameFindingsAsOnTheModelThroughTheTenPortsOnly) {
    const TempFolder dir;
    // The same setting goes in front of both commands, so the sim program and the trap present the
    // same board.
    const std::string sim = std::string("SCCIO_SIM=") + shell_quote(GetParam()) + " ";
    int sim_status = -1, status = -1;
    const nlohmann::json expected =
        record(dir, sim + shell_quote(DIAGNOSE_SIM) + " --json", sim_status);
    const nlohmann::json found =
        record(dir,
               sim + shell_quote(TRAP) + " --report " + shell_quote(dir / "report") + " -- " +
                   shell_quote(DIAGNOSE) + " --json",
               status);
    // Stops here with the raw output when it was no JSON, since the comparisons below would say
    // nothing useful about a discarded value.
    ASSERT_FALSE(found.is_discarded()) << read_file(dir / "out");
    EXPECT_EQ(status, sim_status);
    EXPECT_EQ(found["program"], "sccio-diagnose");
    EXPECT_EQ(found["board"], "board");
    // Only findings and checks are compared, not the whole records, as the program and board
    // fields are bound to differ.
    EXPECT_EQ(found["findings"], expected["findings"]);
    EXPECT_EQ(found["checks"], expected["checks"]);
    // One full pass of the checks plus the probes. The sum does not depend on the board, so it
    // holds for each of the descriptions, the absent board included.
    const std::uint64_t accesses = WHOLE_RUN_ACCESSES + diagnose::PROBE_ACCESSES;
    const std::string report = read_file(dir / "report");
    EXPECT_NE(report.find(", denied 0, wide 0, granted 0x30A 0x30C 0x310-0x317\n"),
              std::string::npos)
        << report;
    // sscanf returns the number of values it converted, so 2 means that both counts were found at
    // the very start of the report.
    unsigned long long ins = 0, outs = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "port-trap: in %llu, out %llu", &ins, &outs), 2)
        << report;
    EXPECT_EQ(ins + outs, accesses);
}

INSTANTIATE_TEST_SUITE_P(Boards, TrappedDiagnosis,
                         ::testing::Values("", "scc6:stuck=3:1,binio:swap=2:5", "addr=0:1",
                                           "scc1-6:shared,binio:slow=7", "absent"));

// Options are answered, and refused, before any port is asked for.
TEST(TrappedDiagnosis, OptionsAreAnsweredBeforeAnyPortIsTouched) {
    const TempFolder dir;
    for (const char* arguments :
         {"--help", "--version", "--serial \"$(printf 'x\\001')\"", "--repeat 0"}) {
        int status = -1;
        run_command(shell_quote(TRAP) + " --report " + shell_quote(dir / "report") + " -- " +
                        shell_quote(DIAGNOSE) + " " + arguments + " </dev/null >/dev/null 2>&1",
                    &status);
        // All four arguments begin with "--", so the comparison with the two names decides: 0 for
        // --help and --version, 2 for the bad serial and the zero repeat.
        EXPECT_EQ(status, std::string(arguments).rfind("--", 0) == 0 &&
                                  (std::string(arguments) == "--help" ||
                                   std::string(arguments) == "--version")
                              ? 0
                              : 2)
            << arguments;
        // "granted none" says more than the zero counts: the program did not even ask for access
        // to the ports.
        EXPECT_EQ(read_file(dir / "report"),
                  "port-trap: in 0, out 0, denied 0, wide 0, granted none\n")
            << arguments;
    }
}

TEST(TrappedDiagnosis, RefusedPortsGiveStatusThreeAndTheSharedLine) {
    const TempFolder dir;
    int status = -1;
    run_command("cd " + shell_quote(dir.path()) + " && " + shell_quote(TRAP) +
                    " --refuse=ENOSYS --report report -- " + shell_quote(DIAGNOSE) +
                    " --json --log log.jsonl </dev/null >out 2>err",
                &status);
    EXPECT_EQ(status, 3);
    // The refusal leaves its record, in the log and on stdout alike.
    const auto record = nlohmann::json::parse(read_file(dir / "log.jsonl"));
    EXPECT_EQ(record["result"], "error");
    EXPECT_EQ(record["error"], nlohmann::json({{"cause", "ports_refused"}, {"errno", "ENOSYS"}}));
    EXPECT_EQ(record["passes"]["completed"], 0);
    // The two texts are compared after parsing, so the same content is required but not the same
    // spacing.
    EXPECT_EQ(nlohmann::json::parse(read_file(dir / "out")), record);

    // The stream for a test executive says it too: an error, and a run that
    // ended in error.
    run_command("cd " + shell_quote(dir.path()) + " && " + shell_quote(TRAP) +
                    " --refuse=ENOSYS --report report -- " + shell_quote(DIAGNOSE) +
                    " --ocp </dev/null >stream 2>/dev/null",
                &status);
    EXPECT_EQ(status, 3);
    const std::vector<nlohmann::json> stream = json_lines(read_file(dir / "stream"));
    // The stream is read by position, with the error third and the end of the run fourth, so its
    // length has to be certain first.
    ASSERT_EQ(stream.size(), 4u);
    EXPECT_EQ(stream[2]["testRunArtifact"]["error"]["symptom"], "ports-refused");
    EXPECT_EQ(stream[3]["testRunArtifact"]["testRunEnd"],
              nlohmann::json({{"status", "ERROR"}, {"result", "NOT_APPLICABLE"}}));
    // This err is from the first run, as the second one sent its stderr to /dev/null. The first
    // part of the reason is the system's text for ENOSYS.
    EXPECT_EQ(read_file(dir / "err"),
              "sccio-diagnose: no access to the board's I/O ports 0x30A, 0x30C and 0x310-0x317: "
              "Function not implemented: this kernel has no ioperm (built without "
              "CONFIG_X86_IOPL_IOPERM); no privilege helps\n");
}

// The shipped program's --scope loops make exactly their pattern's
// accesses, loop after loop, through the ports of the grant: as many ins
// and outs as the loops it says it made take.
TEST(TrappedScope, EachTargetMakesOnlyItsPatternsAccesses) {
    struct Case {
        const char* target;
        // One write and read-back of a channel takes three outs, for select, value and select
        // again, and one in. Two values, or two channels, double that to 6 and 2. A wire needs no
        // select, so its two values take 2 outs and 2 ins.
        unsigned outs, ins;  // of one loop
    };
    for (const Case& c :
         {Case{"scc5", 3, 1}, Case{"scc5:bit2", 6, 2}, Case{"scc2-3", 6, 2}, Case{"wire6", 2, 2}}) {
        // A new folder for each target, so a report left by the one before cannot be read by
        // mistake.
        const TempFolder dir;
        // The loops have no end of their own, so the run is interrupted after a while. The final
        // echo puts the exit status on stdout, which is what the next line compares.
        const Outcome run = run_bash_in(dir, TRAP,
                                        std::string("LANG=C $P --report report -- ") +
                                            shell_quote(DIAGNOSE) + " --scope " + c.target +
                                            " & sleep 1.5; kill -INT $!; wait $!; echo $?");
        EXPECT_EQ(run.out, "130\n") << run.err;
        // "...: last read 0xAA, as expected; 123,456 loops in 0:01"
        const std::size_t last = run.err.rfind(": ");
        // Starts from the last ": " in stderr, so it is the final count that is read and not an
        // earlier one. If there is none, this search fails as well, and the assertion catches it.
        const std::size_t end = run.err.find(" loops in ", last);
        ASSERT_NE(end, std::string::npos) << run.err;
        std::string digits;
        // Starts two characters after the "; " in front of the number and drops the commas, so
        // "123,456" becomes 123456.
        for (std::size_t i = run.err.rfind("; ", end) + 2; i < end; ++i)
            if (run.err[i] != ',') digits += run.err[i];
        const unsigned long long loops = std::stoull(digits);
        // Guards the equalities below, which would hold for nothing at all if no loop had been
        // made.
        EXPECT_GT(loops, 100u) << run.err;
        EXPECT_NE(run.err.find(", as expected; ", last), std::string::npos) << run.err;
        const std::string report = read_file(dir / "report");
        unsigned long long ins = 0, outs = 0;
        ASSERT_EQ(std::sscanf(report.c_str(), "port-trap: in %llu, out %llu", &ins, &outs), 2)
            << report;
        // An exact match: 1,000 loops of scc5 must show 1,000 ins and 3,000 outs. Any access
        // before the first loop, or a loop broken off halfway, would upset it.
        EXPECT_EQ(ins, loops * c.ins) << c.target;
        EXPECT_EQ(outs, loops * c.outs) << c.target;
        EXPECT_NE(report.find(", denied 0, wide 0, granted 0x30A 0x30C 0x310-0x317\n"),
                  std::string::npos)
            << report;
    }
}

}  // namespace
}  // namespace sccio::testing
