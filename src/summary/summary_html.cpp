// SPDX-License-Identifier: MIT
// The summary as one self-contained HTML page for a supervisor: no script,
// nothing fetched, the charts as inline SVG. It is in the language of the
// messages (in UTF-8 whatever the locale's character set), prints on A4,
// and reads without colour: lines told apart by their dashes and marks,
// bars by their outline, every figure written out beside its mark.
//
// The charts carry their figures as data attributes (the record's names,
// plain numbers), and the plot area's edges on the <svg>, so that a
// program can check what is drawn against the JSON summary.
#include <cmath>

#include "station/wording.h"
#include "summary/summary.h"
#include "summary/summary_words.h"

namespace sccio::diagnose {
namespace {

std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Data (a station, a serial: UTF-8 from the record) as it may stand in the page.
std::string data_text(std::string_view text) {
    return escaped(escaped_name(text));
}

std::string coordinate(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    std::string s = text;
    for (char& c : s)
        if (c == ',') c = '.';  // a coordinate is no number of the language
    return s;
}

std::string words(SummaryWord w) {
    return escaped(summary_word(w));
}

// The marks of the series, one after another: dash pattern and shape.
constexpr const char* DASHES[] = {"", "6 3", "2 3", "8 3 2 3", "1 2", "10 4"};
constexpr const char* SHAPES[] = {"circle", "square", "diamond", "triangle"};

// A point of a series, its figures as attributes and its tooltip inside.
std::string mark(const char* shape, double x, double y, const std::string& attributes,
                 const std::string& title, const std::string& cls = "point") {
    const std::string cx = coordinate(x), cy = coordinate(y);
    const std::string s = shape;
    const std::string inside = "><title>" + title + "</title>";
    if (s == "circle")
        return "<circle class=\"" + cls + "\" cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"3\"" +
               attributes + inside + "</circle>";
    std::string path;
    if (s == "square")
        path = "M" + coordinate(x - 3) + " " + coordinate(y - 3) + "h6v6h-6z";
    else if (s == "diamond")
        path = "M" + cx + " " + coordinate(y - 4) + "l4 4l-4 4l-4 -4z";
    else
        path = "M" + cx + " " + coordinate(y - 4) + "l4 7h-8z";
    return "<path class=\"" + cls + "\" d=\"" + path + "\" data-x=\"" + cx + "\" data-y=\"" + cy +
           "\"" + attributes + inside + "</path>";
}

// Plot area of the charts, in the SVG's own units.
constexpr double WIDTH = 680, HEIGHT = 300, LEFT = 60, RIGHT = 620, TOP = 20, BOTTOM = 240;

std::string svg_open(const std::string& cls, const std::string& title, double height = HEIGHT) {
    return "<svg class=\"" + cls + "\" viewBox=\"0 0 " + coordinate(WIDTH) + " " +
           coordinate(height) + "\" role=\"img\" data-plot-left=\"" + coordinate(LEFT) +
           "\" data-plot-right=\"" + coordinate(RIGHT) + "\" data-plot-top=\"" + coordinate(TOP) +
           "\" data-plot-bottom=\"" + coordinate(BOTTOM) + "\"><title>" + title + "</title>";
}

std::string text_at(double x, double y, const std::string& anchor, const std::string& text,
                    const std::string& cls = "label") {
    return "<text class=\"" + cls + "\" x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) +
           "\" text-anchor=\"" + anchor + "\">" + text + "</text>";
}

std::string line(double x1, double y1, double x2, double y2, const std::string& cls) {
    return "<line class=\"" + cls + "\" x1=\"" + coordinate(x1) + "\" y1=\"" + coordinate(y1) +
           "\" x2=\"" + coordinate(x2) + "\" y2=\"" + coordinate(y2) + "\"/>";
}

// The first-pass yield of each station over time: 0 to 100 % upwards.
std::string yield_chart(const SectionReport& s) {
    if (s.yield_over_time.empty()) return {};
    std::int64_t first = INT64_MAX, last = INT64_MIN;
    for (const YieldSeries& y : s.yield_over_time)
        for (const YieldPoint& p : y.points) {
            first = std::min(first, p.bucket);
            last = std::max(last, p.bucket);
        }
    const auto x_of = [&](std::int64_t bucket) {
        return last == first ? (LEFT + RIGHT) / 2
                             : LEFT + (RIGHT - LEFT) * static_cast<double>(bucket - first) /
                                          static_cast<double>(last - first);
    };
    const auto y_of = [](std::uint64_t passed, std::uint64_t boards) {
        return BOTTOM - (BOTTOM - TOP) * static_cast<double>(passed) / static_cast<double>(boards);
    };
    const std::string title = words(SummaryWord::YieldOverTime);
    // The key below the plot, four stations a row.
    const double key_top = BOTTOM + 38;
    const auto rows = static_cast<double>((s.yield_over_time.size() + 3) / 4);
    std::string out = "<figure class=\"yield\">" +
                      svg_open("yield-chart", title, key_top + 14 * rows) + "<g class=\"axes\">";
    for (int tick = 0; tick <= 100; tick += 20) {
        const double y = y_of(static_cast<std::uint64_t>(tick), 100);
        out += line(LEFT, y, RIGHT, y, tick == 0 ? "axis" : "grid");
        out += text_at(LEFT - 6, y + 4, "end",
                       escaped(percent(static_cast<std::uint64_t>(tick), 100)));
    }
    out += line(LEFT, TOP, LEFT, BOTTOM, "axis");
    // At most seven times under the axis, the first and the last among them.
    const std::int64_t span = last - first;
    const int ticks = span == 0 ? 1 : static_cast<int>(std::min<std::int64_t>(span + 1, 7));
    for (int i = 0; i < ticks; ++i) {
        const std::int64_t bucket = ticks == 1 ? first : first + span * i / (ticks - 1);
        const double x = x_of(bucket);
        out += line(x, BOTTOM, x, BOTTOM + 4, "axis");
        out += text_at(x, BOTTOM + 18, "middle", escaped(bucket_text(s.hourly, bucket)));
    }
    out += "</g>";
    std::size_t n = 0;
    std::string legend;
    for (const YieldSeries& series : s.yield_over_time) {
        const char* dash = DASHES[n % std::size(DASHES)];
        const char* shape = SHAPES[n / std::size(DASHES) % std::size(SHAPES)];
        const std::string station = data_text(series.station);
        std::string points, marks;
        for (const YieldPoint& p : series.points) {
            const double x = x_of(p.bucket), y = y_of(p.passed, p.boards);
            points += (points.empty() ? "" : " ") + coordinate(x) + "," + coordinate(y);
            marks += mark(shape, x, y,
                          " data-bucket=\"" + std::to_string(p.bucket) + "\" data-boards=\"" +
                              std::to_string(p.boards) + "\" data-passed=\"" +
                              std::to_string(p.passed) + "\"",
                          station + " " + escaped(bucket_text(s.hourly, p.bucket)) + ": " +
                              escaped(percent(p.passed, p.boards)));
        }
        out += "<g class=\"series\" data-station=\"" + station +
               "\"><polyline class=\"line\" "
               "points=\"" +
               points + "\"" + (*dash ? std::string(" stroke-dasharray=\"") + dash + "\"" : "") +
               "/>" + marks + "</g>";
        const double ly = key_top + 14.0 * static_cast<double>(n / 4);
        const double lx = LEFT + 140.0 * static_cast<double>(n % 4);
        std::string key = line(lx, ly, lx + 24, ly, "legend-line");
        if (*dash) key.insert(key.size() - 2, std::string(" stroke-dasharray=\"") + dash + "\"");
        legend += "<g class=\"legend\">" + key +
                  mark(shape, lx + 12, ly, "", station, "legend-point") +
                  text_at(lx + 30, ly + 4, "start", station, "legend-label") + "</g>";
        ++n;
    }
    out += legend + "</svg><figcaption>" + title + "</figcaption></figure>\n";
    return out;
}

// A Pareto chart: a bar per failure mode, most first, on an axis up to
// their total, and the cumulative share as a line on the axis at the right.
std::string pareto_chart(const SectionReport& s, bool boards) {
    std::vector<std::pair<Mode, std::uint64_t>> bars;
    std::uint64_t total = 0;
    for (const FailureRow& f : s.failures) {
        const std::uint64_t v = boards ? f.boards : f.runs;
        if (v == 0) continue;
        bars.emplace_back(f.mode, v);
        total += v;
    }
    if (bars.empty()) return {};
    std::stable_sort(bars.begin(), bars.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    const std::string title = words(boards ? SummaryWord::ParetoByBoard : SummaryWord::ParetoByRun);
    std::string out = "<figure class=\"pareto\">" +
                      svg_open(boards ? "pareto-chart boards" : "pareto-chart runs", title) +
                      "<g class=\"axes\">";
    const auto y_of = [&](std::uint64_t v) {
        return BOTTOM - (BOTTOM - TOP) * static_cast<double>(v) / static_cast<double>(total);
    };
    // The shares at the right, every 20 %; the counts at the left, in
    // steps of 1, 2 or 5 times a power of ten, and the total at the top.
    for (int tick = 0; tick <= 100; tick += 20) {
        const double y = BOTTOM - (BOTTOM - TOP) * tick / 100.0;
        out += line(LEFT, y, RIGHT, y, tick == 0 ? "axis" : "grid");
        out += text_at(RIGHT + 6, y + 4, "start",
                       escaped(percent(static_cast<std::uint64_t>(tick), 100)));
    }
    std::uint64_t step = 1;
    for (std::uint64_t power = 1; step * 5 < total; power *= 10)
        for (const std::uint64_t m : {1u, 2u, 5u})
            if (step * 5 < total) step = m * power;
    for (std::uint64_t count = 0; count < total; count += step)
        if (total - count >= step / 2 || count == 0)
            out += text_at(LEFT - 6, y_of(count) + 4, "end", escaped(number(count)));
    out += text_at(LEFT - 6, y_of(total) + 4, "end", escaped(number(total)));
    out += line(LEFT, TOP, LEFT, BOTTOM, "axis") + line(RIGHT, TOP, RIGHT, BOTTOM, "axis") + "</g>";
    const double slot = (RIGHT - LEFT) / static_cast<double>(bars.size());
    std::string points, marks;
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const auto& [mode, v] = bars[i];
        cumulative += v;
        const double x = LEFT + slot * static_cast<double>(i), y = y_of(v);
        const std::string attributes =
            " data-component=\"" + std::string(component_name(mode.component)) + "\" data-kind=\"" +
            std::string(kind_name(mode.kind)) + "\" data-count=\"" + std::to_string(v) + "\"";
        out += "<rect class=\"bar\" x=\"" + coordinate(x + slot * 0.15) + "\" y=\"" +
               coordinate(y) + "\" width=\"" + coordinate(slot * 0.7) + "\" height=\"" +
               coordinate(BOTTOM - y) + "\"" + attributes + "><title>" + escaped(mode_label(mode)) +
               ": " + escaped(number(v)) + "</title></rect>";
        out += text_at(x + slot / 2, BOTTOM + 16, "middle", std::to_string(i + 1));
        out += text_at(x + slot / 2, y - 3, "middle", escaped(number(v)), "value");
        const double cx = x + slot / 2, cy = y_of(cumulative);
        points += (points.empty() ? "" : " ") + coordinate(cx) + "," + coordinate(cy);
        marks += "<circle class=\"cumulative-point\" cx=\"" + coordinate(cx) + "\" cy=\"" +
                 coordinate(cy) + "\" r=\"3\" data-cumulative=\"" + std::to_string(cumulative) +
                 "\"><title>" + escaped(percent(cumulative, total)) + "</title></circle>";
    }
    out += "<polyline class=\"cumulative\" stroke-dasharray=\"5 3\" points=\"" + points + "\"/>" +
           marks;
    out += "</svg><figcaption>" + title + " (" + words(SummaryWord::CumulativeLine) +
           ": - - -)</figcaption>";
    // The key to the numbered bars, with their figures.
    out += "<table class=\"pareto-key\"><thead><tr><th>#</th><th>" +
           words(SummaryWord::FailureMode) + "</th><th>" +
           words(boards ? SummaryWord::Boards : SummaryWord::Runs) + "</th><th>" +
           words(SummaryWord::Share) + "</th><th>" + words(SummaryWord::Cumulative) +
           "</th></tr></thead><tbody>";
    cumulative = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        cumulative += bars[i].second;
        out += "<tr><td class=\"n\">" + std::to_string(i + 1) + "</td><td>" +
               escaped(mode_label(bars[i].first)) + "</td><td class=\"n\">" +
               escaped(number(bars[i].second)) + "</td><td class=\"n\">" +
               escaped(percent(bars[i].second, total)) + "</td><td class=\"n\">" +
               escaped(percent(cumulative, total)) + "</td></tr>";
    }
    out += "</tbody></table></figure>\n";
    return out;
}

std::string cell(const std::string& text, bool number_cell = true) {
    return std::string(number_cell ? "<td class=\"n\">" : "<td>") + text + "</td>";
}

std::string breakdown_table(Breakdown by, const std::vector<GroupRow>& rows) {
    std::string out = "<h3>" + escaped(breakdown_title(by)) +
                      "</h3><table class=\"breakdown\" "
                      "data-by=\"" +
                      std::string(BREAKDOWN_NAMES[static_cast<std::size_t>(by)]) + "\"><thead><tr>";
    const SummaryWord first = by == Breakdown::Station  ? SummaryWord::Station
                              : by == Breakdown::Serial ? SummaryWord::Serial
                                                        : SummaryWord::Time;
    for (const SummaryWord w : {first, SummaryWord::Runs, SummaryWord::Passed, SummaryWord::Failed,
                                SummaryWord::Interrupted, SummaryWord::Errors, SummaryWord::Boards,
                                SummaryWord::FirstPassYield, SummaryWord::FinalYield})
        out += "<th>" + words(w) + "</th>";
    out += "</tr></thead><tbody>";
    for (const GroupRow& g : rows)
        out += "<tr>" + cell(data_text(g.key), false) + cell(escaped(number(g.counts.runs))) +
               cell(escaped(number(g.counts.passed))) + cell(escaped(number(g.counts.failed))) +
               cell(escaped(number(g.counts.interrupted))) +
               cell(escaped(number(g.counts.errors))) + cell(escaped(number(g.boards))) +
               cell(escaped(percent(g.first_passed, g.boards))) +
               cell(escaped(percent(g.final_passed, g.boards))) + "</tr>";
    return out + "</tbody></table>\n";
}

std::string section_html(const SectionReport& s, bool model) {
    std::string out = std::string("<section class=\"") + (model ? "model" : "board") + "\"><h2>" +
                      words(model ? SummaryWord::TheModel : SummaryWord::TheBoard) + "</h2>";
    out += "<p>" + escaped(section_heading(model, s.counts.runs, s.boards)) + "</p>";
    if (s.counts.runs == 0) return out + "<p>" + words(SummaryWord::NoRuns) + "</p></section>\n";
    out += "<ul class=\"figures\"><li>" + escaped(yield_text(true, s.first_passed, s.judged)) +
           "</li><li>" + escaped(yield_text(false, s.final_passed, s.judged)) + "</li><li>" +
           escaped(unfinished_text(s.counts.interrupted, s.counts.errors)) + "</li>";
    if (s.without_serial != 0)
        out += "<li>" + escaped(without_serial_text(s.without_serial)) + "</li>";
    out += "</ul>\n";
    out += yield_chart(s) + pareto_chart(s, false) + pareto_chart(s, true);
    if (!s.never_passed.empty()) {
        out += "<h3>" + escaped(never_passed_title(s.never_passed.size())) +
               "</h3><table class=\"never-passed\"><thead><tr><th>" + words(SummaryWord::Serial) +
               "</th><th>" + words(SummaryWord::Runs) + "</th><th>" +
               words(SummaryWord::LastFailure) + "</th><th>" + words(SummaryWord::Station) +
               "</th><th>" + words(SummaryWord::FailureMode) + "</th></tr></thead><tbody>";
        for (const NeverPassed& b : s.never_passed) {
            std::string modes;
            for (const Mode& m : b.modes)
                modes += (modes.empty() ? "" : "<br>") + escaped(mode_label(m));
            out += "<tr data-serial=\"" + data_text(b.serial) + "\">" +
                   cell(data_text(b.serial), false) + cell(escaped(number(b.runs))) +
                   cell(escaped(local_minute_text(b.last_ms))) + cell(data_text(b.station), false) +
                   cell(modes, false) + "</tr>";
        }
        out += "</tbody></table>\n";
    }
    if (!s.retests.empty()) {
        out += "<h3>" + words(SummaryWord::RetestsTitle) +
               "</h3><table class=\"retests\"><thead><tr><th>" + words(SummaryWord::Retests) +
               "</th><th>" + words(SummaryWord::Boards) + "</th><th>" + words(SummaryWord::Share) +
               "</th></tr></thead><tbody>";
        for (const auto& [retests, boards] : s.retests)
            out += "<tr>" + cell(escaped(number(retests))) + cell(escaped(number(boards))) +
                   cell(escaped(percent(boards, s.boards))) + "</tr>";
        out += "</tbody></table>\n";
    }
    for (const auto& [by, rows] : s.breakdowns) out += breakdown_table(by, rows);
    return out + "</section>\n";
}

constexpr const char* STYLE = R"(@page { size: A4; margin: 15mm; }
body { font-family: sans-serif; font-size: 10pt; color: #000; background: #fff;
  max-width: 180mm; margin: 0 auto; }
h1 { font-size: 16pt; } h2 { font-size: 13pt; break-after: avoid; }
h3 { font-size: 11pt; break-after: avoid; }
figure { margin: 1em 0; break-inside: avoid; }
figcaption { font-style: italic; }
svg { width: 100%; height: auto; font-size: 11px; }
svg .axis { stroke: #000; stroke-width: 1; }
svg .grid { stroke: #999; stroke-width: 0.5; stroke-dasharray: 1 2; }
svg .line, svg .legend-line { fill: none; stroke: #000; stroke-width: 1.5; }
svg .point, svg .legend-point { fill: #fff; stroke: #000; stroke-width: 1; }
svg .bar { fill: #ccc; stroke: #000; stroke-width: 1; }
svg .cumulative { fill: none; stroke: #000; stroke-width: 1.5; }
svg .cumulative-point { fill: #000; }
table { border-collapse: collapse; margin: 0.5em 0; break-inside: auto; }
tr { break-inside: avoid; }
th, td { border: 1px solid #000; padding: 1px 4px; vertical-align: top; }
th { background: #eee; text-align: left; }
td.n { text-align: right; white-space: nowrap; }
td:first-child { white-space: nowrap; }
)";

}  // namespace

std::string summary_html(const SummaryReport& r) {
    const Utf8Words utf8;
    const std::string title = words(SummaryWord::ReportTitle);
    std::string out = "<!DOCTYPE html>\n<html lang=\"" + escaped(words_language()) +
                      "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
                      "</title>\n<style>\n" + STYLE + "</style>\n</head>\n<body>\n<h1>" + title +
                      "</h1>\n";
    if (const std::string window = window_text(r.options); !window.empty())
        out += "<p class=\"window\">" + escaped(window) + "</p>\n";
    out += section_html(r.board, false);
    if (r.model.counts.runs != 0) out += section_html(r.model, true);
    std::string notes;
    if (r.duplicates != 0) {
        std::string where;
        for (const Duplicate& d : r.duplicate_runs)
            where += (where.empty() ? "" : ", ") +
                     duplicate_place_text(
                         escaped_name(d.where.file) + ":" + std::to_string(d.where.line),
                         escaped_name(d.first_file));
        if (r.duplicates > r.duplicate_runs.size()) where += ", ...";
        notes += "<li>" + escaped(duplicates_text(r.duplicates, where)) + "</li>";
    }
    if (r.not_records != 0) {
        std::string where;
        for (const FileLine& n : r.not_record_lines)
            where +=
                (where.empty() ? "" : ", ") + escaped_name(n.file) + ":" + std::to_string(n.line);
        if (r.not_records > r.not_record_lines.size()) where += ", ...";
        notes += "<li>" + escaped(not_records_text(r.not_records, where)) + "</li>";
    }
    if (r.log_repairs != 0)
        notes += "<li>" + escaped(repairs_text(r.log_repairs, r.cut_bytes)) + "</li>";
    if (!notes.empty()) out += "<ul class=\"notes\">" + notes + "</ul>\n";
    return out + "</body>\n</html>\n";
}

}  // namespace sccio::diagnose
