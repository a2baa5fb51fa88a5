// SPDX-License-Identifier: MIT
// What a line asks of the summary: is it the boards or a station? A week of
// six stations where one station's loopback wire 5 went bad for a day; the
// boards that failed at a station and passed their next run untouched; one
// board's runs in order; the CSV a spreadsheet reads; the page a supervisor
// prints in black and white.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "summary_outputs.h"
#include "terminal.h"

namespace sccio::testing {
namespace {

using json = nlohmann::ordered_json;

// Records of real runs on the board model, given their own run id, start,
// station, serial and duration.
struct Line {
    json pass, open5, stuck;
    int next = 0;

    explicit Line(const TempFolder& dir) {
        const Outcome made = run_in(dir,
                                    "$P --quick --serial P --log p.jsonl >/dev/null; "
                                    "SCCIO_SIM=binio:open=5:0 $P --quick --serial O --log o.jsonl "
                                    ">/dev/null; SCCIO_SIM=scc2:stuck=1:0 $P --quick --serial S "
                                    "--log s.jsonl >/dev/null; true");
        EXPECT_EQ(made.status, 0) << made.err;
        pass = json::parse(read_file(dir / "p.jsonl"));
        open5 = json::parse(read_file(dir / "o.jsonl"));
        stuck = json::parse(read_file(dir / "s.jsonl"));
    }
    // start in UTC minutes after 2026-12-21T00:00Z (a Monday).
    std::string line(const json& base, long minute, const std::string& station,
                     const std::string& serial, int duration_ms = 40'000, bool repaired = false) {
        json r = base;
        char text[64];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", ++next);
        r["run_id"] = text;
        const long day = minute / 1440;
        std::snprintf(text, sizeof text, "2026-12-%02ldT%02ld:%02ld:00.000Z", 21 + day,
                      minute % 1440 / 60, minute % 60);
        r["start"] = r["end"] = text;
        r["station"] = station;
        r["serial"] = serial;
        r["duration_ms"] = duration_ms;
        if (repaired) r["repaired"] = true;
        return r.dump() + "\n";
    }
};

// A week, six stations, a board every 20 minutes at each; now and then a
// board fails anywhere (an SCC bit, or wire 5) and passes its retest at the
// next station. FT-03's fixture loses wire 5 from Wednesday 14:00 to
// Thursday 14:00 UTC: most of its boards fail there and pass elsewhere.
struct Week {
    std::uint64_t planted = 0;        // FT-03's wire 5 failures in its bad day
    std::uint64_t ft03_wire5 = 0;     // all of FT-03's wire 5 failures
    std::uint64_t ft03_runs = 0;      // all of its runs
    std::uint64_t ft03_retested = 0;  // its failures retested with no repair, passed
    std::uint64_t ft03_repaired = 0;  // its failures passed after a repair
    std::set<std::string> ft03_boards;
    std::map<std::string, std::uint64_t> retested;  // by station: failures passed untouched
};

Week write_week(const TempFolder& dir, Line& line) {
    Week w;
    std::mt19937 random(36);
    std::uniform_real_distribution<double> chance(0, 1);
    std::map<std::string, std::string> logs;
    int serial = 0;
    for (long minute = 0; minute < 7 * 1440; minute += 20)
        for (int s = 1; s <= 6; ++s) {
            const std::string station = "FT-0" + std::to_string(s);
            const std::string next = "FT-0" + std::to_string(s % 6 + 1);
            const std::string sn = "SN" + std::to_string(++serial);
            const bool bad = s == 3 && minute >= 2 * 1440 + 14 * 60 && minute < 3 * 1440 + 14 * 60;
            const double c = chance(random);
            const json* result = &line.pass;
            if (bad && c < 0.6) result = &line.open5;
            if (!bad && c < 0.01) result = &line.open5;
            if (!bad && c >= 0.01 && c < 0.03) result = &line.stuck;
            // One in four failures of the stuck bit is repaired before its retest.
            const bool repaired = result == &line.stuck && chance(random) < 0.25;
            logs[station] += line.line(*result, minute, station, sn);
            if (s == 3) {
                ++w.ft03_runs;
                if (result == &line.open5) {
                    ++w.ft03_wire5;
                    w.planted += bad;
                }
            }
            if (result == &line.pass) continue;
            // Retested ten minutes later at the next station (or at the same one after a repair).
            logs[repaired ? station : next] +=
                line.line(line.pass, minute + 10, repaired ? station : next, sn, 41'000, repaired);
            if (!repaired) ++w.retested[station];
            if (s == 3) {
                if (repaired) {
                    ++w.ft03_repaired;
                } else {
                    ++w.ft03_retested;
                    w.ft03_boards.insert(sn);
                }
            }
            if (repaired && s == 3) ++w.ft03_runs;
            if (!repaired && s % 6 + 1 == 3) ++w.ft03_runs;
        }
    for (const auto& [station, text] : logs) std::ofstream(dir / (station + ".jsonl")) << text;
    return w;
}

const json* find_row(const json& rows, const std::map<std::string, json>& wanted) {
    for (const auto& row : rows) {
        bool all = true;
        for (const auto& [key, value] : wanted) all = all && row.contains(key) && row[key] == value;
        if (all) return &row;
    }
    return nullptr;
}

TEST(SummaryLine, ThePlantedFixtureFaultIsNamedOnTopAndItsRetestPassesCounted) {
    const TempFolder dir;
    Line line(dir);
    const Week w = write_week(dir, line);
    const std::string logs =
        "FT-05.jsonl FT-02.jsonl FT-03.jsonl FT-01.jsonl FT-06.jsonl FT-04.jsonl";
    const Outcome run = run_in(dir, "TZ=UTC $S --json " + logs);
    ASSERT_EQ(run.status, 0) << run.err;
    const json s = json::parse(run.out)["model"]["stations"];

    // Wire 5 at FT-03, counted as the logs were written; named first, and
    // no other station is named: the failures scattered over the line are
    // not a station's.
    const json* cell = find_row(
        s["parts"],
        {{"station", "FT-03"}, {"component", "binio"}, {"kind", "open"}, {"part", "wire5"}});
    ASSERT_NE(cell, nullptr) << s["parts"].dump();
    EXPECT_EQ((*cell)["runs"], w.ft03_wire5);
    EXPECT_EQ((*cell)["station_runs"], w.ft03_runs);
    ASSERT_FALSE(s["outliers"].empty());
    EXPECT_EQ(s["outliers"][0]["station"], "FT-03");
    EXPECT_EQ(s["outliers"][0]["part"], "wire5");
    EXPECT_LT(s["outliers"][0]["p_value"].get<double>(), 1e-10);
    for (const auto& o : s["outliers"]) EXPECT_EQ(o["station"], "FT-03") << o.dump();
    EXPECT_GT(w.planted, 20u);

    // Its boards failed there and passed the next run elsewhere, untouched:
    // retest passes against FT-03; those repaired first are not.
    const json* ff = find_row(s["false_fails"], {{"station", "FT-03"}});
    ASSERT_NE(ff, nullptr);
    EXPECT_EQ((*ff)["retest_passes"], w.ft03_retested);
    EXPECT_EQ((*ff)["repaired"], w.ft03_repaired);
    EXPECT_EQ((*ff)["failures"], w.ft03_retested + w.ft03_repaired);
    EXPECT_EQ(std::set<std::string>((*ff)["boards"].begin(), (*ff)["boards"].end()), w.ft03_boards);
    // Every station's own, and none for passing another's boards.
    for (const auto& f : s["false_fails"])
        EXPECT_EQ(f["retest_passes"], w.retested.at(f["station"].get<std::string>())) << f.dump();

    // Cycle time: FT-03's runs take 40 s, its retests of others' boards 41 s.
    const json* cycle = find_row(s["cycle_time"], {{"station", "FT-03"}});
    ASSERT_NE(cycle, nullptr);
    EXPECT_EQ((*cycle)["median_ms"], 40'000);
    EXPECT_EQ((*cycle)["runs"], w.ft03_runs);
    EXPECT_EQ((*cycle)["hours"], 7 * 24);
    EXPECT_EQ((*cycle)["boards"], w.ft03_runs - w.ft03_repaired) << "a repaired board ran twice";
    EXPECT_NEAR((*cycle)["runs_per_hour"].get<double>(), static_cast<double>(w.ft03_runs) / 168,
                1e-9);

    // The text names it before the yields, with its figures.
    const Outcome text = run_in(dir, "TZ=UTC $S " + logs);
    const std::size_t named = text.out.find("    FT-03: binary loopback: wire open, on wire 5 in " +
                                            std::to_string(w.ft03_wire5) + " of the ");
    EXPECT_NE(named, std::string::npos) << text.out;
    EXPECT_LT(named, text.out.find("first-pass yield:")) << text.out;
}

// A board's runs, from logs in any order and records in any order in them:
// the same timeline, numbered; fail, an interrupted run, pass counts as a
// retest pass against the failing station; a board asked for and not in
// the logs is said.
TEST(SummaryLine, ABoardsTimelineFromLogsInAnyOrder) {
    const TempFolder dir;
    Line line(dir);
    json interrupted = line.pass;
    interrupted["result"] = "incomplete";
    interrupted["interrupted"] = true;
    interrupted["signal"] = "SIGINT";
    std::ofstream(dir / "b.jsonl")
        << line.line(line.pass, 300, "B", "X", 52'000)
        << line.line(line.open5, 60, "A", "X", 45'000) << line.line(line.pass, 5, "B", "Z");
    std::ofstream(dir / "a.jsonl") << line.line(interrupted, 120, "C", "X", 3'000)
                                   << line.line(line.stuck, 0, "A", "X", 44'000);
    std::ofstream(dir / "serials.txt") << "  Z \n\nQ\n";
    std::string first;
    for (const char* order : {"a.jsonl b.jsonl", "b.jsonl a.jsonl"}) {
        const Outcome run = run_in(dir, std::string("TZ=UTC $S --json --serial X "
                                                    "--serial-file serials.txt ") +
                                            order);
        ASSERT_EQ(run.status, 0) << run.err;
        const json s = json::parse(run.out)["model"];
        if (first.empty()) first = s["timelines"].dump();
        EXPECT_EQ(s["timelines"].dump(), first) << order;
        ASSERT_EQ(s["timelines"].size(), 2u) << "X and Z; Q has no run";
        const json& x = s["timelines"][0];
        EXPECT_EQ(x["serial"], "X");
        std::vector<std::string> seen;
        for (const auto& r : x["runs"])
            seen.push_back(std::to_string(r["attempt"].get<int>()) + " " +
                           r["start"].get<std::string>().substr(11, 5) + " " +
                           r["station"].get<std::string>() + " " + r["result"].get<std::string>() +
                           " " + std::to_string(r["duration_ms"].get<int>()));
        EXPECT_EQ(seen,
                  (std::vector<std::string>{"1 00:00 A fail 44000", "2 01:00 A fail 45000",
                                            "3 02:00 C incomplete 3000", "4 05:00 B pass 52000"}));
        EXPECT_EQ(x["runs"][1]["findings"][0]["wires"], json::array({5}));
        EXPECT_EQ(x["runs"][0]["findings"][0]["bits"], json::array({1}));
        EXPECT_EQ(x["runs"][0]["findings"][0]["channels"], json::array({2}));
        // A retest pass at A (the run before the pass failed there), none at C.
        const json* a = find_row(s["stations"]["false_fails"], {{"station", "A"}});
        ASSERT_NE(a, nullptr);
        EXPECT_EQ((*a)["failures"], 2);
        EXPECT_EQ((*a)["retest_passes"], 1);
        EXPECT_EQ((*a)["boards"], json::array({"X"}));
    }
    const Outcome text = run_in(dir, "TZ=UTC $S --serial Q --serial X b.jsonl a.jsonl");
    EXPECT_NE(text.out.find("  Board Q: no run in the logs\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  Board X: 4 runs\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("binary loopback: wire open (wire 5)"), std::string::npos);
    EXPECT_NE(text.out.find("SCC channel: bit stuck at a level (SCC2 bit 1)"), std::string::npos);
    const Outcome missing = run_in(dir, "$S --serial-file nothing.txt a.jsonl");
    EXPECT_EQ(missing.status, 4);
    EXPECT_NE(missing.err.find("--serial-file nothing.txt: No such file or directory"),
              std::string::npos)
        << missing.err;
}

// --repaired on a run is kept in its record, which the schema takes.
TEST(SummaryLine, TheRepairIsKeptInTheRecord) {
    const TempFolder dir;
    const Outcome run =
        run_in(dir,
               "$P --quick --serial R --repaired --log r.jsonl >/dev/null && "
               "$P --quick --serial R --log r.jsonl >/dev/null; "
               "/usr/bin/python3 " SCCIO_TEST_VALIDATOR " " SCCIO_TEST_SCHEMA " r.jsonl");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const auto lines = read_file(dir / "r.jsonl");
    const auto second = lines.find('\n') + 1;
    EXPECT_EQ(json::parse(lines.substr(0, second))["repaired"], true);
    EXPECT_FALSE(json::parse(lines.substr(second)).contains("repaired"));
}

// Each column means one thing in every row that fills it; ';' where asked
// gives the same cells; the trend and the day-by-shift table are tables of
// their own.
TEST(SummaryLine, CsvOneMeaningPerColumnAndSemicolons) {
    const TempFolder dir;
    Line line(dir);
    std::ofstream(dir / "log.jsonl")
        << line.line(line.open5, 5 * 60 + 30, "east; 1", "X1")  // 05:30: the night of the 20th
        << line.line(line.pass, 6 * 60 + 30, "B", "X1")
        << line.line(line.pass, 23 * 60, "B", "X2")  // 23:00: the night shift of the 21st
        << line.line(line.stuck, 24 * 60 + 60, "east; 1", "X3");  // 01:00 on the 22nd: the same
    const std::string summary = "TZ=UTC $S --csv --by station,day_shift ";
    const Outcome comma = run_in(dir, summary + "log.jsonl");
    const Outcome semicolon = run_in(dir, summary + "--csv-separator ';' log.jsonl");
    ASSERT_EQ(comma.status, 0) << comma.err;
    const auto rows = csv_rows(comma.out);
    EXPECT_EQ(csv_rows(semicolon.out, ';'), rows);
    EXPECT_NE(semicolon.out.find("\"east; 1\""), std::string::npos) << semicolon.out;
    const std::vector<std::string>& header = rows.at(0);
    EXPECT_EQ(std::set<std::string>(header.begin(), header.end()).size(), header.size());
    EXPECT_EQ(std::find(header.begin(), header.end(), "share"), header.end()) << "two meanings";
    const auto at = [&](const std::vector<std::string>& row, const std::string& name) {
        const auto found = std::find(header.begin(), header.end(), name);
        EXPECT_NE(found, header.end()) << name;
        return row.at(static_cast<std::size_t>(found - header.begin()));
    };
    std::map<std::string, int> tables;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        ASSERT_EQ(row.size(), header.size());
        const std::string table = at(row, "table");
        ++tables[table];
        if (!at(row, "first_pass_yield").empty()) {
            const double boards = std::stod(at(row, "boards"));
            EXPECT_NEAR(std::stod(at(row, "first_pass_yield")),
                        std::stod(at(row, "first_pass_passed")) / boards, 5e-5)
                << table;
            if (!at(row, "final_yield").empty()) {
                EXPECT_NEAR(std::stod(at(row, "final_yield")),
                            std::stod(at(row, "final_passed")) / boards, 5e-5);
            }
        }
        if (table == "failures") {
            EXPECT_TRUE(at(row, "first_pass_yield").empty());
        }
        if (table == "day_shift" && at(row, "key") == "2026-12-20 22:00") {
            EXPECT_EQ(at(row, "runs"), "1");
        }
        if (table == "day_shift" && at(row, "key") == "2026-12-21 22:00") {
            EXPECT_EQ(at(row, "runs"), "2");
        }
    }
    EXPECT_EQ(tables["total"], 2) << "the board's, the model's";
    EXPECT_EQ(tables["day_shift"], 3);
    EXPECT_GE(tables["trend_hour"], 3);
    EXPECT_EQ(tables["failures"], 2);
    EXPECT_EQ(tables["station_parts"], 3) << "wire 5; SCC2 and its bit 1";

    // The runs: where each finding points, the attempt, the end and duration.
    const Outcome runs = run_in(dir, "$S --csv --runs --csv-separator ';' log.jsonl");
    const auto r = csv_rows(runs.out, ';');
    ASSERT_EQ(r.size(), 5u) << runs.out;
    EXPECT_EQ(r[0][13], "channels");
    EXPECT_EQ(r[1][7], "1");   // X1's first run
    EXPECT_EQ(r[2][7], "2");   // and its second
    EXPECT_EQ(r[1][15], "5");  // wire 5
    EXPECT_EQ((std::vector<std::string>{r[4][13], r[4][14]}),
              (std::vector<std::string>{"2", "2.1"}));
    EXPECT_EQ(r[1][2], "40000");
}

// n stations over three days, yields from 70 % up; the page as Chromium
// prints it.
std::string page_of(const TempFolder& dir, Line& line, int stations, const std::string& name) {
    std::string log;
    int serial = 0;
    for (int s = 0; s < stations; ++s)
        for (long minute = 0; minute < 3 * 1440; minute += 60) {
            const std::string station = "S" + std::to_string(10 + s);
            const bool fails = (minute / 60 + s) % (4 + s % 5) == 0;
            const std::string sn = name + std::to_string(++serial);
            log += line.line(fails ? line.open5 : line.pass, minute, station, sn);
            if (fails && s != 0) log += line.line(line.pass, minute + 20, station, sn);
        }
    std::ofstream(dir / (name + ".jsonl")) << log;
    const Outcome run = run_in(dir,
                               "TZ=UTC SOURCE_DATE_EPOCH=1798000000 $S --json "
                               "--trend day --target 95 --html " +
                                   name + ".html " + name + ".jsonl > " + name + ".json");
    EXPECT_EQ(run.status, 0) << run.err;
    return read_file(dir / (name + ".html"));
}

TEST(SummaryLinePage, StationsToldApartAxisFittedHeatMapWithItsFigures) {
    const TempFolder dir;
    Line line(dir);
    for (const int stations : {6, 12}) {
        const std::string name = "line" + std::to_string(stations);
        const std::string html = page_of(dir, line, stations, name);
        const json summary = json::parse(read_file(dir / (name + ".json")));
        const json& s = summary["model"];

        // The header: the period, when it was made, the target; only the
        // model's section, the board had no runs.
        EXPECT_NE(html.find("<p class=\"period\">Runs from 2026-12-21 00:00 to 2026-12-23 "
                            "23:20 (local time)</p>"),
                  std::string::npos);
        EXPECT_NE(html.find("<p class=\"made\">Made 2026-12-23 04:26 (local time)</p>"),
                  std::string::npos);
        EXPECT_NE(html.find("<p class=\"target\">Target first-pass yield: 95.0%</p>"),
                  std::string::npos);
        EXPECT_EQ(html.find("<section class=\"board\">"), std::string::npos);

        // Each station's series by its shape and dash together, none alike;
        // in print every stroke and fill is a grey.
        const auto series = elements(html, "g", "series");
        ASSERT_EQ(series.size(), static_cast<std::size_t>(stations));
        std::set<std::pair<std::string, std::string>> looks;
        for (const auto& g : series) looks.emplace(g.at("data-shape"), g.at("data-dash"));
        EXPECT_EQ(looks.size(), series.size());
        std::set<std::string> shapes;
        for (const auto& [shape, dash] : looks) shapes.insert(shape);
        EXPECT_EQ(shapes.size(), 6u);
        const std::regex colour("#([0-9a-f]{3})\\b|#([0-9a-f]{6})\\b|hsl\\((\\d+),(\\d+)%");
        for (auto c = std::sregex_iterator(html.begin(), html.end(), colour);
             c != std::sregex_iterator(); ++c) {
            const std::string hex = (*c)[1].matched ? (*c)[1].str() : (*c)[2].str();
            if (!hex.empty())
                EXPECT_EQ(hex.find_first_not_of(hex[0]), std::string::npos) << hex;
            else
                EXPECT_EQ((*c)[4].str(), "0") << "a saturated colour";
        }
        // Six: one chart, each line named at its end; twelve: a chart each.
        const auto charts =
            elements(html, "svg", stations > 6 ? "yield-chart small" : "yield-chart");
        EXPECT_EQ(charts.size(), stations > 6 ? 12u : 1u);
        if (stations == 6) {
            for (const auto& y : s["yield_over_time"]["series"])
                EXPECT_TRUE(std::regex_search(
                    html, std::regex("class=\"series-name\"[^>]*>" +
                                     y["station"].get<std::string>() + "</text>")))
                    << y["station"];
        }

        // The y axis fitted to the figures and the target, each mark where
        // its yield puts it.
        const auto& plot = charts.at(0);
        const double low = std::stod(plot.at("data-y-low")),
                     top = std::stod(plot.at("data-plot-top")),
                     bottom = std::stod(plot.at("data-plot-bottom"));
        double lowest = 100;
        for (const auto& y : s["yield_over_time"]["series"])
            for (const auto& p : y["points"])
                lowest =
                    std::min(lowest, 100.0 * p["passed"].get<double>() / p["boards"].get<double>());
        EXPECT_GT(low, 0);
        EXPECT_LE(low, lowest);
        EXPECT_GT(low, lowest - 20);
        const auto points = elements(html, "circle", "point");
        const auto& first = s["yield_over_time"]["series"][0]["points"][0];
        ASSERT_FALSE(points.empty());
        EXPECT_NEAR(
            std::stod(points[0].at("cy")),
            bottom -
                (bottom - top) *
                    (100.0 * first["passed"].get<double>() / first["boards"].get<double>() - low) /
                    (100 - low),
            0.11);
        const auto target = elements(html, "line", "target");
        ASSERT_FALSE(target.empty());
        EXPECT_EQ(target[0].at("data-target"), "95.0");

        // The heat map's cells hold the JSON's figures; the Pareto's bars
        // are named under them.
        const auto cells = elements(html, "td", "n[^\"]*");
        std::size_t checked = 0;
        for (const auto& c : s["stations"]["parts"]) {
            bool found = false;
            for (const auto& cell : cells)
                if (cell.count("data-part") != 0 && cell.at("data-part") == c["part"] &&
                    cell.at("data-station") == c["station"]) {
                    found = true;
                    EXPECT_EQ(cell.at("data-runs"), c["runs"].dump());
                    EXPECT_EQ(cell.at("data-station-runs"), c["station_runs"].dump());
                }
            checked += found;
        }
        EXPECT_EQ(checked, s["stations"]["parts"].size());
        EXPECT_NE(html.find("<tspan"), std::string::npos);
        EXPECT_NE(html.find("loopback: wire open</tspan>"), std::string::npos);
        // The board that never passed (S10's), run by run.
        EXPECT_NE(html.find("<table class=\"timeline\" data-serial=\"" + name + "1\">"),
                  std::string::npos);
    }

    // Chromium prints the twelve stations' page on A4.
    const std::string chromium = SCCIO_TEST_CHROMIUM;
    if (chromium.empty()) GTEST_SKIP() << "no chromium (tools/install-deps --test installs it)";
    const Outcome printed = run_in(
        dir, "mkdir profile && export HOME=\"$PWD\" && " + shell_quote(chromium) +
                 " --headless --disable-gpu --no-first-run --disable-background-networking "
                 "--disable-component-update --disable-sync --user-data-dir=\"$PWD/profile\"" +
                 (geteuid() == 0 ? " --no-sandbox" : "") +
                 " --no-pdf-header-footer --print-to-pdf=\"$PWD/line12.pdf\" "
                 "\"file://$PWD/line12.html\"");
    ASSERT_EQ(printed.status, 0) << printed.err;
    const std::string pdf = read_file(dir / "line12.pdf");
    EXPECT_TRUE(pdf.starts_with("%PDF-"));
}

}  // namespace
}  // namespace sccio::testing
