// SPDX-License-Identifier: MIT
// What a test station's tools get: the run as an OCP Test and Validation
// stream, and a summary of the logs.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "json_lines.h"
#include "terminal.h"

namespace sccio::testing {
namespace {

const std::string DIAGNOSE = SCCIO_TEST_DIAGNOSE_SIM_BINARY;

Outcome run_in(const TempFolder& dir, const std::string& shell) {
    return run_bash_in(dir, DIAGNOSE, shell);
}

std::vector<nlohmann::json> artifacts(const std::string& text) {
    return json_lines(text);
}

// The order every stream keeps, whatever the run: schemaVersion, then
// testRunStart, steps that each start, measure or diagnose, and end, and
// testRunEnd last; sequence numbers from 0, times to the millisecond.
// and every hardwareInfoId an artifact names is one testRunStart declares.
void expect_well_ordered(const std::vector<nlohmann::json>& stream) {
    ASSERT_GE(stream.size(), 3u);
    EXPECT_EQ(stream[0]["schemaVersion"], nlohmann::json({{"major", 2}, {"minor", 0}}));
    EXPECT_TRUE(stream[1]["testRunArtifact"].contains("testRunStart"));
    EXPECT_TRUE(stream.back()["testRunArtifact"].contains("testRunEnd"));
    std::set<std::string> declared;
    for (const auto& h : stream[1]["testRunArtifact"]["testRunStart"]["dutInfo"]["hardwareInfos"])
        declared.insert(h["hardwareInfoId"].get<std::string>());
    std::string open_step;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const auto& a = stream[i];
        EXPECT_EQ(a["sequenceNumber"], i);
        EXPECT_EQ(a["timestamp"].get<std::string>().size(), 24u) << a["timestamp"];
        if (!a.contains("testStepArtifact")) continue;
        const auto& step = a["testStepArtifact"];
        for (const char* part : {"measurement", "diagnosis"}) {
            if (!step.contains(part)) continue;
            EXPECT_TRUE(declared.contains(step[part]["hardwareInfoId"].get<std::string>()))
                << "undeclared: " << step[part]["hardwareInfoId"];
        }
        const std::string id = step["testStepId"];
        if (step.contains("testStepStart")) {
            EXPECT_EQ(open_step, "") << "a step started inside another";
            open_step = id;
        } else {
            EXPECT_EQ(open_step, id) << "an artifact outside its step";
        }
        if (step.contains("testStepEnd")) open_step.clear();
    }
    EXPECT_EQ(open_step, "");
}

nlohmann::json run_end(const std::vector<nlohmann::json>& stream) {
    return stream.back()["testRunArtifact"]["testRunEnd"];
}

TEST(OcpStream, SoundBoardOneStepPerCheckAndAPassingRun) {
    const TempFolder dir;
    const Outcome run = run_in(dir, "$P --ocp --serial SN-7 --station line-2");
    EXPECT_EQ(run.status, 0) << run.err;
    const auto stream = artifacts(run.out);
    expect_well_ordered(stream);
    const auto& start = stream[1]["testRunArtifact"]["testRunStart"];
    EXPECT_EQ(start["name"], "sccio-diagnose");
    EXPECT_EQ(start["dutInfo"]["dutInfoId"], "SN-7");
    EXPECT_EQ(start["dutInfo"]["hardwareInfos"].size(), 11u);
    EXPECT_EQ(start["parameters"]["station"], "line-2");
    EXPECT_EQ(start["parameters"]["repeat"], 1);
    int measurements = 0, passing = 0;
    for (const auto& a : stream) {
        if (!a.contains("testStepArtifact")) continue;
        const auto& step = a["testStepArtifact"];
        if (step.contains("measurement")) {
            ++measurements;
            EXPECT_EQ(step["measurement"]["value"], 0);
            EXPECT_EQ(step["measurement"]["validators"][0]["type"], "EQUAL");
        }
        if (step.contains("diagnosis")) passing += step["diagnosis"]["type"] == "PASS";
    }
    EXPECT_EQ(measurements, 21);
    EXPECT_EQ(passing, 10);
    EXPECT_EQ(run_end(stream), nlohmann::json({{"status", "COMPLETE"}, {"result", "PASS"}}));
}

// Each check is named by its stable id, the same in every language, beside
// its name in the record and in the metadata of its measurement in the
// stream, pass after pass; the stream's start says which record schema the
// run's record keeps.
TEST(OcpStream, EachCheckByItsStableIdInTheRecordAndTheStream) {
    std::vector<std::string> ids;
    for (int n = 0; n < 8; ++n) ids.push_back("address.scc" + std::to_string(n));
    for (int n = 0; n < 8; ++n) ids.push_back("data.scc" + std::to_string(n));
    for (int n = 0; n < 8; n += 2)
        ids.push_back("pair.scc" + std::to_string(n) + "-" + std::to_string(n + 1));
    ids.push_back("binary");
    const TempFolder dir;
    const Outcome json = run_in(dir, "export LOCPATH=" + shell_quote(SCCIO_TEST_LOCPATH) +
                                         " SCCIO_LOCALEDIR=" + shell_quote(SCCIO_TEST_LOCALEDIR) +
                                         "; LANG=cs_CZ.UTF-8 SCCIO_SIM=scc2:invert $P --json");
    const auto record = nlohmann::ordered_json::parse(json.out);
    std::vector<std::string> recorded;
    for (const auto& check : record["checks"]) {
        recorded.push_back(check["id"].get<std::string>());
        EXPECT_EQ(check.begin().key(), "name");
        EXPECT_EQ(std::next(check.begin()).key(), "id") << "the id beside the name";
    }
    EXPECT_EQ(recorded, ids);
    EXPECT_EQ(record["checks"][2]["name"], "Test adresove casti SCC2");
    EXPECT_EQ(record["checks"][20]["name"], "Test binarnich IN/OUT");

    const Outcome run = run_in(dir, "SCCIO_SIM=scc2:invert $P --ocp --repeat 2");
    const auto stream = artifacts(run.out);
    expect_well_ordered(stream);
    EXPECT_EQ(stream[1]["testRunArtifact"]["testRunStart"]["metadata"]["record_schema"],
              record["schema"].get<int>());
    std::vector<std::string> measured;
    for (const auto& a : stream)
        if (a.contains("testStepArtifact") && a["testStepArtifact"].contains("measurement"))
            measured.push_back(
                a["testStepArtifact"]["measurement"]["metadata"]["check"].get<std::string>());
    std::vector<std::string> twice = ids;
    twice.insert(twice.end(), ids.begin(), ids.end());
    EXPECT_EQ(measured, twice);
}

TEST(OcpStream, SeveralFaultsEachADiagnosisOnItsPart) {
    const TempFolder dir;
    const Outcome run = run_in(dir, "SCCIO_SIM=scc2:stuck=1:0,binio:swap=1:6 $P --ocp --repeat 2");
    EXPECT_EQ(run.status, 1);
    const auto stream = artifacts(run.out);
    expect_well_ordered(stream);
    std::vector<std::string> failed;
    int measurements = 0;
    for (const auto& a : stream) {
        if (!a.contains("testStepArtifact")) continue;
        const auto& step = a["testStepArtifact"];
        measurements += step.contains("measurement");
        if (step.contains("diagnosis") && step["diagnosis"]["type"] == "FAIL")
            failed.push_back(step["diagnosis"]["hardwareInfoId"].get<std::string>() + " " +
                             step["diagnosis"]["verdict"].get<std::string>() + " " +
                             step["diagnosis"]["subcomponent"]["name"].get<std::string>());
    }
    EXPECT_EQ(measurements, 42) << "21 checks, two passes";
    EXPECT_EQ(failed,
              (std::vector<std::string>{"scc2 stuck bit 1", "binio swapped wire 1 wire 6"}));
    EXPECT_EQ(run_end(stream), nlohmann::json({{"status", "COMPLETE"}, {"result", "FAIL"}}));
}

TEST(OcpStream, CtrlCEndsTheStreamAsSkipped) {
    const TempFolder dir;
    const Outcome run = run_in(dir,
                               "SCCIO_SIM=delay=0 $P --ocp --repeat 1000 & pid=$!; "
                               "sleep 0.5; kill -INT $pid; wait $pid");
    EXPECT_EQ(run.status, 130);
    const auto stream = artifacts(run.out);
    expect_well_ordered(stream);
    EXPECT_EQ(run_end(stream), nlohmann::json({{"status", "SKIP"}, {"result", "NOT_APPLICABLE"}}));
}

// No board: the diagnosis is the board's, which the stream declares.
TEST(OcpStream, AbsentBoardIsTheBoardsDiagnosis) {
    const TempFolder dir;
    const Outcome run = run_in(dir, "SCCIO_SIM=absent $P --ocp");
    EXPECT_EQ(run.status, 1);
    const auto stream = artifacts(run.out);
    expect_well_ordered(stream);
    bool board = false;
    for (const auto& a : stream)
        if (a.contains("testStepArtifact") && a["testStepArtifact"].contains("diagnosis"))
            board = board || a["testStepArtifact"]["diagnosis"]["hardwareInfoId"] == "board";
    EXPECT_TRUE(board);
    EXPECT_EQ(run_end(stream), nlohmann::json({{"status", "COMPLETE"}, {"result", "FAIL"}}));
}

// A single bad read in the binary check fails its measurement, and the run.
TEST(OcpStream, SingleBadReadFailsTheRun) {
    const TempFolder dir;
    const Outcome run = run_in(dir, "SCCIO_SIM=binio:glitch=1000 $P --ocp");
    EXPECT_EQ(run.status, 1);
    const auto stream = artifacts(run.out);
    expect_well_ordered(stream);
    EXPECT_EQ(run_end(stream), nlohmann::json({{"status", "COMPLETE"}, {"result", "FAIL"}}));
}

// A record the log did not take (a full disk): an error before the end.
TEST(OcpStream, RecordNotKeptIsAnErrorBeforeTheEnd) {
    const TempFolder dir;
    const Outcome run = run_in(dir,
                               "head -c 1023 /dev/zero | tr '\\0' x > log.jsonl; "
                               "echo >> log.jsonl; set -o pipefail; "
                               "(ulimit -f 1; exec $P --ocp --log log.jsonl) | cat");
    EXPECT_EQ(run.status, 4) << run.err;
    const auto stream = artifacts(run.out);
    expect_well_ordered(stream);
    ASSERT_GE(stream.size(), 2u);
    const auto& error = stream[stream.size() - 2]["testRunArtifact"]["error"];
    EXPECT_EQ(error["symptom"], "record-not-kept") << stream[stream.size() - 2];
    EXPECT_EQ(read_file(dir / "log.jsonl").size(), 1024u) << "the log as it was";
}

TEST(OcpStream, UnusableLogIsAnErrorArtifact) {
    const TempFolder dir;
    const Outcome run = run_in(dir, "$P --ocp --log /dev/null");
    EXPECT_EQ(run.status, 4);
    const auto stream = artifacts(run.out);
    expect_well_ordered(stream);
    ASSERT_EQ(stream.size(), 4u);
    EXPECT_EQ(stream[2]["testRunArtifact"]["error"]["symptom"], "log-unusable");
    EXPECT_EQ(run_end(stream), nlohmann::json({{"status", "ERROR"}, {"result", "NOT_APPLICABLE"}}));
}

// A log of several boards and runs, with lines that are not records.
TEST(Summary, YieldFailuresAndLinesThatAreNotRecords) {
    const TempFolder dir;
    const std::string runs =
        "SCCIO_SIM=scc2:stuck=1:0 $P --serial A --log log.jsonl; "  // A fails, then passes
        "$P --serial A --log log.jsonl; "
        "$P --serial B --log log.jsonl; "  // B passes
        "SCCIO_SIM=scc2:invert,binio:swap=1:6 $P --serial C --log log.jsonl; "
        "echo torn >> log.jsonl; echo '{\"schema\": 9}' >> log.jsonl; "
        "SCCIO_SIM=break=1 $P --serial D --log log.jsonl; "  // interrupted
        "true";
    run_in(dir, runs + " >/dev/null");
    Outcome run = run_in(dir, "$P --summary log.jsonl log.jsonl");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Runs on the board model: 10, of 4 boards\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  first-pass yield: 1 of 3 boards (33.3%)\n"), std::string::npos);
    EXPECT_NE(run.out.find("  final yield: 2 of 3 boards (66.7%)\n"), std::string::npos);
    EXPECT_NE(run.out.find("  runs interrupted: 2; runs in error: 0\n"), std::string::npos);
    EXPECT_NE(run.out.find("  Channels that fail most: SCC2 (4)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("4 lines are not records: log.jsonl:5, log.jsonl:6, log.jsonl:5, "
                           "log.jsonl:6\n"),
              std::string::npos)
        << run.out;
    run = run_in(dir, "$P --summary --json log.jsonl");
    const auto summary = nlohmann::json::parse(run.out);
    EXPECT_EQ(summary["board"]["runs"], 0) << "the model's runs are kept apart";
    EXPECT_EQ(summary["model"]["runs"], 5);
    EXPECT_EQ(summary["model"]["failures"].size(), 3u);
    EXPECT_EQ(summary["model"]["failures"][0],
              nlohmann::json(
                  {{"component", "binio"}, {"kind", "swapped"}, {"count", 1}, {"share", 1.0 / 3}}));
    EXPECT_EQ(summary["not_records"]["count"], 2);
    // A log that cannot be read is said, and counts as an error.
    run = run_in(dir, "$P --summary no-such.jsonl");
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.err.find("no-such.jsonl: No such file or directory"), std::string::npos);
}

// A record of a real run, one line.
std::string real_record(const TempFolder& dir) {
    run_in(dir,
           "rm -f one.jsonl; SCCIO_SIM=scc2:stuck=1:0,binio:swap=1:6 $P --quick --serial A "
           "--log one.jsonl >/dev/null");
    std::string line = read_file(dir / "one.jsonl");
    if (!line.empty()) line.pop_back();
    return line;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string without(const std::string& record, const std::string& member) {
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(record);
    j.erase(member);
    return j.dump();
}

// Whatever a line holds, it is a record only when it keeps every rule of
// the record; any other is named, never counted, never fatal; a line of any
// length or nesting is survived.
TEST(Summary, ALineThatBreaksARuleIsNotARecord) {
    const TempFolder dir;
    const std::string r = real_record(dir);
    ASSERT_FALSE(r.empty());
    const std::string station =
        "\"station\":" + nlohmann::json(nlohmann::json::parse(r)["station"]).dump();
    const std::vector<std::pair<const char*, std::string>> lines = {
        {"NUL in a string", replaced(r, station, std::string("\"station\":\"a\0b\"", 15))},
        {"control byte in a string", replaced(r, station, "\"station\":\"a\x01b\"")},
        {"bad escape", replaced(r, station, "\"station\":\"a\\qb\"")},
        {"not UTF-8", replaced(r, station,
                               "\"station\":\"a\xFF"
                               "b\"")},
        {"bare minus", replaced(r, "\"faults\":", "\"faults\":-,\"x\":")},
        {"leading zero", replaced(r, "\"faults\":2", "\"faults\":02")},
        {"no run_id", without(r, "run_id")},
        {"no checks", without(r, "checks")},
        {"no start", without(r, "start")},
        {"result banana", replaced(r, "\"result\":\"fail\"", "\"result\":\"banana\"")},
        {"board toaster", replaced(r, "\"board\":\"model\"", "\"board\":\"toaster\"")},
        {"20 digits",
         replaced(r, "\"duration_ms\":", "\"duration_ms\":99999999999999999999,\"y\":")},
        {"channel 8", replaced(r, "\"channels\":[2]", "\"channels\":[8]")},
        {"schema 1", replaced(r, "\"schema\":2", "\"schema\":1")},
        {"a member twice",
         replaced(r, "\"result\":\"fail\"", "\"result\":\"fail\",\"result\":\"pass\"")},
        {"nested too deep", replaced(r, "{\"schema\"", "{\"x\":[[[[1]]]],\"schema\"")},
        {"100,000 brackets", std::string(100'000, '[')},
        {"something after it", r + " x"},
        {"torn", r.substr(0, r.size() / 2)},
        {"longer than 1 MiB",
         replaced(r, "{\"schema\"", "{\"big\":\"" + std::string(1 << 20, 'a') + "\",\"schema\"")},
        {"an array", "[" + r + "]"},
    };
    // Between them, records: one as written, one with a member it does not
    // know (passed over), one written after a repair of the log.
    std::ofstream log(dir / "log.jsonl", std::ios::binary);
    log << r << "\n";
    for (const auto& [name, line] : lines) log << line << "\n";
    log << replaced(r, "{\"schema\"", "{\"future\":{\"a\":[1,{\"b\":null}]},\"schema\"") << "\n";
    log << replaced(r, "{\"schema\"", "{\"log_repair\":{\"cut_bytes\":17},\"schema\"") << "\n";
    log << std::string(3 << 20, '\0');  // a last line of NULs, without its newline
    log.close();
    const Outcome run = run_in(dir, "$P --summary log.jsonl --json");
    EXPECT_EQ(run.status, 0) << run.err;
    const auto summary = nlohmann::json::parse(run.out);
    EXPECT_EQ(summary["model"]["runs"], 3);
    EXPECT_EQ(summary["log_repairs"], nlohmann::json({{"count", 1}, {"cut_bytes", 17}}));
    EXPECT_EQ(summary["not_records"]["count"], lines.size() + 1);
    const auto& named = summary["not_records"]["lines"];
    for (std::size_t i = 0; i < lines.size() && i < named.size(); ++i)
        EXPECT_EQ(named[i], nlohmann::json({{"file", "log.jsonl"}, {"line", i + 2}}))
            << lines[i].first;
    const Outcome text = run_in(dir, "$P --summary log.jsonl");
    EXPECT_NE(text.out.find("1 record was appended after its writer cut a torn line off the end "
                            "of the log (17 bytes)\n"),
              std::string::npos)
        << text.out;
}

// "-" is standard input, options may follow the logs, and "--" ends them.
TEST(Summary, StandardInputAndOptionsAfterTheLogs) {
    const TempFolder dir;
    std::ofstream(dir / "log.jsonl") << real_record(dir) << "\n";
    std::ofstream(dir / "--json") << real_record(dir) << "\n";
    Outcome run = run_in(dir, "$P --summary - --json < log.jsonl");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["model"]["runs"], 1) << run.out;
    run = run_in(dir, "cat log.jsonl | $P --summary log.jsonl - -- --json");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Runs on the board model: 3, of 1 boards"), std::string::npos)
        << run.out;
}

// A signal ends the summary at once, even while it waits for a log that
// does not end (a pipe held open): 128 + the signal, nothing printed.
TEST(Summary, ASignalEndsItPromptly) {
    for (const auto& [signal, status] : std::vector<std::pair<std::string, int>>{
             {"INT", 130}, {"TERM", 143}, {"HUP", 129}, {"QUIT", 131}}) {
        const TempFolder dir;
        const Outcome run = run_in(dir,
                                   "mkfifo f; $P --summary f & pid=$!; exec 3>f; sleep 0.3; "
                                   "kill -" +
                                       signal + " $pid; wait $pid; echo $? > status");
        EXPECT_EQ(read_file(dir / "status"), std::to_string(status) + "\n") << signal << run.err;
        EXPECT_EQ(run.out, "") << signal;
    }
}

// What goes wrong is said, and file names are shown escaped: nothing of a
// name reaches the terminal as a control character.
TEST(Summary, FailuresAreSaidAndNamesShownEscaped) {
    const TempFolder dir;
    std::ofstream(dir / "log.jsonl") << real_record(dir) << "\n";
    for (const char* call : {"--summary log.jsonl", "--help", "--version"}) {
        const Outcome run = run_in(dir, std::string("$P ") + call + " >/dev/full");
        EXPECT_EQ(run.status, 4) << call;
        EXPECT_NE(run.err.find("standard output: No space left on device; the result was not "
                               "delivered"),
                  std::string::npos)
            << call << ": " << run.err;
    }
    Outcome run = run_in(dir, "$P --summary $'bad\\e[31m\\nname\\x9b' log.jsonl");
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.err.find("--summary bad\\x1B[31m\\x0Aname\\x9B: No such file or directory\n"),
              std::string::npos)
        << run.err;
    run = run_in(dir, "printf '%s\\n' torn > $'x\\e]0;t\\a'; $P --summary $'x\\e]0;t\\a'");
    EXPECT_NE(run.out.find("1 line is not a record: x\\x1B]0;t\\x07:1\n"), std::string::npos)
        << run.out;
    run = run_in(dir, "$P --log \"$(printf 'L%.0s' {1..5000})/x\" --quick");
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.err.find("--log " + std::string(5000, 'L') + "/x: "), std::string::npos)
        << run.err.substr(0, 200);
    run = run_in(dir, "$P --s log.jsonl");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("option '--s' is ambiguous; possibilities: '--summary' '--serial' "
                           "'--station'"),
              std::string::npos)
        << run.err;
}

// The messages come in the locale's own character set: in a Latin-2 Czech
// locale, Latin-2. A name is shown in it too, what Latin-2 lacks escaped.
TEST(Summary, MessagesInTheLocalesCharacterSet) {
    const TempFolder dir;
    const std::string czech = "export LOCPATH=" + shell_quote(SCCIO_TEST_LOCPATH) +
                              " SCCIO_LOCALEDIR=" + shell_quote(SCCIO_TEST_LOCALEDIR) + "; ";
    const Outcome run = run_in(
        dir, czech +
                 "printf 'torn\\n' > žluť€.jsonl; for c in UTF-8 ISO-8859-2; do "
                 "LANG=cs_CZ.$c $P --help > help.$c; LANG=cs_CZ.$c $P --summary žluť€.jsonl "
                 "> summary.$c; done; iconv -f ISO-8859-2 -t UTF-8 help.ISO-8859-2 > help.back; "
                 "iconv -f ISO-8859-2 -t UTF-8 summary.ISO-8859-2 > summary.back");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string utf8 = read_file(dir / "help.UTF-8");
    ASSERT_NE(utf8.find("Použití"), std::string::npos) << utf8;
    EXPECT_NE(read_file(dir / "help.ISO-8859-2"), utf8);
    EXPECT_EQ(read_file(dir / "help.back"), utf8);
    EXPECT_NE(read_file(dir / "summary.UTF-8").find("řádek není záznam: žluť€.jsonl:1"),
              std::string::npos)
        << read_file(dir / "summary.UTF-8");
    EXPECT_NE(
        read_file(dir / "summary.back").find("řádek není záznam: žluť\\xE2\\x82\\xAC.jsonl:1"),
        std::string::npos)
        << read_file(dir / "summary.back");
}

}  // namespace
}  // namespace sccio::testing
