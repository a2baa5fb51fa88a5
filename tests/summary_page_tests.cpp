// SPDX-License-Identifier: MIT
// The summary's page for a supervisor: self-contained, in the user's
// language, its charts drawn from the same figures as --json, and a real
// browser (headless Chromium) renders it to a PNG and prints it to an A4
// PDF without an error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "summary_outputs.h"
#include "terminal.h"

namespace sccio::testing {
namespace {

// The part of html from the first element that opens with start to the
// end of the </svg> after it.
std::string chart(const std::string& html, const std::string& start) {
    const std::size_t at = html.find(start);
    if (at == std::string::npos) return {};
    return html.substr(at, html.find("</svg>", at) - at);
}

double number(const std::map<std::string, std::string>& e, const std::string& name) {
    const auto found = e.find(name);
    EXPECT_NE(found, e.end()) << name;
    return found == e.end() ? NAN : std::stod(found->second);
}

// Two stations over four days, boards that fail and pass again elsewhere.
void write_logs(const TempFolder& dir) {
    run_in(dir,
           "SCCIO_SIM=scc2:stuck=1:0,binio:swap=1:6 $P --quick --serial F --log f.jsonl; "
           "SCCIO_SIM=scc4-5:shared $P --quick --serial S --log s.jsonl; "
           "$P --quick --serial P --log p.jsonl >/dev/null");
    const auto record = [&](const char* file) {
        return nlohmann::ordered_json::parse(read_file(dir / file));
    };
    const auto fail = record("f.jsonl"), shared = record("s.jsonl"), pass = record("p.jsonl");
    std::ofstream a(dir / "a.jsonl"), b(dir / "b.jsonl");
    int id = 0;
    for (int day = 20; day < 24; ++day)
        for (int board = 0; board < 10; ++board) {
            const bool fails = (board + day) % 4 == 0, other = board % 3 == 0;
            nlohmann::ordered_json r = fails ? (other ? shared : fail) : pass;
            char text[64];
            std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", ++id);
            r["run_id"] = text;
            std::snprintf(text, sizeof text, "2026-12-%02dT%02d:00:00.000Z", day, 6 + board);
            r["start"] = r["end"] = text;
            r["station"] = board % 2 == 0 ? "A" : "B";
            std::snprintf(text, sizeof text, "SN-%02d-%d", day, board);
            r["serial"] = text;
            (board % 2 == 0 ? a : b) << r.dump() << "\n";
            if (fails && board != 7) {  // tested again, and passes
                nlohmann::ordered_json again = pass;
                std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", ++id);
                again["run_id"] = text;
                std::snprintf(text, sizeof text, "2026-12-%02dT%02d:30:00.000Z", day, 6 + board);
                again["start"] = again["end"] = text;
                again["station"] = "B";
                again["serial"] = r["serial"];
                b << again.dump() << "\n";
            }
        }
}

TEST(SummaryPage, ChartsDrawTheSummarysFiguresAndChromiumRendersThePage) {
    const TempFolder dir;
    write_logs(dir);
    const std::string czech = "TZ=UTC " + czech_locale_env() + " LANG=cs_CZ.UTF-8 ";
    const Outcome run = run_in(dir, czech +
                                        "$S --json --html page.html --by station,day "
                                        "b.jsonl a.jsonl");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto summary = nlohmann::json::parse(run.out)["model"];
    const std::string html = read_file(dir / "page.html");

    // Self-contained, in Czech, with nothing to run or fetch.
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n<html lang=\"cs\">")) << html.substr(0, 80);
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(html.find("@page { size: A4"), std::string::npos);
    for (const char* absent :
         {"<script", " src=", " href=", "url(", "@import", "<link", "<img", "http"})
        EXPECT_EQ(html.find(absent), std::string::npos) << absent;
    EXPECT_FALSE(std::regex_search(html, std::regex(" on[a-z]+=\""))) << "an event handler";
    EXPECT_NE(html.find("Výtěžnost prvního průchodu v čase, po stanicích"), std::string::npos);
    EXPECT_NE(html.find("kanál SCC: bit trvale v jedné úrovni"), std::string::npos);

    // The yield over time: a line per station, a mark per day, each where
    // its first-pass yield puts it.
    const std::string yield = chart(html, "<svg class=\"yield-chart\"");
    ASSERT_FALSE(yield.empty());
    const auto plot = elements(yield, "svg", "yield-chart").at(0);
    const double top = number(plot, "data-plot-top"), bottom = number(plot, "data-plot-bottom");
    const double low = number(plot, "data-y-low") / 100;  // the axis fitted to the figures
    const auto& series = summary["yield_over_time"]["series"];
    EXPECT_EQ(summary["yield_over_time"]["bucket"], "day");
    ASSERT_EQ(series.size(), 2u);
    const auto lines = elements(yield, "g", "series");
    ASSERT_EQ(lines.size(), series.size());
    // A mark is a circle or a path of its shape, at (cx, cy) or (data-x, data-y).
    const auto points = elements(yield, "(?:circle|path)", "point");
    std::size_t k = 0, drawn = 0;
    for (std::size_t i = 0; i < series.size(); ++i) {
        EXPECT_EQ(lines[i].at("data-station"), series[i]["station"]);
        for (const auto& p : series[i]["points"]) {
            ASSERT_LT(k, points.size());
            const auto& mark = points[k++];
            EXPECT_EQ(number(mark, "data-boards"), p["boards"].get<double>());
            EXPECT_EQ(number(mark, "data-passed"), p["passed"].get<double>());
            const double share = p["passed"].get<double>() / p["boards"].get<double>();
            EXPECT_NEAR(number(mark, mark.count("cy") != 0 ? "cy" : "data-y"),
                        bottom - (bottom - top) * (share - low) / (1 - low), 0.11);
            ++drawn;
        }
    }
    EXPECT_EQ(drawn, points.size());
    EXPECT_EQ(drawn, 8u) << "two stations, each first testing boards on four days";

    // The Pareto of the runs: a bar per failure mode, most first, on an axis
    // up to their total, and the cumulative line reaching 100 % at the top.
    const std::string pareto = chart(html, "<svg class=\"pareto-chart runs\"");
    ASSERT_FALSE(pareto.empty());
    const auto bars = elements(pareto, "rect", "bar");
    const auto& failures = summary["failures"];
    ASSERT_EQ(bars.size(), failures.size());
    double total = 0;
    for (const auto& f : failures) total += f["count"].get<double>();
    const auto cumulative = elements(pareto, "circle", "cumulative-point");
    ASSERT_EQ(cumulative.size(), bars.size());
    double sum = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        EXPECT_EQ(bars[i].at("data-component"), failures[i]["component"]);
        EXPECT_EQ(bars[i].at("data-kind"), failures[i]["kind"]);
        EXPECT_EQ(number(bars[i], "data-count"), failures[i]["count"].get<double>());
        EXPECT_NEAR(number(bars[i], "height"),
                    (bottom - top) * failures[i]["count"].get<double>() / total, 0.11);
        sum += failures[i]["count"].get<double>();
        EXPECT_EQ(number(cumulative[i], "data-cumulative"), sum);
        EXPECT_NEAR(number(cumulative[i], "cy"), bottom - (bottom - top) * sum / total, 0.11);
    }
    EXPECT_NEAR(number(cumulative.back(), "cy"), top, 0.11);
    // Per board: each board once.
    const auto board_bars =
        elements(chart(html, "<svg class=\"pareto-chart boards\""), "rect", "bar");
    ASSERT_EQ(board_bars.size(), summary["failures_by_board"].size());
    for (std::size_t i = 0; i < board_bars.size(); ++i)
        EXPECT_EQ(number(board_bars[i], "data-count"),
                  summary["failures_by_board"][i]["boards"].get<double>());
    // The boards that never passed, and the breakdowns.
    EXPECT_EQ(elements(html, "table", "never-passed").size(), 1u);
    for (const auto& b : summary["never_passed"])
        EXPECT_NE(html.find("<tr data-serial=\"" + b["serial"].get<std::string>() + "\">"),
                  std::string::npos);
    EXPECT_EQ(elements(html, "table", "breakdown").size(), 2u);

    // A real browser renders it and prints it.
    const std::string chromium = SCCIO_TEST_CHROMIUM;
    if (chromium.empty()) GTEST_SKIP() << "no chromium (tools/install-deps --test installs it)";
    const std::string browser =
        shell_quote(chromium) +
        " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking "
        "--disable-component-update --disable-sync --user-data-dir=\"$PWD/profile\"" +
        (geteuid() == 0 ? " --no-sandbox" : "") + " --hide-scrollbars ";
    const Outcome rendered = run_in(
        dir, "mkdir profile && export HOME=\"$PWD\" && " + browser +
                 "--window-size=900,1300 --screenshot=\"$PWD/page.png\" \"file://$PWD/page.html\" "
                 "&& " +
                 browser +
                 "--no-pdf-header-footer --print-to-pdf=\"$PWD/page.pdf\" "
                 "\"file://$PWD/page.html\"");
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    // Nothing of the page itself went wrong (the browser may still say that
    // this machine has no session bus).
    for (const char* said : {"CONSOLE", "Failed to load", "net::ERR", "Uncaught"})
        EXPECT_EQ(rendered.err.find(said), std::string::npos) << said << ": " << rendered.err;
    const std::string png = read_file(dir / "page.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 900u);
    EXPECT_EQ(be32(20), 1300u);
    const std::string pdf = read_file(dir / "page.pdf");
    EXPECT_TRUE(pdf.starts_with("%PDF-")) << pdf.substr(0, 16);
    // Every page is A4: 595 by 842 points.
    const std::regex media("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]");
    int pages = 0;
    for (auto m = std::sregex_iterator(pdf.begin(), pdf.end(), media); m != std::sregex_iterator();
         ++m, ++pages) {
        EXPECT_NEAR(std::stod((*m)[1]), 595.3, 1.0);
        EXPECT_NEAR(std::stod((*m)[2]), 841.9, 1.0);
    }
    EXPECT_GE(pages, 1);
}

// The page is UTF-8 whatever the locale's character set: in a Latin-2
// Czech locale its words, numbers and shares are the UTF-8 ones.
TEST(SummaryPage, Utf8InALatin2Locale) {
    const TempFolder dir;
    write_logs(dir);
    const std::string czech = "TZ=UTC SOURCE_DATE_EPOCH=1798000000 " + czech_locale_env();
    const Outcome run = run_in(dir, czech +
                                        " LANG=cs_CZ.ISO-8859-2 $S --html latin2.html "
                                        "a.jsonl b.jsonl >/dev/null; " +
                                        czech +
                                        " LANG=cs_CZ.UTF-8 $S --html utf8.html "
                                        "a.jsonl b.jsonl >/dev/null");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page = read_file(dir / "latin2.html");
    EXPECT_EQ(page, read_file(dir / "utf8.html"));
    EXPECT_NE(page.find("<h2>Model desky</h2>"), std::string::npos);
    EXPECT_NE(page.find("výtěžnost prvního průchodu: "), std::string::npos);
    EXPECT_NE(page.find("\u00a0%)"), std::string::npos) << "the Czech share, 88,9 %";
}

}  // namespace
}  // namespace sccio::testing
