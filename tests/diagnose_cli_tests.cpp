// SPDX-License-Identifier: MIT
// sccio-diagnose-sim as a script or a technician runs it: its output, its
// record, its log and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "json_lines.h"
#include "terminal.h"

namespace sccio::testing {
namespace {

// The build supplies the path as a macro. It is passed through shell_quote wherever it enters a
// command line, so a build folder with spaces in its name still works.
const std::string DIAGNOSE = SCCIO_TEST_DIAGNOSE_SIM_BINARY;
const std::string SCHEMA = SCCIO_TEST_SCHEMA;

// Runs the program without a terminal; its status, and what it wrote.
Outcome diagnose(const TempFolder& dir, const std::string& sim, const std::string& arguments) {
    Outcome run;
    // The program runs inside the temporary folder, so relative names in the arguments, such as
    // shared.jsonl, end up there. The description and the path are quoted, but the arguments are
    // not: the shell has to expand them, and some rows rely on that to pass control characters
    // through printf.
    run_command("cd " + shell_quote(dir.path()) + " && SCCIO_SIM=" + shell_quote(sim) + " " +
                    shell_quote(DIAGNOSE) + " " + arguments + " </dev/null >out 2>err",
                &run.status);
    // Each call overwrites out and err in the same folder, so a test that looks at dir / "out"
    // afterwards sees its latest run only.
    run.out = read_file(dir / "out");
    run.err = read_file(dir / "err");
    return run;
}

// Gives the problems found as text, and an empty string when the file fits the schema. A test
// compares it with "", so a failure prints the problems themselves.
std::string validated(const std::string& path) {
    return schema_problems(SCHEMA, path);
}

struct RecordCase {
    const char* name;
    const char* sim;
    int status;
    const char* result;
};

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class Record : public ::testing::TestWithParam<RecordCase> {};

// Ties the three answers of a run together: the exit status for a script, the result in the
// record, and the shape of the record. An empty stderr is part of it, so a caller that reads both
// streams gets nothing but the JSON.
TEST_P(Record, ValidatesAgainstTheSchemaWithItsResultAndStatus) {
    const TempFolder dir;
    // The serial holds a space, so it also shows that one quoted argument arrives whole and is
    // recorded unchanged.
    const Outcome run = diagnose(dir, GetParam().sim, "--json --serial 'SN 0042-A'");
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(validated(dir / "out"), "");
    const auto record = nlohmann::json::parse(run.out);
    EXPECT_EQ(record["result"], GetParam().result);
    EXPECT_EQ(record["serial"], "SN 0042-A");
    // The record carries the board description word for word, so a simulated run can be told from
    // a run on a real board.
    EXPECT_EQ(record["simulation"], GetParam().sim);
    EXPECT_EQ(record["checks"].size(), 21u);
    EXPECT_EQ(record["interrupted"], false);
}

// One wrong read in the whole run, as in one_bad_read, is enough for "fail" and status 1, just as
// an absent board is. Faults that come and go are treated alike.
INSTANTIATE_TEST_SUITE_P(
    Boards, Record,
    ::testing::Values(RecordCase{"healthy", "", 0, "pass"},
                      RecordCase{"absent", "absent", 1, "fail"},
                      RecordCase{"stuck_and_swapped", "scc2:stuck=1:0,binio:swap=1:6", 1, "fail"},
                      RecordCase{"address_line", "addr=2:1", 1, "fail"},
                      RecordCase{"intermittent", "scc5:flaky=1000,binio:flaky=999", 1, "fail"},
                      RecordCase{"one_bad_read", "binio:glitch=1000", 1, "fail"},
                      RecordCase{"three_bit_net", "scc4:short=0:1,scc4:short=1:2", 1, "fail"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Diagnose, HumanReportNamesTheFaultAndListsTheChecks) {
    const TempFolder dir;
    // By default: the failed checks only, the sound channels in one line.
    Outcome run = diagnose(dir, "scc2:stuck=1:0", "");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("  SCC2 data bit 1 stuck at 0\n"), std::string::npos) << run.out;
    // Three checks fail for one stuck bit: the address check, the data check and the pair check
    // that includes SCC2. The address check expects 0xAA, which has bit 1 set, so all of its
    // 65,535 read-backs differ. The match is anchored at the start, so nothing may be printed
    // before this heading.
    EXPECT_TRUE(
        run.out.starts_with("Self-test checks (1 pass): 3 of 21 NEFUNKCNI\n"
                            "  Test adresove casti SCC2: NEFUNKCNI, 65,535 of 65,535 "
                            "read-backs differed\n"))
        << run.out;
    // With a fault on the board the default report leaves out the checks that passed, so the text
    // that marks a passed check may not appear anywhere.
    EXPECT_EQ(run.out.find(": OK"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  SCC0, SCC1 and SCC3 to SCC7: working\n"), std::string::npos);
    // The newline in front makes sure that the result stands on a line of its own, and ends_with
    // that nothing follows it.
    EXPECT_TRUE(run.out.ends_with("\nResult: 1 fault found\n")) << run.out;
    EXPECT_EQ(run.err, "") << "no progress line where stderr is not a terminal";
    // --verbose: every check and every channel.
    run = diagnose(dir, "scc2:stuck=1:0", "--verbose");
    EXPECT_EQ(run.status, 1);
    // Searched for anywhere and not at the start, because the passed checks of SCC0 are listed
    // too.
    EXPECT_NE(run.out.find("  Test adresove casti SCC2: NEFUNKCNI, 65,535 of 65,535 read-backs "
                           "differed\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  Test datove casti SCC0: OK, 0 of 65,536 read-backs differed\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("  SCC0: working\n"), std::string::npos);
    EXPECT_NE(run.out.find("  SCC2 data bit 1 stuck at 0\n"), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("\nResult: 1 fault found\n")) << run.out;
    // A sound board: the self-test in one line.
    run = diagnose(dir, "", "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(
        run.out.starts_with("Self-test checks (1 pass): all 21 OK\nSCC channels:\n"
                            "  SCC0 to SCC7: working\n"))
        << run.out;
}

// A run ended before the probes, after checks that failed: what they
// counted is said, not localised, and never "no fault found".
TEST(Diagnose, InterruptedRunReportsWhatItsChecksCounted) {
    const TempFolder dir;
    // The break comes after SCC2's address and data checks but before its pair check, which would
    // fail as well in a whole run. That is why the finding below names two checks and not three.
    Outcome run = diagnose(dir, "break=3000000,scc2:stuck=1:0", "--json");
    // 130 is the shell's convention for a run ended by Ctrl+C: 128 plus signal number 2.
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(validated(dir / "out"), "");
    const auto record = nlohmann::json::parse(run.out);
    EXPECT_EQ(record["result"], "incomplete");
    // Both failed checks are gathered into one finding for the channel. The assertion is a hard
    // one because the next line takes element 0.
    ASSERT_EQ(record["findings"].size(), 1u) << record["findings"];
    const auto& f = record["findings"][0];
    EXPECT_EQ(f["kind"], "not_localised");
    EXPECT_EQ(f["channels"], nlohmann::json({2}));
    EXPECT_EQ(f["reason"], "probes_not_run");
    EXPECT_EQ(f["checks"], nlohmann::json({"Test adresove casti SCC2", "Test datove casti SCC2"}));
    // The mismatches of both checks are added up: all 65,535 from the address check and half of
    // the data check's 65,536, together 98,303.
    EXPECT_EQ(f["bad"], 65'535 + 32'768);
    run = diagnose(dir, "break=3000000,scc2:stuck=1:0", "");
    EXPECT_EQ(run.out.find("no fault found"), std::string::npos) << run.out;
    // The pass that was cut off does not count as completed, hence 0 of 1, though what it found is
    // still reported.
    EXPECT_TRUE(run.out.ends_with("Result: interrupted after 0 of 1 pass; 1 fault found so far\n"))
        << run.out;
}

// A quick run: one line for the checks it does not run.
TEST(Diagnose, QuickRunSaysTheChecksAreNotPartOfIt) {
    const TempFolder dir;
    const Outcome run = diagnose(dir, "", "--quick");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(
        run.out.starts_with("Self-test checks: not part of a quick run (--quick runs the probes "
                            "only)\nSCC channels:\n"))
        << run.out;
    // Leaving the checks out is the point of a quick run, so they may not be reported as though
    // they had been missed.
    EXPECT_EQ(run.out.find("not run"), std::string::npos) << run.out;
}

struct UsageCase {
    const char* name;
    // A std::string and not a pointer, because some rows build their arguments at run time, such
    // as the serial of 65 characters.
    std::string arguments;
    // A piece of the message to look for in stderr. Where it ends in a newline, it also fixes the
    // end of that line.
    const char* says;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// Status 2, a line that says what is wrong, and no run: with break=1 the
// first port access would end the run with status 130.
TEST_P(UsageError, StatusTwoAndNoRun) {
    const TempFolder dir;
    const Outcome run = diagnose(dir, "break=1", GetParam().arguments);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
    // Only newlines and printable ASCII may reach the terminal, so a control character in a bad
    // argument has to be printed in an escaped form, as in \x1B[2J. Bytes from 0x80 up fail too:
    // they are negative where char is signed, and above 0x7F where it is not.
    for (const char c : run.err) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << run.err;
    // As GNU tools do: the problem on one line, then where to read more.
    EXPECT_TRUE(run.err.ends_with("\nTry 'sccio-diagnose-sim --help' for more information.\n"))
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
}

// The rows sit close to the limits: 0 and 1000001 for a range of 1 to 1,000,000, and 65 characters
// where 64 are allowed. A bad option wins over --help and --version on either side of it. An
// unknown option is named without its value, an abbreviated one by its full name, and an overlong
// scope is cut short with dots.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageError,
    ::testing::Values(
        UsageCase{"unknown_option", "--bogus=1", "unrecognized option '--bogus'\n"},
        UsageCase{"short_option_in_a_cluster", "-jx", "unrecognized option '-j'\n"},
        UsageCase{"short_option_after_an_argument", "--serial SN1 -qz",
                  "unrecognized option '-q'\n"},
        UsageCase{"argument_to_a_flag", "--json=yes", "option '--json' doesn't allow an argument"},
        UsageCase{"repeat_zero", "--repeat 0", "--repeat takes a number from 1 to 1,000,000\n"},
        UsageCase{"repeat_too_many", "--repeat 1000001", "--repeat takes a number"},
        UsageCase{"repeat_not_a_number", "--repeat 1x", "--repeat takes a number"},
        UsageCase{"serial_control_character", "--serial \"$(printf 'A\\033[2J')\"",
                  "--serial takes 1 to 64 printable ASCII characters"},
        UsageCase{"serial_too_long", "--serial " + std::string(65, 'x'), "--serial takes"},
        UsageCase{"serial_empty", "--serial ''", "--serial takes"},
        UsageCase{"argument", "extra", "no arguments are taken"},
        UsageCase{"missing_log_name", "--log", "option '--log' requires an argument\n"},
        UsageCase{"abbreviated_option_missing_its_argument", "--repe",
                  "option '--repeat' requires an argument\n"},
        UsageCase{"bad_option_beside_version", "--version --bogus",
                  "unrecognized option '--bogus'\n"},
        UsageCase{"bad_option_beside_help", "--bogus --help", "unrecognized option '--bogus'\n"},
        UsageCase{"log_twice", "--log a --log b", "option '--log' given twice"},
        UsageCase{"scope_twice", "--scope scc1 --scope=scc2", "option '--scope' given twice"},
        UsageCase{"scope_control_character", "--scope \"$(printf 'scc1\\033[2J')\"",
                  "wireK, with N and K from 0 to 7, not 'scc1\\x1B[2J'\n"},
        UsageCase{"scope_too_long", "--scope " + std::string(100, 'x'),
                  "not '"
                  "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                  "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'\n"},
        UsageCase{"repeat_twice", "--repeat 2 --repeat 2", "option '--repeat' given twice"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Diagnose, MalformedBoardDescriptionIsAUsageError) {
    const TempFolder dir;
    const Outcome run = diagnose(dir, "scc9:invert", "");
    EXPECT_EQ(run.status, 2);
    // The whole of stderr is compared: the variable, the item at fault and the reason. Unlike a
    // bad option, this error has no second line pointing to --help.
    EXPECT_EQ(run.err,
              "sccio-diagnose-sim: SCCIO_SIM: item \"scc9:invert\": channel 9 is out of 0-7\n");
}

TEST(Diagnose, HelpAndVersionRunNothing) {
    const TempFolder dir;
    // With break=1 a single port access would end the run with status 130, so status 0 shows that
    // none was made.
    Outcome run = diagnose(dir, "break=1", "--version");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "sccio-diagnose-sim " + std::string(SCCIO_TEST_VERSION) + "\n");
    run = diagnose(dir, "break=1", "--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("--repeat N"), std::string::npos);
}

// Eight stations logging into one file at once: eight whole records.
TEST(Diagnose, LogFromEightProcessesAtOnceGivesEightWholeLines) {
    const TempFolder dir;
    // Each program is put in the background so that all eight overlap, and the final wait keeps
    // the shell until the last has ended. Without it the log would be read while records were
    // still being written.
    std::string command = "cd " + shell_quote(dir.path()) + " && for i in 1 2 3 4 5 6 7 8; do " +
                          "SCCIO_SIM=scc3:invert " + shell_quote(DIAGNOSE) +
                          " --serial station-$i --log shared.jsonl >/dev/null & done; wait";
    int status = -1;
    run_command(command, &status);
    const std::string log = read_file(dir / "shared.jsonl");
    // Three things are checked together: eight line ends, each line valid against the schema, and
    // eight different serials. Records mixed into each other would break the second, and one lost
    // while another was doubled would break the third.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 8) << log.substr(0, 400);
    EXPECT_EQ(validated(dir / "shared.jsonl"), "");
    std::set<std::string> serials;
    for (const nlohmann::json& record : json_lines(log))
        serials.insert(record["serial"].get<std::string>());
    EXPECT_EQ(serials.size(), 8u);

    // Appended to, never truncated.
    diagnose(dir, "", "--log shared.jsonl");
    // Compares only the part that was there before. The new record may follow it, but no earlier
    // byte may have changed.
    EXPECT_EQ(read_file(dir / "shared.jsonl").substr(0, log.size()), log);
}

// A log that cannot be used ends the run before the first check, with
// status 4: with break=1 a run would end with 130 instead.
TEST(Diagnose, UnusableLogEndsTheRunAtOnceWithStatusFour) {
    const TempFolder dir;
    // Opening a FIFO for writing normally blocks until someone reads from it, and nobody does
    // here. A program that simply opened its log would hang the test.
    run_command("mkfifo " + shell_quote(dir / "fifo"));
    // /dev/full can be opened without trouble and fails only when written to, so it has to be
    // refused for what it is, before the run and not after it.
    const struct {
        const char* log;
        const char* says;
    } cases[] = {{"/dev/full", "--log /dev/full: not a regular file; nothing was run\n"},
                 {"fifo", "--log fifo: not a regular file; nothing was run\n"},
                 {"/no/such/folder/log",
                  "--log /no/such/folder/log: No such file or directory; nothing was run\n"}};
    for (const auto& c : cases) {
        Outcome run = diagnose(dir, "break=1", std::string("--log ") + c.log);
        EXPECT_EQ(run.status, 4) << c.log;
        EXPECT_EQ(run.out, "") << c.log;
        EXPECT_EQ(run.err, std::string("sccio-diagnose-sim: ") + c.says);
        // The JSON record still says what happened.
        run = diagnose(dir, "break=1", std::string("--json --log ") + c.log);
        EXPECT_EQ(run.status, 4);
        const auto record = nlohmann::json::parse(run.out);
        EXPECT_EQ(record["result"], "error");
        EXPECT_EQ(record["error"]["cause"], "log_unusable");
        // The record has the same shape as that of a normal run, with no pass completed, so a
        // reader of records needs no special case for this error.
        EXPECT_EQ(record["passes"]["completed"], 0);
        EXPECT_EQ(validated(dir / "out"), "");
    }
}

// Ctrl+C during a long run in a real terminal: the pass in progress ends at
// its next probe, the record says interrupted, the terminal as found.
TEST(Diagnose, CtrlCDuringRepeatEndsWith130AndAnInterruptedRecord) {
    Terminal t({.program = DIAGNOSE,
                .sim = "delay=0",
                .arguments = "--repeat 100 --serial bench-7 --log log.jsonl"});
    ASSERT_TRUE(t.wait_for_line(1));
    // Gives the run time to get well into its passes, so that the key arrives in the middle of the
    // work and not during start-up.
    usleep(500'000);
    t.send_keys("C-c");
    // A hard assertion: the log and the screen are final only once the program has ended.
    ASSERT_EQ(t.wait_status(60), 130);
    expect_terminal_as_found(t);
    // The whole file is parsed as one JSON value, so a second record in the log would make this
    // throw.
    const auto record = nlohmann::json::parse(t.file("log.jsonl"));
    EXPECT_EQ(record["interrupted"], true);
    EXPECT_LT(record["passes"]["completed"].get<int>(), 100);
    EXPECT_EQ(record["passes"]["requested"], 100);
    // Searches all lines of the screen, because the row of the result depends on how long the
    // report is.
    bool result_shown = false;
    for (const std::string& line : t.screen())
        result_shown = result_shown || line.starts_with("Result: interrupted after ");
    EXPECT_TRUE(result_shown);
    // The progress line ("pass 3 of 100, ...") is gone from the screen; the
    // report's heading may say "(1 pass completed, interrupted)".
    for (const std::string& line : t.screen()) EXPECT_FALSE(line.starts_with("pass ")) << line;
}

}  // namespace
}  // namespace sccio::testing
