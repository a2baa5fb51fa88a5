// SPDX-License-Identifier: MIT
// sccio-diagnose-sim at the bench, in a real terminal: the report on an
// 80x25 screen, --until-fail's beep and record, --scope until the break
// key, and a board map that says where to look without changing what is
// found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "json_lines.h"
#include "terminal.h"

namespace sccio::testing {
namespace {

const std::string DIAGNOSE = SCCIO_TEST_DIAGNOSE_SIM_BINARY;
const std::string EXAMPLE_MAP = SCCIO_TEST_EXAMPLE_MAP;
const std::string CZECH = czech_locale_env() + " LANG=cs_CZ.UTF-8";

// Types the command into an interactive bash at 80x25 and waits for the
// prompt after it: the rows from the command's line to that prompt.
std::vector<std::string> typed(const Shell& sh, const std::string& setup,
                               const std::string& command) {
    for (const char* name : {"ready", "status"}) std::remove((sh.folder() + "/" + name).c_str());
    sh.run(setup + "; P=" + shell_quote(DIAGNOSE) + "; cp " + shell_quote(EXAMPLE_MAP) +
           " map.toml; clear; touch ready");
    // The command typed once the screen is clear, not into the clearing.
    EXPECT_TRUE(sh.wait_for_file("ready"));
    sh.run(command + "; echo $? > status");
    EXPECT_TRUE(sh.wait_for_file("status", 120)) << command;
    const std::string line = "$ " + command + "; echo $? > status";
    std::vector<std::string> rows;
    for (int tries = 0; tries < 100; ++tries) {
        const std::vector<std::string> lines = sh.lines();
        std::size_t at = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line) at = i;
        std::size_t last = lines.size();
        while (last > at + 1 && lines[last - 1].empty()) --last;
        if (at < lines.size() && last > at + 1 && lines[last - 1] == "$")
            return {lines.begin() + static_cast<std::ptrdiff_t>(at),
                    lines.begin() + static_cast<std::ptrdiff_t>(last)};
        usleep(100'000);
    }
    ADD_FAILURE() << "no prompt after " << command;
    return rows;
}

std::string joined(const std::vector<std::string>& rows) {
    std::string all;
    for (const std::string& row : rows) all += row + "\n";
    return all;
}

// A sound board and boards of one to four faults: the command, the whole
// report and the prompt after it fit one 80x25 screen, in English and in
// Czech, with a board map's places too; every finding is on it. More
// faults than fit: it still fits, and says how many lines are left out.
TEST(Bench, TheReportFitsAnEightyByTwentyFiveScreen) {
    struct Board {
        const char* faults;
        std::vector<const char*> shown;  // in every language
    };
    const std::vector<Board> boards = {
        {"", {"SCC0", "SCC7"}},
        {"scc2:stuck=1:0", {"SCC2"}},
        {"scc2:stuck=1:0,binio:swap=1:6", {"SCC2", "1>6"}},
        {"scc2:stuck=1:0,scc5:short=0:1,binio:swap=1:6", {"SCC2", "SCC5", "1>6"}},
        {"scc0:stuck=0:0,scc3:stuck=7:1,scc5:short=0:1,binio:swap=1:6",
         {"SCC0", "SCC3", "SCC5", "1>6"}},
        {"scc0:stuck=0:0,scc1:stuck=1:1,scc2:stuck=2:0,scc3:stuck=3:1,scc4:stuck=4:0,"
         "scc5:stuck=5:1,scc6:stuck=6:0,scc7:stuck=7:1,binio:swap=1:6",
         {}},
    };
    for (const bool czech : {false, true})
        for (const bool mapped : {false, true})
            for (const Board& board : boards) {
                const Shell sh;
                const std::string command =
                    std::string("$P --log log.jsonl") + (mapped ? " --board-map map.toml" : "");
                const std::vector<std::string> rows =
                    typed(sh,
                          "export SCCIO_SIM=" + shell_quote(board.faults) +
                              (czech ? " " + CZECH : std::string(" LANG=C")),
                          command);
                const std::string screen = joined(rows);
                const std::string what = std::string(board.faults) + (czech ? " in Czech" : "") +
                                         (mapped ? ", mapped" : "") + ":\n" + screen;
                ASSERT_GE(rows.size(), 3u) << what;
                EXPECT_LE(rows.size(), 25u) << what;
                for (const char* text : board.shown)
                    EXPECT_NE(screen.find(text), std::string::npos) << text << " in " << what;
                const bool left_out =
                    screen.find(czech ? "ještě" : "more line") != std::string::npos;
                EXPECT_EQ(left_out, board.shown.empty()) << what;
                EXPECT_NE(rows[rows.size() - 2].find(czech ? "Výsledek" : "Result"),
                          std::string::npos)
                    << "the result is the last line: " << what;
            }
}

// --until-fail stops at the pass where an intermittent fault first shows,
// rings the terminal's bell, says so, and keeps the record; the bell goes
// to the terminal, never into the files the output is sent to.
TEST(Bench, UntilFailStopsAtTheFirstFaultAndRings) {
    const Shell sh;
    const std::vector<std::string> rows = typed(sh, "export SCCIO_SIM=binio:flaky=70000 LANG=C",
                                                "$P --until-fail --quick --log log.jsonl");
    EXPECT_EQ(sh.file("status"), "1\n");
    EXPECT_TRUE(sh.bell_rang());
    const std::string screen = joined(rows);
    EXPECT_NE(screen.find("Until the first fault: it showed in pass 5, after 0:0"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("The binary loopback fails now and then"), std::string::npos) << screen;
    const std::vector<nlohmann::json> records = json_lines(sh.file("log.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["until_fail"], true);
    EXPECT_EQ(records[0]["passes"]["completed"], 5);
    EXPECT_EQ(records[0]["passes"]["requested"], 1'000'000);
    EXPECT_EQ(records[0]["result"], "fail");

    const Shell quiet;
    typed(quiet, "export SCCIO_SIM=binio:flaky=70000 LANG=C",
          "$P --until-fail --quick --repeat 3 >out 2>err");
    EXPECT_EQ(quiet.file("status"), "0\n") << "no fault within the 3 passes it may make";
    EXPECT_FALSE(quiet.bell_rang());
    EXPECT_NE(quiet.file("out").find("Until the first fault: none showed in 3 passes"),
              std::string::npos)
        << quiet.file("out");
    typed(quiet, "true", "$P --until-fail --quick >out 2>err");
    EXPECT_EQ(quiet.file("status"), "1\n");
    EXPECT_TRUE(quiet.bell_rang()) << "the terminal rings though stdout and stderr are files";
    EXPECT_EQ(quiet.file("out").find('\a'), std::string::npos);
    EXPECT_EQ(quiet.file("err").find('\a'), std::string::npos);
}

// The break key ends --until-fail on a sound board: status 130, an
// interrupted record, no bell.
TEST(Bench, UntilFailEndsCleanlyOnTheBreakKey) {
    const Shell sh;
    sh.run("export SCCIO_SIM= LANG=C; P=" + shell_quote(DIAGNOSE) + "; clear");
    sh.run("$P --until-fail --log log.jsonl; echo $? > status");
    ASSERT_TRUE(sh.wait_for_text("until the first fault", 60));
    sh.send_keys("C-c");
    ASSERT_TRUE(sh.wait_for_file("status", 60));
    EXPECT_EQ(sh.file("status"), "130\n");
    EXPECT_FALSE(sh.bell_rang());
    const std::vector<nlohmann::json> records = json_lines(sh.file("log.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["interrupted"], true);
    EXPECT_EQ(records[0]["until_fail"], true);
    EXPECT_EQ(records[0]["result"], "incomplete");
}

// --scope loops until the break key, says once a second how it goes, and
// ends with 130; it keeps no record and takes no option of a run.
TEST(Bench, ScopeLoopsUntilTheBreakKeyAndSaysHowItGoes) {
    struct Case {
        const char* faults;
        const char* target;
        const char* start;
        const char* last;
        const char* accesses;  // before it starts: the accesses, levels and trigger
    };
    for (const Case& c :
         {Case{"", "scc2:bit5", "Scope loop on SCC2 data bit 5, again and again",
               ": last read 0x00 0x20, as expected; ",
               "\n  access and byte    bit 5\n  1. out 0x312 0x0D  0\n  2. out 0x312 0x00  0\n"
               "  3. out 0x312 0x0D  0\n  4. in  0x312 0x00  0\n  5. out 0x312 0x0D  0\n"
               "  6. out 0x312 0x20  1  <- trigger on this write\n  7. out 0x312 0x0D  0\n"
               "  8. in  0x312 0x20  1\n"},
          Case{"binio:open=3:0", "wire3", "Scope loop on loopback wire 3, again and again",
               ": last read 0x00 0x00, expected 0x00 0x08: bit 3 differs; ",
               "\n  access and byte    wire 3\n  1. out 0x30C 0x00  0\n  2. in  0x30A 0x00  0\n"
               "  3. out 0x30C 0x08  1  <- trigger on this write\n  4. in  0x30A 0x08  1\n"}}) {
        const TempFolder dir;
        const Outcome run = run_bash_in(dir, DIAGNOSE,
                                        std::string("export SCCIO_SIM=") + shell_quote(c.faults) +
                                            " LANG=C; $P --scope " + c.target + " --board-map " +
                                            shell_quote(EXAMPLE_MAP) +
                                            " & sleep 2.5; kill -INT $!; wait $!; echo $?; ls");
        EXPECT_EQ(run.out, "130\nerr\nout\n") << run.err;
        EXPECT_TRUE(run.err.starts_with("sccio-diagnose-sim: " + std::string(c.start))) << run.err;
        EXPECT_NE(run.err.find("; probe "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.accesses), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("no record is kept"), std::string::npos) << run.err;
        std::size_t statuses = 0;
        for (std::size_t at = 0; (at = run.err.find(" loops in ", at)) != std::string::npos; ++at)
            ++statuses;
        EXPECT_GE(statuses, 2u) << "once a second, and at the end: " << run.err;
        // The last it says: the last read against the expected.
        const std::size_t last = run.err.rfind("sccio-diagnose-sim: ");
        EXPECT_NE(run.err.find(c.last, last), std::string::npos) << run.err;
    }
    const TempFolder dir;
    for (const char* wrong : {"--scope scc8", "--scope scc1-2", "--scope wire3 --json",
                              "--scope scc0 --log x.jsonl", "--scope scc0 --until-fail"}) {
        const Outcome run = run_bash_in(dir, DIAGNOSE, std::string("$P ") + wrong);
        EXPECT_EQ(run.status, 2) << wrong;
        EXPECT_NE(run.err.find("--scope"), std::string::npos) << wrong << ": " << run.err;
    }
}

// The scope's status line, live and last, is cut to the terminal's width,
// never wrapped, at 40 columns and at 80; the last one stays.
TEST(Bench, ScopeStatusLineIsCutToTheTerminalsWidth) {
    for (const int columns : {40, 80}) {
        const Shell sh;
        sh.run("stty cols " + std::to_string(columns) +
               "; export SCCIO_SIM=binio:open=3:0 LANG=C; P=" + shell_quote(DIAGNOSE) +
               "; clear; $P --scope wire3; echo $? > status.tmp; mv status.tmp status");
        ASSERT_TRUE(sh.wait_for_text("loopback wire 3: last read ")) << columns;
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        sh.send_keys("C-c");
        ASSERT_TRUE(sh.wait_for_file("status")) << columns;
        EXPECT_EQ(sh.file("status"), "130\n");
        const std::string said =
            "loopback wire 3: last read 0x00 0x00, expected 0x00 0x08: bit 3 differs; ";
        std::size_t statuses = 0;
        for (const std::string& line : sh.lines()) {
            if (!line.starts_with("loopback wire 3: ")) continue;
            ++statuses;
            // Three columns short: room for the "^C" the terminal echoes.
            EXPECT_LE(line.size(), static_cast<std::size_t>(columns - 3)) << line;
            EXPECT_TRUE(said.starts_with(line) || line.starts_with(said)) << line;
        }
        EXPECT_EQ(statuses, 1u) << "the live line is redrawn in place, the last one stays";
    }
}

// With channels that share one register 13, a data bit's hint names the
// chip the model put the fault on (SCC2's, U12), the address line's hint
// the decoder's pin.
TEST(Bench, AHintNamesTheChipThatHoldsTheFaultWhenChannelsShareARegister) {
    const TempFolder dir;
    const Outcome run = run_bash_in(
        dir, DIAGNOSE,
        "SCCIO_SIM=addr=1:0,scc2:stuck=1:0 LANG=C $P --board-map " + shell_quote(EXAMPLE_MAP));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("  SCC2 data bit 1 stuck at 0; check U12 pin 1 (D1)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("reach one register 13; check U3 pin 2 (A1)\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("U10"), std::string::npos) << run.out;
}

// A map adds where to look to the record and changes nothing that is
// found; a bad map is refused before anything runs, naming file, line
// and key.
TEST(Bench, ABoardMapChangesNoFindingAndABadOneRunsNothing) {
    const TempFolder dir;
    const std::string sim = "export SCCIO_SIM='scc2:stuck=1:0,binio:swap=1:6' LANG=C; ";
    const Outcome plain = run_bash_in(dir, DIAGNOSE, sim + "$P --json");
    const Outcome mapped =
        run_bash_in(dir, DIAGNOSE, sim + "$P --json --board-map " + shell_quote(EXAMPLE_MAP));
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(mapped.status, 1);
    nlohmann::json without = nlohmann::json::parse(plain.out);
    nlohmann::json with = nlohmann::json::parse(mapped.out);
    EXPECT_EQ(with["board_map"]["board"], "EXAMPLE rev. A (made-up designators)");
    ASSERT_EQ(with["findings"].size(), without["findings"].size());
    for (std::size_t i = 0; i < with["findings"].size(); ++i) {
        EXPECT_TRUE(with["findings"][i].contains("where")) << with["findings"][i];
        with["findings"][i].erase("where");
    }
    EXPECT_EQ(with["findings"], without["findings"]);
    EXPECT_EQ(with["components"], without["components"]);

    std::ofstream(dir / "bad.toml") << "board = \"B\"\n\n[scc3]\nchip = \"U12\"\ndata = [1, 2]\n";
    for (const bool czech : {false, true}) {
        const Outcome run = run_bash_in(dir, DIAGNOSE,
                                        (czech ? "export " + CZECH + "; " : std::string()) +
                                            "$P --board-map bad.toml --log log");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, czech ? "sccio-diagnose-sim: --board-map bad.toml:5:8: scc3.data: "
                                   "musí být seznam 8 vývodů; nic nebylo spuštěno\n"
                                 : "sccio-diagnose-sim: --board-map bad.toml:5:8: scc3.data: "
                                   "must be a list of 8 pins; nothing was run\n");
        EXPECT_EQ(read_file(dir / "log"), "") << "nothing is logged";
    }
}

}  // namespace
}  // namespace sccio::testing
