// SPDX-License-Identifier: MIT
// What a test station's tools get: the run as an OCP Test and Validation
// stream, and a summary of the logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "json_lines.h"
#include "summary_outputs.h"
#include "terminal.h"

namespace sccio::testing {
namespace {

// The order every stream keeps, whatever the run: schemaVersion, then
// testRunStart, steps that each start, measure or diagnose, and end, and
// testRunEnd last; sequence numbers from 0, times to the millisecond; and
// every hardwareInfoId an artifact names is one testRunStart declares.
void expect_well_ordered(const std::vector<nlohmann::json>& stream) {
    // The checks below read elements 0, 1 and the last as three different artifacts, so a shorter
    // stream stops here. The ASSERT leaves only this helper: the calling test goes on with
    // whatever stream it has.
    ASSERT_GE(stream.size(), 3u);
    EXPECT_EQ(stream[0]["schemaVersion"], nlohmann::json({{"major", 2}, {"minor", 0}}));
    EXPECT_TRUE(stream[1]["testRunArtifact"].contains("testRunStart"));
    EXPECT_TRUE(stream.back()["testRunArtifact"].contains("testRunEnd"));
    // Collected from testRunStart before the walk, so that a measurement or diagnosis further on
    // can be held against the ids the run announced at its start.
    std::set<std::string> declared;
    for (const auto& h : stream[1]["testRunArtifact"]["testRunStart"]["dutInfo"]["hardwareInfos"])
        declared.insert(h["hardwareInfoId"].get<std::string>());
    // The id of the step that is open at this point of the walk, empty between steps. A
    // testStepStart sets it, a testStepEnd clears it, and it must be empty again after the last
    // artifact, or a step was left without its end.
    std::string open_step;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const auto& a = stream[i];
        EXPECT_EQ(a["sequenceNumber"], i);
        // A time such as 2026-12-23T04:30:00.000Z has 24 characters: 10 for the date, the T, 12
        // for the time with its milliseconds, and the Z. Only the length is checked, not the
        // digits.
        EXPECT_EQ(a["timestamp"].get<std::string>().size(), 24u) << a["timestamp"];
        // Artifacts of the run itself, and schemaVersion, have no step. They still count in the
        // sequence numbers, which is why the two checks above come before this skip.
        if (!a.contains("testStepArtifact")) continue;
        const auto& step = a["testStepArtifact"];
        for (const char* part : {"measurement", "diagnosis"}) {
            if (!step.contains(part)) continue;
            EXPECT_TRUE(declared.contains(step[part]["hardwareInfoId"].get<std::string>()))
                << "undeclared: " << step[part]["hardwareInfoId"];
        }
        const std::string id = step["testStepId"];
        // A start is legal only while no step is open; any other step artifact must carry the id
        // of the open one. So the order start s0, measurement s0, start s1 fails at the third
        // artifact, where open_step is still s0.
        if (step.contains("testStepStart")) {
            EXPECT_EQ(open_step, "") << "a step started inside another";
            open_step = id;
        } else {
            EXPECT_EQ(open_step, id) << "an artifact outside its step";
        }
        // Cleared after the comparison above, so that the end artifact is itself checked to belong
        // to the step it closes.
        if (step.contains("testStepEnd")) open_step.clear();
    }
    EXPECT_EQ(open_step, "");
}

// Runs shell in dir: it ends with that status, and its stream is well
// ordered, every artifact valid against the project's schema of the stream.
std::vector<nlohmann::json> ocp_stream(const TempFolder& dir, const std::string& shell,
                                       int status) {
    const Outcome run = run_in(dir, shell);
    EXPECT_EQ(run.status, status) << run.err;
    const auto stream = json_lines(run.out);
    expect_well_ordered(stream);
    std::ofstream(dir / "stream.jsonl") << run.out;
    EXPECT_EQ(schema_problems(SCCIO_TEST_OCP_SCHEMA, dir / "stream.jsonl"), "");
    return stream;
}

// The stable ids of the 21 checks, in run order.
std::vector<std::string> check_ids() {
    std::vector<std::string> ids;
    for (int n = 0; n < 8; ++n) ids.push_back("address.scc" + std::to_string(n));
    for (int n = 0; n < 8; ++n) ids.push_back("data.scc" + std::to_string(n));
    for (int n = 0; n < 8; n += 2)
        ids.push_back("pair.scc" + std::to_string(n) + "-" + std::to_string(n + 1));
    ids.push_back("binary");
    return ids;
}

// Takes the last artifact as the end of the run, so the stream must not be empty. Comparing the
// whole object also catches a member that was added to it, not only a wrong status or result.
nlohmann::json run_end(const std::vector<nlohmann::json>& stream) {
    return stream.back()["testRunArtifact"]["testRunEnd"];
}

// The fault-free baseline for the tests that follow: 21 measurements are the 8 address, 8 data, 4
// pair and 1 binary checks of a single pass, while the 10 passing diagnoses are counted apart,
// since a diagnosis does not stand for one check.
TEST(OcpStream, SoundBoardOneStepPerCheckAndAPassingRun) {
    const TempFolder dir;
    const auto stream = ocp_stream(dir, "$P --ocp --serial SN-7 --station line-2", 0);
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
            // A sound check measures 0 and its first validator asks for equality, so what is
            // measured behaves as a deviation count: anything but 0 fails the step.
            EXPECT_EQ(step["measurement"]["value"], 0);
            EXPECT_EQ(step["measurement"]["validators"][0]["type"], "EQUAL");
        }
        // The comparison gives a bool, which adds 1 for PASS and 0 for any other type.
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
    const std::vector<std::string> ids = check_ids();
    const TempFolder dir;
    const Outcome json = run_in(
        dir, "export " + czech_locale_env() + "; LANG=cs_CZ.UTF-8 SCCIO_SIM=scc2:invert $P --json");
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

    const auto stream = ocp_stream(dir, "SCCIO_SIM=scc2:invert $P --ocp --repeat 2", 1);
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

// Two faults on different parts over two passes: the measurements are repeated in each pass, 2 x
// 21 = 42, but the failing diagnoses come once per fault, so the list holds two entries and not
// four.
TEST(OcpStream, SeveralFaultsEachADiagnosisOnItsPart) {
    const TempFolder dir;
    const auto stream =
        ocp_stream(dir, "SCCIO_SIM=scc2:stuck=1:0,binio:swap=1:6 $P --ocp --repeat 2", 1);
    std::vector<std::string> failed;
    int measurements = 0;
    for (const auto& a : stream) {
        if (!a.contains("testStepArtifact")) continue;
        const auto& step = a["testStepArtifact"];
        // contains gives a bool, so this counts the artifacts that carry a measurement.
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
    // A thousand passes keep the program busy well past the half second before the signal. wait
    // hands the program's own status to the shell, which is how 130, that is 128 + 2 for SIGINT,
    // reaches the check. The stream must still be well ordered, so an interrupted step has to be
    // closed before the run ends.
    const auto stream = ocp_stream(dir,
                                   "SCCIO_SIM=delay=0 $P --ocp --repeat 1000 & pid=$!; "
                                   "sleep 0.5; kill -INT $pid; wait $pid",
                                   130);
    EXPECT_EQ(run_end(stream), nlohmann::json({{"status", "SKIP"}, {"result", "NOT_APPLICABLE"}}));
}

// No board: the diagnosis is the board's, which the stream declares.
TEST(OcpStream, AbsentBoardIsTheBoardsDiagnosis) {
    const TempFolder dir;
    const auto stream = ocp_stream(dir, "SCCIO_SIM=absent $P --ocp", 1);
    // Set by any diagnosis on the id "board" and never cleared, so others may stand beside it.
    // That the id was declared in testRunStart has already been checked by ocp_stream.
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
    const auto stream = ocp_stream(dir, "SCCIO_SIM=binio:glitch=1000 $P --ocp", 1);
    EXPECT_EQ(run_end(stream), nlohmann::json({{"status", "COMPLETE"}, {"result", "FAIL"}}));
}

// A count as the report writes it: 65,536.
std::string grouped(std::uint64_t n) {
    std::string text = std::to_string(n);
    for (std::size_t at = text.size(); at > 3; at -= 3) text.insert(at - 3, ",");
    return text;
}

// Every class of count a check can make, worked out here from the checks'
// patterns: 0; one bad read; part of the read-backs (bit 1 stuck at 0 fails
// the values with bit 1 set, the half of 0-255, and in the odd channel of a
// pair, which gets 1-255, 128 of its 255); exactly 65,536, which a count
// narrowed to 16 bits takes for 0 (an inverted channel's data check, an
// inverted loopback); and the largest, both channels of a pair inverted,
// every one of its 130,560 read-backs wrong. The other checks count 0.
struct CountCase {
    const char* name;
    const char* sim;
    std::map<std::string, std::uint64_t> counts;  // by check id
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class CountClasses : public ::testing::TestWithParam<CountCase> {};

// The count and its verdict, the same in the record, the OCP stream and the
// report: NEFUNKCNI for every count but 0.
TEST_P(CountClasses, CountAndVerdictInTheRecordTheStreamAndTheReport) {
    const CountCase& c = GetParam();
    const TempFolder dir;
    const std::string sim = std::string("SCCIO_SIM=") + c.sim + " ";
    const int status = c.counts.empty() ? 0 : 1;
    const Outcome json = run_in(dir, sim + "$P --json");
    ASSERT_EQ(json.status, status) << json.err;
    const auto record = nlohmann::json::parse(json.out);
    const auto stream = ocp_stream(dir, sim + "$P --ocp", status);
    std::map<std::string, std::uint64_t> measured;
    for (const auto& a : stream)
        if (a.contains("testStepArtifact") && a["testStepArtifact"].contains("measurement")) {
            const auto& m = a["testStepArtifact"]["measurement"];
            measured[m["metadata"]["check"].get<std::string>()] = m["value"].get<std::uint64_t>();
        }
    const Outcome report = run_in(dir, sim + "$P --verbose");
    const std::vector<std::string> ids = check_ids();
    ASSERT_EQ(record["checks"].size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto found = c.counts.find(ids[i]);
        const std::uint64_t count = found == c.counts.end() ? 0 : found->second;
        const std::string verdict = count == 0 ? "OK" : "NEFUNKCNI";
        const auto& check = record["checks"][i];
        EXPECT_EQ(check["id"], ids[i]);
        EXPECT_EQ(check["count"], count) << ids[i];
        EXPECT_EQ(check["verdict"], verdict) << ids[i];
        EXPECT_EQ(measured[ids[i]], count) << ids[i];
        const std::string line = "  " + check["name"].get<std::string>() + ": " + verdict + ", " +
                                 grouped(count) + " of " + grouped(check["read_backs"]) +
                                 " read-backs differed\n";
        EXPECT_NE(report.out.find(line), std::string::npos) << line << report.out;
    }
    EXPECT_EQ(record["result"], c.counts.empty() ? "pass" : "fail");
}

INSTANTIATE_TEST_SUITE_P(
    Boards, CountClasses,
    ::testing::Values(
        CountCase{"none", "", {}}, CountCase{"one_bad_read", "binio:glitch=1000", {{"binary", 1}}},
        CountCase{"part_of_them",
                  "scc1:stuck=1:0",
                  {{"address.scc1", 65535}, {"data.scc1", 32768}, {"pair.scc0-1", 32768}}},
        CountCase{"inverted_channel",
                  "scc3:invert",
                  {{"address.scc3", 65535}, {"data.scc3", 65536}, {"pair.scc2-3", 65280}}},
        CountCase{"inverted_loopback", "binio:invert", {{"binary", 65536}}},
        CountCase{"largest_count",
                  "scc4:invert,scc5:invert",
                  {{"address.scc4", 65535},
                   {"address.scc5", 65535},
                   {"data.scc4", 65536},
                   {"data.scc5", 65536},
                   {"pair.scc4-5", 130560}}}),
    [](const auto& test) { return std::string(test.param.name); });

// A record the log did not take (a full disk): an error before the end.
TEST(OcpStream, RecordNotKeptIsAnErrorBeforeTheEnd) {
    const TempFolder dir;
    // The log is filled to 1023 x and a newline, 1024 bytes, which is exactly what ulimit -f 1
    // allows in bash, so not one more byte fits. The limit holds for regular files and only inside
    // the subshell; the stream goes through a pipe to cat and is not cut. pipefail brings the
    // program's 4 past the 0 of cat.
    const auto stream = ocp_stream(dir,
                                   "head -c 1023 /dev/zero | tr '\\0' x > log.jsonl; "
                                   "echo >> log.jsonl; set -o pipefail; "
                                   "(ulimit -f 1; exec $P --ocp --log log.jsonl) | cat",
                                   4);
    ASSERT_GE(stream.size(), 2u);
    // The last artifact is testRunEnd, so the one before it must be the error. The ASSERT above
    // keeps the index from wrapping round on a short stream.
    const auto& error = stream[stream.size() - 2]["testRunArtifact"]["error"];
    EXPECT_EQ(error["symptom"], "record-not-kept") << stream[stream.size() - 2];
    EXPECT_EQ(read_file(dir / "log.jsonl").size(), 1024u) << "the log as it was";
}

TEST(OcpStream, UnusableLogIsAnErrorArtifact) {
    const TempFolder dir;
    const auto stream = ocp_stream(dir, "$P --ocp --log /dev/null", 4);
    // Four artifacts are schemaVersion, testRunStart, the error and testRunEnd: no step was
    // started, so the log is tried before anything is measured. The end is ERROR here, where a
    // record lost after the measurements only adds an error artifact.
    ASSERT_EQ(stream.size(), 4u);
    EXPECT_EQ(stream[2]["testRunArtifact"]["error"]["symptom"], "log-unusable");
    EXPECT_EQ(run_end(stream), nlohmann::json({{"status", "ERROR"}, {"result", "NOT_APPLICABLE"}}));
}

// A log of several boards and runs, with lines that are not records; the
// same log given twice counts once.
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
    Outcome run = run_in(dir, "$S log.jsonl log.jsonl");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("On the board model: 5 runs of 4 boards\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  first-pass yield: 1 of 3 boards (33.3%)\n"), std::string::npos);
    EXPECT_NE(run.out.find("  final yield: 2 of 3 boards (66.7%)\n"), std::string::npos);
    EXPECT_NE(run.out.find("  1 run interrupted; 0 runs in error\n"), std::string::npos);
    EXPECT_NE(run.out.find("  Channels that fail most: SCC2 (2)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("5 runs were read again (the same run_id) and counted once: "
                           "log.jsonl:1 (first in log.jsonl), log.jsonl:2 (first in log.jsonl)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("4 lines are not records: log.jsonl:5, log.jsonl:6, log.jsonl:5, "
                           "log.jsonl:6\n"),
              std::string::npos)
        << run.out;
    run = run_in(dir, "$S --json log.jsonl");
    const auto summary = nlohmann::json::parse(run.out);
    EXPECT_EQ(summary["board"]["runs"], 0) << "the model's runs are kept apart";
    EXPECT_EQ(summary["model"]["runs"], 5);
    EXPECT_EQ(summary["model"]["failures"].size(), 3u);
    EXPECT_EQ(summary["model"]["failures"][0], nlohmann::json({{"component", "binio"},
                                                               {"kind", "swapped"},
                                                               {"count", 1},
                                                               {"share", 1.0 / 3},
                                                               {"boards", 1}}));
    EXPECT_EQ(summary["not_records"]["count"], 2);
    EXPECT_EQ(summary["duplicates"]["count"], 0);
    // A log that cannot be read is said, and counts as an error.
    run = run_in(dir, "$S no-such.jsonl");
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.err.find("no-such.jsonl: No such file or directory"), std::string::npos);
}

// A record of a real run, one line.
std::string real_record(const TempFolder& dir) {
    // The old file is removed first because the log is appended to: a second call in the same
    // folder would otherwise return two lines. Each call is a new run, so two calls give records
    // with different run ids. The faults give it 2 faults and channel 2, which the edits in the
    // tests below look for.
    run_in(dir,
           "rm -f one.jsonl; SCCIO_SIM=scc2:stuck=1:0,binio:swap=1:6 $P --quick --serial A "
           "--log one.jsonl >/dev/null");
    std::string line = read_file(dir / "one.jsonl");
    // Drops the newline that ends the record, so that callers can add text after it. The test for
    // empty matters, since pop_back on an empty string is undefined.
    if (!line.empty()) line.pop_back();
    return line;
}

// Edits the record as text, which is what allows results that are no longer JSON. Only the first
// occurrence is changed. If from is not there, the test fails and the text comes back unchanged,
// so a renamed member cannot quietly turn a broken line into a good one.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Removes a top-level member with the rest left in its order, so that the result differs from a
// real record in this one thing. An absent member changes nothing.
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
    const std::string start = nlohmann::json::parse(r)["start"];
    const auto soak = [](const std::string& place) {
        return "{\"bad_passes\":1,\"bad_reads\":1,\"errors\":[{\"pass\":1,\"bad\":1,\"bits\":[3],"
               "\"ms\":0,\"where\":\"" +
               place +
               "\",\"others\":0}],\"errors_left_out\":0,\"bit_counts\":{\"scc3\":[0,0,0,1,0,0,0,"
               "0]}}";
    };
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
        {"nested too deep", replaced(r, "{\"schema\"", "{\"x\":[[[[[1]]]]],\"schema\"")},
        {"100,000 brackets", std::string(100'000, '[')},
        {"something after it", r + " x"},
        {"torn", r.substr(0, r.size() / 2)},
        {"longer than 1 MiB",
         replaced(r, "{\"schema\"", "{\"big\":\"" + std::string(1 << 20, 'a') + "\",\"schema\"")},
        {"an array", "[" + r + "]"},
        {"a member the schema does not name",
         replaced(r, "{\"schema\"", "{\"future\":{\"a\":[1,{\"b\":null}]},\"schema\"")},
        {"a member twice, once escaped",
         replaced(r, "\"result\":\"fail\"", "\"result\":\"pass\",\"r\\u0065sult\":\"fail\"")},
        {"month 13", replaced(r, "\"start\":\"" + start, "\"start\":\"2026-13-45T99:99:99.999")},
        {"February 29 of 2026",
         replaced(r, "\"start\":\"" + start, "\"start\":\"2026-02-29" + start.substr(10))},
        {"year 0", replaced(r, "\"start\":\"" + start, "\"start\":\"0000" + start.substr(4))},
        {"nothing cut", replaced(r, "{\"schema\"", "{\"log_repair\":{\"cut_bytes\":0},\"schema\"")},
        {"until_fail false", replaced(r, "{\"schema\"", "{\"until_fail\":false,\"schema\"")},
        {"a board map without its file",
         replaced(r, "{\"schema\"", "{\"board_map\":{},\"schema\"")},
        {"a soak's error at a place no check has",
         replaced(r, "{\"schema\"", "{\"soak\":" + soak("pair.scc1-2") + ",\"schema\"")},
    };
    // Between them, records: one as written (after a byte order mark, which
    // an editor may put before the first line), one with a key escaped (read
    // as its name), one written after a repair of the log, one with a soak loop's errors.
    const std::string id = nlohmann::json::parse(r)["run_id"];
    const auto other_run = [&](const std::string& record, char last) {
        return replaced(record, id, id.substr(0, 35) + last);
    };
    std::ofstream log(dir / "log.jsonl", std::ios::binary);
    log << "\xEF\xBB\xBF" << r << "\n";
    for (const auto& [name, line] : lines) log << line << "\n";
    log << other_run(replaced(r, "\"result\":", "\"r\\u0065sult\":"), id.back() == 'a' ? 'b' : 'a')
        << "\n";
    log << other_run(replaced(r, "{\"schema\"", "{\"log_repair\":{\"cut_bytes\":17},\"schema\""),
                     id.back() == 'c' ? 'd' : 'c')
        << "\n";
    log << other_run(replaced(r, "{\"schema\"", "{\"soak\":" + soak("pair.scc2-3") + ",\"schema\""),
                     id.back() == 'e' ? 'f' : 'e')
        << "\n";
    log << std::string(3 << 20, '\0');  // a last line of NULs, without its newline
    log.close();
    const Outcome run = run_in(dir, "$S log.jsonl --json");
    EXPECT_EQ(run.status, 0) << run.err;
    const auto summary = nlohmann::json::parse(run.out);
    EXPECT_EQ(summary["model"]["runs"], 4);
    EXPECT_EQ(summary["log_repairs"], nlohmann::json({{"count", 1}, {"cut_bytes", 17}}));
    EXPECT_EQ(summary["not_records"]["count"], lines.size() + 1);
    const auto& named = summary["not_records"]["lines"];
    for (std::size_t i = 0; i < lines.size() && i < named.size(); ++i)
        EXPECT_EQ(named[i], nlohmann::json({{"file", "log.jsonl"}, {"line", i + 2}}))
            << lines[i].first;
    const Outcome text = run_in(dir, "$S log.jsonl");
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
    Outcome run = run_in(dir, "$S - --json < log.jsonl");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["model"]["runs"], 1) << run.out;
    run = run_in(dir, "cat log.jsonl | $S log.jsonl - -- --json");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("On the board model: 2 runs of 1 board\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("1 run was read again (the same run_id) and counted once: -:1 (first "
                           "in log.jsonl)\n"),
              std::string::npos)
        << run.out;
}

// A signal ends the summary at once, even while it waits for a log that
// does not end (a pipe held open): 128 + the signal, nothing printed.
TEST(Summary, ASignalEndsItPromptly) {
    for (const auto& [signal, status] : std::vector<std::pair<std::string, int>>{
             {"INT", 130}, {"TERM", 143}, {"HUP", 129}, {"QUIT", 131}}) {
        const TempFolder dir;
        const Outcome run = run_in(dir,
                                   "mkfifo f; $S f & pid=$!; exec 3>f; sleep 0.3; "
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
    for (const char* call :
         {"$S log.jsonl", "$S --help", "$S --version", "$P --help", "$P --version"}) {
        const Outcome run = run_in(dir, std::string(call) + " >/dev/full");
        EXPECT_EQ(run.status, 4) << call;
        EXPECT_NE(run.err.find("standard output: No space left on device; the result was not "
                               "delivered"),
                  std::string::npos)
            << call << ": " << run.err;
    }
    Outcome run = run_in(dir, "$S $'bad\\e[31m\\nname\\x9b' log.jsonl");
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(
        run.err.find("sccio-summary: bad\\x1B[31m\\x0Aname\\x9B: No such file or directory\n"),
        std::string::npos)
        << run.err;
    run = run_in(dir, "printf '%s\\n' torn > $'x\\e]0;t\\a'; $S $'x\\e]0;t\\a'");
    EXPECT_NE(run.out.find("1 line is not a record: x\\x1B]0;t\\x07:1\n"), std::string::npos)
        << run.out;
    run = run_in(dir, "$P --log \"$(printf 'L%.0s' {1..5000})/x\" --quick");
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.err.find("--log " + std::string(5000, 'L') + "/x: "), std::string::npos)
        << run.err.substr(0, 200);
    run = run_in(dir, "$P --s");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("option '--s' is ambiguous; possibilities: '--serial' '--station' "
                           "'--soak' '--scope'"),
              std::string::npos)
        << run.err;
    run = run_in(dir, "$S --s log.jsonl");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("option '--s' is ambiguous; possibilities: '--shifts' '--since'"),
              std::string::npos)
        << run.err;
}

// The messages come in the locale's own character set: in a Latin-2 Czech
// locale, Latin-2. A name is shown in it too, what Latin-2 lacks escaped.
TEST(Summary, MessagesInTheLocalesCharacterSet) {
    const TempFolder dir;
    const std::string czech = "export " + czech_locale_env() + "; ";
    const Outcome run = run_in(
        dir, czech +
                 "printf 'torn\\n' > žluť€.jsonl; for c in UTF-8 ISO-8859-2; do "
                 "LANG=cs_CZ.$c $P --help > help.$c; LANG=cs_CZ.$c $S žluť€.jsonl "
                 "> summary.$c; done; iconv -f ISO-8859-2 -t UTF-8 help.ISO-8859-2 > help.back; "
                 "iconv -f ISO-8859-2 -t UTF-8 summary.ISO-8859-2 > summary.back");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string utf8 = read_file(dir / "help.UTF-8");
    ASSERT_NE(utf8.find("Použití"), std::string::npos) << utf8;
    EXPECT_NE(read_file(dir / "help.ISO-8859-2"), utf8);
    // Latin-2 has no narrow no-break space: its numbers group with a no-break space.
    std::string latin2_grouped = utf8;
    for (std::size_t at; (at = latin2_grouped.find("\u202f")) != std::string::npos;)
        latin2_grouped.replace(at, 3, "\u00a0");
    EXPECT_EQ(read_file(dir / "help.back"), latin2_grouped);
    EXPECT_NE(
        read_file(dir / "summary.UTF-8").find("řádek nelze přečíst jako záznam: žluť€.jsonl:1"),
        std::string::npos)
        << read_file(dir / "summary.UTF-8");
    EXPECT_NE(read_file(dir / "summary.back")
                  .find("řádek nelze přečíst jako záznam: žluť\\xE2\\x82\\xAC.jsonl:1"),
              std::string::npos)
        << read_file(dir / "summary.back");
}

// Records made from real ones: a failing run (SCC2 bit 1 stuck at 0 and
// loopback wires 1 and 6 swapped) and a passing one, each given its own
// run id, start, station and serial.
struct Records {
    nlohmann::ordered_json fail, pass;
    // Counts the lines made from either record, so that no two lines of one Records share a run
    // id. A test that expects a certain id depends on the order of its calls to line.
    int next = 0;

    // Runs the program twice in dir, which then also holds one.jsonl and pass.jsonl beside the
    // logs a test writes. The parser accepts the newline that ends pass.jsonl.
    explicit Records(const TempFolder& dir) {
        fail = nlohmann::ordered_json::parse(real_record(dir));
        run_in(dir, "rm -f pass.jsonl; $P --quick --serial P --log pass.jsonl >/dev/null");
        pass = nlohmann::ordered_json::parse(read_file(dir / "pass.jsonl"));
    }
    // One line: result "pass" or "fail", start as "2026-12-23T04:30:00.000Z".
    std::string line(const std::string& result, const std::string& start,
                     const std::string& station, const std::string& serial) {
        // Works on a copy, so the two originals stay as they were. Any result other than "pass"
        // gives the failing record.
        nlohmann::ordered_json r = result == "pass" ? pass : fail;
        char id[40];
        // The counter fills the last 12 of 36 characters in hexadecimal: the first line gets
        // 00000000-0000-4000-8000-000000000001. With the closing NUL that is 37 bytes of the 40.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012x", ++next);
        r["run_id"] = id;
        r["start"] = start;
        r["end"] = start;
        r["station"] = station;
        // A run without a serial has no such member at all; an empty string is not written in its
        // place.
        if (serial.empty())
            r.erase("serial");
        else
            r["serial"] = serial;
        return r.dump() + "\n";
    }
};

const std::string COUNT = SCCIO_TEST_SUMMARY_COUNT;

// "2026-12-23T15:16:23.085Z" for milliseconds since 1970.
std::string utc_text(std::int64_t ms) {
    const auto seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

// The figures against an independent count of the same records
// (summary_count.py: the manual's definitions, Python's own time zones): a
// random line of stations, with retests at other stations, runs without a
// serial, the board model's runs, findings of one mode twice in a run,
// copies read again and copies that differ, across a change of summer time
// in Prague and in two half-hour zones, in every window and breakdown.
TEST(Summary, FiguresAgreeWithAnIndependentCount) {
    const TempFolder dir;
    Records r(dir);
    std::mt19937 random(35);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto finding = [&]() -> nlohmann::ordered_json {
        const unsigned c = static_cast<unsigned>(below(8)), w = static_cast<unsigned>(below(8));
        switch (below(6)) {
        case 0:
            return {{"component", "scc"}, {"kind", "stuck"}, {"text", "t"},
                    {"channels", {c}},    {"bits", {1}},     {"level", 0}};
        case 1:
            return {{"component", "scc"}, {"kind", "inverted"}, {"text", "t"}, {"channels", {c}}};
        case 2:
            return {{"component", "binio"},
                    {"kind", "swapped"},
                    {"text", "t"},
                    {"wires", {w, (w + 1) % 8}}};
        case 3:
            return {{"component", "binio"},
                    {"kind", "open"},
                    {"text", "t"},
                    {"wires", {w}},
                    {"level", 1}};
        case 4:
            return {{"component", "addressing"},
                    {"kind", "address_line"},
                    {"text", "t"},
                    {"address_lines", {1}}};
        }
        return {{"component", "board"}, {"kind", "no_answer"}, {"text", "t"}};
    };
    const char* RESULTS[] = {"pass", "pass", "pass", "fail", "fail", "incomplete", "error"};
    struct Zone {
        const char* tz;
        std::int64_t change_ms;  // a change of its offset
        int boards = 90;
    };
    for (const Zone& zone : {Zone{"Europe/Prague", 1'792'890'000'000},       // 2026-10-25T01:00Z
                             Zone{"Australia/Adelaide", 1'775'320'200'000},  // 2026-04-04T16:30Z
                             Zone{"America/St_Johns", 1'793'511'000'000},    // 2026-11-01T04:30Z
                             // Runs enough for several workers to count them in several parts.
                             Zone{"Europe/Prague", 1'792'890'000'000, 8000}}) {
        constexpr int STATIONS = 5;
        std::vector<std::string> logs(STATIONS);
        int runs = 0;
        for (int board = 0; board < zone.boards; ++board) {
            const std::string serial = board % 17 == 0 ? "" : "SN" + std::to_string(board);
            const bool model = board % 9 == 0;
            for (int k = below(4) + 1; k > 0; --k) {
                nlohmann::ordered_json record = r.pass;
                const std::string result = RESULTS[below(7)];
                char id[40];
                std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", below(1 << 30), ++runs);
                const std::int64_t start =
                    zone.change_ms + (below(72 * 60) - 36 * 60) * 60'000LL + below(60'000);
                record["run_id"] = id;
                record["board"] = model ? "model" : "board";
                record["start"] = record["end"] = utc_text(start);
                const int station = below(STATIONS);
                record["station"] = "station " + std::to_string(station);
                if (serial.empty())
                    record.erase("serial");
                else
                    record["serial"] = serial;
                record["result"] = result;
                record["findings"] = nlohmann::ordered_json::array();
                if (result == "fail") {
                    const nlohmann::ordered_json one = finding();
                    record["findings"].push_back(one);
                    if (below(3) == 0) record["findings"].push_back(one);  // the same mode twice
                    if (below(2) == 0) record["findings"].push_back(finding());
                }
                logs[static_cast<std::size_t>(station)] += record.dump() + "\n";
                if (below(20) == 0)  // the same run read again, in another log
                    logs[static_cast<std::size_t>(below(STATIONS))] += record.dump() + "\n";
                if (below(25) == 0) {  // a copy that says something else of it
                    record["result"] = result == "pass" ? "fail" : "pass";
                    logs[static_cast<std::size_t>(below(STATIONS))] += record.dump() + "\n";
                }
            }
        }
        std::string files;
        for (int i = 0; i < STATIONS; ++i) {
            const std::string name = "line-" + std::to_string(i) + ".jsonl";
            std::ofstream(dir / name, std::ios::binary) << logs[static_cast<std::size_t>(i)];
            files += " " + name;
        }
        const std::int64_t c = zone.change_ms;
        for (const auto& [since, until] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                 {0, 0},
                 {c - 6 * 3'600'000, 0},
                 {0, c + 3 * 3'600'000},
                 {c - 90 * 60'000, c + 45 * 60'000}}) {
            std::string options, window;
            if (since != 0) {
                options += " --since " + utc_text(since);
                window += " --since " + std::to_string(since);
            }
            if (until != 0) {
                options += " --until " + utc_text(until);
                window += " --until " + std::to_string(until);
            }
            const std::string tz = std::string("TZ=") + zone.tz + " ";
            const Outcome run = run_in(
                dir, tz + "$S --json --by station,day,shift,serial" + options + files +
                         " > summary.json && " + tz + "/usr/bin/python3 " + shell_quote(COUNT) +
                         " shape summary.json > ours && " + tz + "/usr/bin/python3 " +
                         shell_quote(COUNT) + " count" + window + files + " > theirs");
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(read_file(dir / "ours"), read_file(dir / "theirs"))
                << zone.tz << options << "\n"
                << run_in(dir, "diff ours theirs | head -40").out;
        }
    }
}

// A board fails at one station and passes at another: its first pass and
// its last are the same whichever log is read first. Every figure is.
TEST(Summary, TheOrderOfTheLogsChangesNothing) {
    const TempFolder dir;
    Records records(dir);
    std::ofstream(dir / "a.jsonl") << records.line("fail", "2026-12-23T08:00:00.000Z", "A", "X1")
                                   << records.line("pass", "2026-12-23T08:05:00.000Z", "A", "X2");
    std::ofstream(dir / "b.jsonl") << records.line("pass", "2026-12-23T09:00:00.000Z", "B", "X1")
                                   << records.line("fail", "2026-12-23T07:00:00.000Z", "B", "X3")
                                   << records.line("fail", "2026-12-23T10:00:00.000Z", "B", "X3");
    std::string first;
    for (const char* order : {"a.jsonl b.jsonl", "b.jsonl a.jsonl"}) {
        const Outcome run =
            run_in(dir, std::string("$S --json --by station,day,shift,serial ") + order);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto s = nlohmann::json::parse(run.out)["model"];
        EXPECT_EQ(s["first_pass_yield"], nlohmann::json({{"passed", 1}, {"boards", 3}})) << order;
        EXPECT_EQ(s["final_yield"], nlohmann::json({{"passed", 2}, {"boards", 3}})) << order;
        if (first.empty())
            first = run.out;
        else
            EXPECT_EQ(run.out, first);
        const Outcome text = run_in(dir, std::string("$S ") + order);
        EXPECT_NE(text.out.find("  first-pass yield: 1 of 3 boards (33.3%)\n"), std::string::npos)
            << text.out;
    }
}

// What a line's engineer asks for, in local time (Prague, a night shift
// that starts the evening before), each in the text and in --json.
TEST(Summary, BreakdownsWindowNeverPassedRetestsAndRunsWithoutASerial) {
    const TempFolder dir;
    Records r(dir);
    std::ofstream(dir / "log.jsonl")
        << r.line("fail", "2026-12-23T04:30:00.000Z", "A",
                  "X1")  // 05:30: the night shift of the 22nd
        << r.line("pass", "2026-12-23T05:30:00.000Z", "B", "X1")  // 06:30
        << r.line("pass", "2026-12-23T13:10:00.000Z", "A", "X2")  // 14:10
        << r.line("fail", "2026-12-23T13:20:00.000Z", "A", "X3")  // 14:20
        << r.line("fail", "2026-12-24T21:30:00.000Z", "B", "X3")  // 22:30 on the 24th
        << r.line("pass", "2026-12-24T21:40:00.000Z", "B", "");   // no serial
    const std::string tz = "TZ=Europe/Prague ";
    Outcome run = run_in(dir, tz + "$S --json --by station,day,shift,serial log.jsonl");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto s = nlohmann::json::parse(run.out)["model"];
    EXPECT_EQ(s["runs"], 6);
    EXPECT_EQ(s["runs_without_serial"], 1);
    EXPECT_EQ(s["first_pass_yield"], nlohmann::json({{"passed", 1}, {"boards", 3}}));
    EXPECT_EQ(s["final_yield"], nlohmann::json({{"passed", 2}, {"boards", 3}}));
    const auto row = [](const nlohmann::json& rows, const std::string& key) {
        for (const auto& each : rows)
            if (each["key"] == key) return each;
        return nlohmann::json();
    };
    const auto& by = s["by"];
    EXPECT_EQ(row(by["station"], "A")["runs"], 3);
    EXPECT_EQ(row(by["station"], "A")["boards"], 3) << "every board was first tested at A";
    EXPECT_EQ(row(by["station"], "B")["passed"], 2);
    EXPECT_EQ(row(by["station"], "B")["boards"], 0);
    EXPECT_EQ(row(by["day"], "2026-12-23")["runs"], 4);
    EXPECT_EQ(row(by["day"], "2026-12-24")["runs"], 2);
    EXPECT_EQ(row(by["shift"], "22:00")["runs"], 3) << by["shift"];
    EXPECT_EQ(row(by["shift"], "06:00")["runs"], 1);
    EXPECT_EQ(row(by["shift"], "14:00")["runs"], 2);
    EXPECT_EQ(row(by["serial"], "X3")["failed"], 2);
    EXPECT_EQ(row(by["serial"], "X1")["final_passed"], 1);
    ASSERT_EQ(s["never_passed"].size(), 1u);
    EXPECT_EQ(s["never_passed"][0]["serial"], "X3");
    EXPECT_EQ(s["never_passed"][0]["last_failure"]["start"], "2026-12-24T21:30:00.000Z");
    EXPECT_EQ(s["never_passed"][0]["last_failure"]["station"], "B");
    EXPECT_EQ(s["retests"], nlohmann::json::parse(R"([{"retests":0,"boards":1},
                                                     {"retests":1,"boards":2}])"));
    // The Pareto per board counts X1 and X3 once each, however often they failed.
    EXPECT_EQ(s["failures"][0]["count"], 3);
    EXPECT_EQ(s["failures"][0]["boards"], 2);
    EXPECT_EQ(s["failures_by_board"][0]["boards"], 2);

    run = run_in(dir, tz + "$S --by shift --shifts 19:00,07:00 log.jsonl");
    EXPECT_NE(run.out.find("  By shift (its start, local time):\n    time   runs"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("    07:00     2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    19:00     4"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  1 run without a serial number\n"), std::string::npos);
    EXPECT_NE(run.out.find("  1 board never passed:\n    X3: 2 runs, the last failed "
                           "2026-12-24 22:30 at B: SCC channel: bit stuck at a level; binary "
                           "loopback: wires swapped\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(
        run.out.find("  Retests per board:\n    tested once: 1 board  " + std::string(15, '#') +
                     "\n    1 retest: 2 boards    " + std::string(30, '#') + "\n"),
        std::string::npos)
        << run.out;

    // A window: from a local time, until the end of a day.
    run = run_in(dir, tz + "$S --json --since 2026-12-23T06:00 --until 2026-12-23 "
                           "log.jsonl");
    auto w = nlohmann::json::parse(run.out);
    EXPECT_EQ(w["model"]["runs"], 3);
    EXPECT_EQ(w["window"], nlohmann::json({{"since", "2026-12-23T05:00:00.000Z"},
                                           {"until", "2026-12-23T23:00:00.000Z"}}));
    run = run_in(dir, "$S --json --since 2026-12-24T21:35Z log.jsonl");
    EXPECT_EQ(nlohmann::json::parse(run.out)["model"]["runs"], 1);
}

// The tables and the runs as CSV: one shape, quoted where needed, the same
// bytes in every language, the runs in the order of their start.
TEST(Summary, CsvTablesAndRuns) {
    const TempFolder dir;
    Records r(dir);
    const std::string station = "line \"1\", east";
    std::ofstream(dir / "b.jsonl") << r.line("pass", "2026-12-23T09:00:00.000Z", station, "X1");
    std::ofstream(dir / "a.jsonl") << r.line("fail", "2026-12-23T08:00:00.000Z", station, "X1")
                                   << r.line("pass", "2026-12-23T10:00:00.000Z", "B", "");
    const std::string czech = czech_locale_env() + " LANG=cs_CZ.UTF-8 ";
    Outcome run = run_in(dir, "$S --csv --by station b.jsonl a.jsonl");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run_in(dir, czech + "$S --csv --by station b.jsonl a.jsonl").out, run.out);
    const auto rows = csv_rows(run.out);
    ASSERT_GT(rows.size(), 3u);
    for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size()) << run.out;
    const auto column = [&](const std::string& name) {
        return static_cast<std::size_t>(std::find(rows[0].begin(), rows[0].end(), name) -
                                        rows[0].begin());
    };
    bool total_row = false, station_row = false, failure_row = false;
    for (const auto& row : rows) {
        if (row[column("table")] == "total" && row[column("section")] == "model") {
            total_row = true;
            EXPECT_EQ(row[column("runs")], "3");
            EXPECT_EQ(row[column("boards")], "1");
            EXPECT_EQ(row[column("first_pass_passed")], "0");
            EXPECT_EQ(row[column("final_passed")], "1");
        }
        if (row[column("table")] == "station" && row[column("key")] == station) {
            station_row = true;
            EXPECT_EQ(row[column("runs")], "2");
        }
        if (row[column("table")] == "failures" && row[column("modes")] == "binio:swapped") {
            failure_row = true;
            EXPECT_EQ(row[column("failure_share")], "0.5000");
        }
    }
    EXPECT_TRUE(total_row) << run.out;
    EXPECT_TRUE(station_row) << run.out;
    EXPECT_TRUE(failure_row) << run.out;
    EXPECT_NE(run.out.find("\"line \"\"1\"\", east\""), std::string::npos) << run.out;

    run = run_in(dir, "$S --csv --runs b.jsonl a.jsonl");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto runs = csv_rows(run.out);
    ASSERT_EQ(runs.size(), 4u) << run.out;
    EXPECT_EQ(runs[0], (std::vector<std::string>{"start", "end", "duration_ms", "run_id", "section",
                                                 "station", "serial", "attempt", "repaired",
                                                 "result", "status", "faults", "modes", "channels",
                                                 "bits", "wires", "places"}));
    EXPECT_EQ(runs[1], (std::vector<std::string>{
                           "2026-12-23T08:00:00.000Z", "2026-12-23T08:00:00.000Z",
                           r.fail["duration_ms"].dump(), "00000000-0000-4000-8000-000000000002",
                           "model", station, "X1", "1", "false", "fail", "1", "2",
                           "scc:stuck binio:swapped", "2", "2.1", "1 6", ""}));
    EXPECT_EQ(runs[2][0], "2026-12-23T09:00:00.000Z");
    EXPECT_EQ(runs[2][7], "2") << "the board's second run";
    EXPECT_EQ(runs[3][6], "") << "no serial";
    EXPECT_EQ(runs[3][7], "") << "no serial, no attempt";
    EXPECT_EQ(run_in(dir, czech + "$S --csv --runs a.jsonl b.jsonl").out, run.out);
}

// Names a station may hold, written so that nothing takes them for more:
// a spreadsheet's formulas stay text in the CSV, and characters a writer
// might use as marks stay a name in the JSON, its table where it belongs.
TEST(Summary, HostileNamesStayNames) {
    const TempFolder dir;
    Records r(dir);
    const std::vector<std::string> names = {"=HYPERLINK(\"http://x\",\"y\")",
                                            "+cmd|' /C calc'!A0",
                                            "@SUM(1+1)",
                                            "-2+3",
                                            "\ttab",
                                            "\x01model.station\x01",
                                            "\\u0001"};
    std::string log;
    for (std::size_t i = 0; i < names.size(); ++i)
        log += r.line("pass", "2026-12-23T0" + std::to_string(i) + ":00:00.000Z", names[i],
                      "S" + std::to_string(i));
    std::ofstream(dir / "log.jsonl") << log;
    Outcome run = run_in(dir, "$S --json --by station log.jsonl");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto summary = nlohmann::json::parse(run.out);
    std::set<std::string> keys;
    for (const auto& row : summary["model"]["by"]["station"]) keys.insert(row["key"]);
    EXPECT_EQ(keys, std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(summary["board"]["by"]["station"], nlohmann::json::array());
    run = run_in(dir, "$S --csv --by station log.jsonl");
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> cells;
    for (const auto& row : csv_rows(run.out))
        for (const std::string& cell : row)
            if (cell.find_first_of("=+-@\t") == 0) cells.insert(cell);
    EXPECT_EQ(cells, std::set<std::string>()) << "a cell a spreadsheet would take for a formula";
    EXPECT_NE(run.out.find("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(",'@SUM(1+1),"), std::string::npos) << run.out;
}

// The page never goes over a log: not one given (by any name), nor a file
// that is not one of our pages (a log named where the page's name was left
// out); our own page is written again, through a file renamed into place.
TEST(Summary, ThePageNeverOverwritesALog) {
    const TempFolder dir;
    Records r(dir);
    const std::string log = r.line("fail", "2026-12-23T08:00:00.000Z", "A", "X1");
    std::ofstream(dir / "a.jsonl") << log;
    std::ofstream(dir / "b.jsonl") << log;
    run_in(dir, "ln -s a.jsonl link.jsonl");
    for (const char* call :
         {"--html a.jsonl b.jsonl", "--html link.jsonl a.jsonl", "--html *.jsonl"}) {
        const Outcome run = run_in(dir, std::string("$S ") + call);
        EXPECT_EQ(run.status, 4) << call;
        EXPECT_NE(run.err.find("the page was not written"), std::string::npos) << run.err;
        EXPECT_EQ(read_file(dir / "a.jsonl"), log) << call;
        EXPECT_EQ(read_file(dir / "b.jsonl"), log) << call;
    }
    EXPECT_NE(run_in(dir, "$S --html a.jsonl a.jsonl").err.find("one of the logs given"),
              std::string::npos);
    Outcome run = run_in(dir,
                         "$S --html page.html a.jsonl >/dev/null && $S "
                         "--html page.html b.jsonl >/dev/null && ls | grep page");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "page.html\n") << "no temporary file left";
    EXPECT_NE(read_file(dir / "page.html").find("<!DOCTYPE html>"), std::string::npos);
}

// A run id whose copies say different things is a conflict: named, and
// counted as the copy with the worst result, in either order of the logs.
// A window takes the boards first tested in it: a board that failed before
// it and passed in it is no first pass there.
TEST(Summary, ConflictsAndTheWindowsBoards) {
    const TempFolder dir;
    Records r(dir);
    const std::string fail = r.line("fail", "2026-12-23T08:00:00.000Z", "A", "X1");
    std::ofstream(dir / "a.jsonl") << fail << r.line("pass", "2026-12-23T09:00:00.000Z", "A", "X1");
    nlohmann::ordered_json copy = nlohmann::ordered_json::parse(fail);
    copy["result"] = "pass";
    copy["findings"] = nlohmann::ordered_json::array();
    std::ofstream(dir / "b.jsonl") << copy.dump() << "\n";
    std::string first;
    for (const char* order : {"a.jsonl b.jsonl", "b.jsonl a.jsonl"}) {
        const Outcome run = run_in(dir, std::string("$S --json ") + order);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto s = nlohmann::json::parse(run.out);
        EXPECT_EQ(s["duplicates"]["count"], 1);
        EXPECT_EQ(s["duplicates"]["conflicts"], 1);
        EXPECT_EQ(s["duplicates"]["runs"][0]["conflict"], true);
        EXPECT_EQ(s["model"]["first_pass_yield"], nlohmann::json({{"passed", 0}, {"boards", 1}}))
            << order;
        const Outcome text = run_in(dir, std::string("$S ") + order);
        EXPECT_NE(text.out.find("a conflict, counted as the copy with the worst result"),
                  std::string::npos)
            << text.out;
    }
    const Outcome run = run_in(dir, "$S --json --since 2026-12-23T08:30Z a.jsonl b.jsonl");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto s = nlohmann::json::parse(run.out)["model"];
    EXPECT_EQ(s["runs"], 1);
    EXPECT_EQ(s["first_pass_yield"], nlohmann::json({{"passed", 0}, {"boards", 0}}));
    EXPECT_EQ(s["retests"], nlohmann::json::array());
}

// A signal ends it while it writes too: to a reader that does not read,
// with a page asked for, which is there whole or not at all.
TEST(Summary, ASignalEndsItWhileItWrites) {
    const TempFolder dir;
    Records r(dir);
    std::string log;
    for (int i = 0; i < 2000; ++i)
        log += r.line("fail", "2026-12-23T08:00:00.000Z", "A", "X" + std::to_string(i));
    std::ofstream(dir / "log.jsonl") << log;
    const Outcome run = run_in(dir,
                               "mkfifo pipe; exec 3<>pipe; $S --json --by serial --html page.html "
                               "log.jsonl > pipe & pid=$!; sleep 1; kill -TERM $pid; "
                               "wait $pid; echo $?; ls | grep page");
    EXPECT_TRUE(run.out == "143\n" || run.out == "143\npage.html\n") << run.out << run.err;
    if (run.out == "143\npage.html\n") {
        EXPECT_NE(read_file(dir / "page.html").find("</html>"), std::string::npos);
    }
}

// A bad option of the summary is a usage error that says what is wrong.
TEST(Summary, BadOptionsAreSaid) {
    const TempFolder dir;
    std::ofstream(dir / "log.jsonl") << real_record(dir) << "\n";
    for (const auto& [call, said] : std::vector<std::pair<std::string, std::string>>{
             {"--by week log.jsonl",
              "--by takes station, day, shift, day_shift or serial, not 'week'"},
             {"--trend week log.jsonl", "--trend takes hour or day"},
             {"--target 101 log.jsonl", "--target takes a first-pass yield"},
             {"--target -1 log.jsonl", "--target takes a first-pass yield"},
             {"--csv --csv-separator . log.jsonl", "--csv-separator takes , or ;"},
             {"--serial '' log.jsonl", "--serial takes 1 to 64 printable ASCII characters"},
             {"--serial-file '' log.jsonl", "--serial-file needs a file name"},
             {"--repaired log.jsonl", "unrecognized option '--repaired'"},
             {"--shifts 6:00 log.jsonl", "--shifts takes the start of each shift"},
             {"--shifts 06:00,06:00 log.jsonl", "--shifts takes the start of each shift"},
             {"--since yesterday log.jsonl", "--since takes an ISO 8601 date or time"},
             {"--until 2026-13-01 log.jsonl", "--until takes an ISO 8601 date or time"},
             {"--runs log.jsonl", "--runs is a table of --csv"},
             {"--csv --json log.jsonl", "--csv and --json exclude each other"},
             {"--html log.jsonl", "no log given"},
             {"--html '' log.jsonl", "--html needs a file name"},
             {"--quick log.jsonl", "unrecognized option '--quick'"},
             {"--since 2026-02-31 log.jsonl", "--since takes an ISO 8601 date or time"},
             {"--since 2028-02-30 log.jsonl", "--since takes an ISO 8601 date or time"},
             {"--since 0000-01-01 log.jsonl", "--since takes an ISO 8601 date or time"},
             {"--until 2026-12-23T10:00:60Z log.jsonl", "--until takes an ISO 8601 date or time"},
             {"--since 2026-12-24 --until 2026-12-23 log.jsonl",
              "--until must be later than --since"},
             {"--since 2026-12-23T06:00Z --until 2026-12-23T06:00Z log.jsonl",
              "--until must be later than --since"},
         }) {
        const Outcome run = run_in(dir, "$S " + call);
        EXPECT_EQ(run.status, 2) << call;
        EXPECT_NE(run.err.find(said), std::string::npos) << call << ": " << run.err;
        // Two lines, as GNU tools say it: the problem, then where to read more.
        EXPECT_TRUE(run.err.ends_with("\nTry 'sccio-summary --help' for more information.\n") &&
                    std::count(run.err.begin(), run.err.end(), '\n') == 2)
            << call << ": " << run.err;
    }
    // The program that may hold a privilege reads no log.
    Outcome run = run_in(dir, "$P --summary log.jsonl");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("unrecognized option '--summary'"), std::string::npos) << run.err;
    // A page that cannot be written is said; the summary is still printed.
    run = run_in(dir, "$S --html no-such-folder/page.html log.jsonl");
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.err.find("--html no-such-folder/page.html: No such file or directory; the page "
                           "was not written"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("On the board model: 1 run of 1 board"), std::string::npos);
}

}  // namespace
}  // namespace sccio::testing
