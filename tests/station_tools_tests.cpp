// SPDX-License-Identifier: MIT
// What a test station's tools get: the run as an OCP Test and Validation
// stream, and a summary of the logs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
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

std::vector<nlohmann::json> artifacts(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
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

}  // namespace
}  // namespace sccio::testing
