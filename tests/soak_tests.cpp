// SPDX-License-Identifier: MIT
// The soak loop (--soak) in a real terminal, an interactive bash in tmux at
// 80x25: the error list and its bell, p and space, q, Ctrl+Z and fg,
// Ctrl+C and a closed window, in English and in Czech; the terminal left as
// found whatever ends it, and the record it keeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "json_lines.h"
#include "terminal.h"

namespace sccio::testing {
namespace {

const std::string DIAGNOSE = SCCIO_TEST_DIAGNOSE_SIM_BINARY;
const std::string EXAMPLE_MAP = SCCIO_TEST_EXAMPLE_MAP;
// SCC3's bit 0 goes wrong about once a pass, in one check or another.
const std::string SOAK = "SCCIO_SIM=scc3:flaky=150000 " + shell_quote(DIAGNOSE) +
                         " --soak --board-map " + shell_quote(EXAMPLE_MAP) +
                         " --log log.jsonl > report";

// The shell's settings before the loop, then the loop on a line of its own.
void start(const Shell& sh, const std::string& env = "LANG=C") {
    sh.run("stty -g > before; export " + env + "; clear");
    sh.run(SOAK);
}

// Once the loop has ended: its status, and the settings as the shell has them.
void after(const Shell& sh) {
    sh.run("echo $? > status; stty -g > after.tmp; mv after.tmp after");
    ASSERT_TRUE(sh.wait_for_file("after", 60)) << "the loop never ended";
}

void expect_terminal_as_found(const Shell& sh) {
    EXPECT_FALSE(sh.file("before").empty());
    EXPECT_EQ(sh.file("before"), sh.file("after"));
}

// Every line the loop drew (not the shell's own) within
// 79 columns: nothing wraps.
void expect_fits_80_columns(const Shell& sh) {
    for (const std::string& line : sh.lines()) {
        bool drawn = false;
        for (const char* start : {"pass ", "průchod ", "Soak loop", "Zátěžová", "p or space",
                                  "p nebo", "PAUSED", "POZASTAVENO"})
            drawn = drawn || line.starts_with(start);
        if (!drawn) continue;
        std::size_t columns = 0;
        for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        EXPECT_LE(columns, 79u) << line;
    }
}

// q: the loop ends with the report, status 1 (SCC3's fault), the terminal
// as found, every line it drew within 80 columns.
void end_with_q(const Shell& sh) {
    sh.send_keys("q");
    after(sh);
    EXPECT_EQ(sh.file("status"), "1\n");
    expect_terminal_as_found(sh);
    expect_fits_80_columns(sh);
}

// The header's pass number on the screen now.
std::string header(const Shell& sh, const std::string& starts) {
    for (const std::string& line : sh.lines())
        if (line.starts_with(starts)) return line;
    return {};
}

TEST(Soak, ListsEachBadPassRingsPausesAndEndsOnQ) {
    const Shell sh;
    start(sh);
    ASSERT_TRUE(sh.wait_for_text("p or space: pause   q: end with the report   Ctrl+C: end"));
    // An entry: the pass, the time, the check, the bit and the map's pin.
    ASSERT_TRUE(sh.wait_for_text("Test datove casti SCC3: 1 bad read, bit 0; U12 pin 40 (D0)"));
    EXPECT_TRUE(sh.bell_rang());
    for (const std::string& key : {std::string("p"), std::string("Space")}) {
        sh.send_keys(key);
        ASSERT_TRUE(sh.wait_for_text("PAUSED: p or space resumes, q ends with the report"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string paused = header(sh, "Soak loop: pass ");
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(header(sh, "Soak loop: pass ").substr(0, 24), paused.substr(0, 24))
            << "no pass runs while paused";
        sh.send_keys(key);
        ASSERT_TRUE(sh.wait_for_text("Ctrl+C: end"));
    }
    end_with_q(sh);
    const std::string report = sh.file("report");
    EXPECT_NE(report.find("SCC3 fails now and then"), std::string::npos) << report;
    EXPECT_NE(report.find("  SCC3, bad reads by bit: bit 0: "), std::string::npos) << report;
    const std::vector<nlohmann::json> records = json_lines(sh.file("log.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    const nlohmann::json& soak = records[0]["soak"];
    ASSERT_TRUE(soak.is_object()) << records[0].dump();
    ASSERT_FALSE(soak["errors"].empty());
    EXPECT_EQ(soak["errors"][0]["bits"], nlohmann::json::array({0}));
    EXPECT_GT(soak["bit_counts"]["scc3"][0].get<int>(), 0);
    EXPECT_EQ(records[0]["interrupted"], false) << "q ends the loop as asked";
}

TEST(Soak, CtrlZAndFgGiveTheTerminalBackAndTakeItAgain) {
    const Shell sh;
    start(sh);
    ASSERT_TRUE(sh.wait_for_text("Ctrl+C: end"));
    sh.send_keys("C-z");
    ASSERT_TRUE(sh.wait_for_text("Stopped"));
    sh.run("stty -g > during.tmp; mv during.tmp during");
    ASSERT_TRUE(sh.wait_for_file("during"));
    EXPECT_EQ(sh.file("during"), sh.file("before")) << "stopped, the shell has its settings";
    sh.run("clear; fg");
    ASSERT_TRUE(sh.wait_for_text("Ctrl+C: end"));
    end_with_q(sh);
}

TEST(Soak, CtrlCEndsItWithTheReportAndTheTerminalAsFound) {
    const Shell sh;
    start(sh);
    ASSERT_TRUE(sh.wait_for_text("Ctrl+C: end"));
    sh.send_keys("C-c");
    after(sh);
    EXPECT_EQ(sh.file("status"), "130\n");
    expect_terminal_as_found(sh);
    EXPECT_NE(sh.file("report").find("Soak loop: "), std::string::npos) << sh.file("report");
    const std::vector<nlohmann::json> records = json_lines(sh.file("log.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["interrupted"], true);
}

TEST(Soak, InCzech) {
    const Shell sh;
    start(sh, czech_locale_env() + " LANG=cs_CZ.UTF-8");
    ASSERT_TRUE(sh.wait_for_text("Zátěžová smyčka: průchod "));
    ASSERT_TRUE(sh.wait_for_text("p nebo mezerník: pauza   q: konec se zprávou   Ctrl+C: konec"));
    ASSERT_TRUE(sh.wait_for_text("Test datove casti SCC3: 1 chybné čtení, bit 0; U12"));
    sh.send_keys("p");
    ASSERT_TRUE(sh.wait_for_text("POZASTAVENO: p nebo mezerník pokračuje, q skončí se zprávou"));
    end_with_q(sh);
    EXPECT_NE(sh.file("report").find("Zátěžová smyčka: "), std::string::npos);
}

// The window closed under it: the loop ends by SIGHUP and still keeps its
// record.
TEST(Soak, ClosedWindowEndsItAndTheRecordIsKept) {
    const TempFolder kept;
    const std::string log = kept.path() + "/log.jsonl";
    {
        const Shell sh;
        sh.run("export LANG=C; SCCIO_SIM=scc3:flaky=150000 " + shell_quote(DIAGNOSE) +
               " --soak --log " + shell_quote(log) + " > report");
        ASSERT_TRUE(sh.wait_for_text("Ctrl+C: end"));
    }  // the tmux server goes, and the window with it
    std::string text;
    for (int tries = 0; tries < 100 && text.empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        text = run_command("cat " + shell_quote(log) + " 2>/dev/null");
    }
    const std::vector<nlohmann::json> records = json_lines(text);
    ASSERT_EQ(records.size(), 1u) << text;
    EXPECT_EQ(records[0]["interrupted"], true);
    EXPECT_EQ(records[0]["signal"], "SIGHUP") << records[0].dump();
}

}  // namespace
}  // namespace sccio::testing
