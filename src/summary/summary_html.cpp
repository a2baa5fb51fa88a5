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
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <tuple>

#include "common/joined.h"
#include "station/wording.h"
#include "summary/output_sink.h"
#include "summary/output_text.h"
#include "summary/summary.h"
#include "summary/summary_words.h"

namespace sccio::summary {

using diagnose::Component;
using diagnose::component_name;
using diagnose::Kind;
using diagnose::kind_name;
using diagnose::result_name;
using station::append_number;
using station::append_tenths;
using station::escaped_name;
using station::number;
using station::number_style;
using station::NumberStyle;
using station::percent;
using station::percent_tenths;
using station::Utf8Words;
using station::words_language;
namespace {

// text after out, with what HTML minds escaped.
void put_escaped(std::string& out, std::string_view text) {
    // Both quote signs are escaped as well, so the same text may stand between tags or inside an
    // attribute's quotes. The bytes of a UTF-8 character beyond ASCII match none of the cases and
    // pass through unchanged.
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
}

// For use inside an expression. The result is markup, so escaping it again would turn "&amp;" into
// "&amp;amp;".
std::string escaped(std::string_view text) {
    std::string out;
    put_escaped(out, text);
    return out;
}

// Data (a station, a serial: UTF-8 from the record) as it may stand in the page.
std::string data_text(std::string_view text) {
    // HTML escaping is the outer step, so whatever escaped_name puts into its result is made fit
    // for the page as well.
    return escaped(escaped_name(text));
}

// data_text(text) after out: printable ASCII that HTML does not mind (most
// serials and stations) as it is, without a copy.
void put_data(std::string& out, std::string_view text) {
    // Where char is signed, a byte from 0x80 up is negative and caught by c < 0x20; where it is
    // unsigned, c >= 0x7f catches it. The result is the same on both kinds of platform.
    for (const char c : text)
        if (c < 0x20 || c >= 0x7f || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') {
            // Nothing has been appended yet when the loop meets such a character, so the whole
            // text can go through data_text without a part of it standing twice.
            out += data_text(text);
            return;
        }
    out += text;
}

std::string coordinate(double v) {
    char text[32];
    // One decimal is kept, a tenth of an SVG unit. printf writes the decimal sign of the current
    // locale, so 12.5 may come out as "12,5"; in a point list that comma would split one number
    // into two, hence the replacement below.
    std::snprintf(text, sizeof text, "%.1f", v);
    std::string s = text;
    for (char& c : s)
        if (c == ',') c = '.';  // a coordinate is no number of the language
    return s;
}

std::string words(SummaryWord w) {
    // The word comes back escaped already. Callers put it straight into markup and must not escape
    // it a second time.
    return escaped(summary_word(w));
}

// The marks of the series, one after another: a dash pattern and a shape
// together, so that no two of 36 series look alike in black and white.
constexpr const char* DASHES[] = {"", "6 3", "2 3", "8 3 2 3", "1 2", "10 4"};
// These names are what mark() compares against, and they also go into the page as data-shape. A
// name that mark() does not test for is drawn as the upright triangle, so a new shape needs its
// own branch there.
constexpr const char* SHAPES[] = {"circle", "square", "diamond", "triangle", "down", "cross"};
constexpr std::size_t MARKS = std::size(DASHES) * std::size(SHAPES);
const char* dash_of(std::size_t n) {
    // The shape changes with each series, and the dash is shifted by one more after each full
    // round of six shapes. Series 0 has dash 0 with the circle; series 6 has the circle again but
    // (6 + 1) % 6 = dash 1. Series 36 comes to (36 + 6) % 6 = 0 and is the first to repeat an
    // earlier pair. Adding n / 6 is what keeps series 6 from looking like series 0.
    return DASHES[(n + n / std::size(SHAPES)) % std::size(DASHES)];
}
const char* shape_of(std::size_t n) {
    return SHAPES[n % std::size(SHAPES)];
}

// A point of a series, its figures as attributes and its tooltip inside.
std::string mark(const char* shape, double x, double y, const std::string& attributes,
                 const std::string& title, const std::string& cls = "point") {
    // attributes is inserted directly after the shape's last attribute, so it has to begin with a
    // space. attributes and title are put in as they are and must be escaped by the caller.
    const std::string cx = coordinate(x), cy = coordinate(y);
    const std::string s = shape;
    const std::string inside = "><title>" + title + "</title>";
    if (s == "circle")
        return "<circle class=\"" + cls + "\" cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"3\"" +
               attributes + inside + "</circle>";
    // Each path starts at a corner or edge of its shape and goes on in relative steps, so only the
    // starting point depends on x and y. The square starts 3 units left of and above the point and
    // is 6 units wide, the same extent as the circle with its radius of 3.
    std::string path;
    if (s == "square")
        path = "M" + coordinate(x - 3) + " " + coordinate(y - 3) + "h6v6h-6z";
    else if (s == "diamond")
        path = "M" + cx + " " + coordinate(y - 4) + "l4 4l-4 4l-4 -4z";
    else if (s == "down")
        path = "M" + cx + " " + coordinate(y + 4) + "l4 -7h-8z";
    else if (s == "cross")
        path = "M" + coordinate(x - 1.5) + " " + coordinate(y - 4) +
               "h3v2.5h2.5v3h-2.5v2.5h-3v-2.5h-2.5v-3h2.5z";
    else
        path = "M" + cx + " " + coordinate(y - 4) + "l4 7h-8z";
    // A path has no centre of its own to read back, as its d begins at the outline. The point's
    // true place is therefore written as data-x and data-y, which take the part of the circle's cx
    // and cy.
    return "<path class=\"" + cls + "\" d=\"" + path + "\" data-x=\"" + cx + "\" data-y=\"" + cy +
           "\"" + attributes + inside + "</path>";
}

// Plot area of the charts, in the SVG's own units.
constexpr double WIDTH = 680, HEIGHT = 300, LEFT = 60, RIGHT = 620, TOP = 20, BOTTOM = 240;

// Leaves the <svg> element open; the caller adds the content and the closing tag. The plot edges
// written here are the fixed constants, so this opening suits only a chart that draws between
// LEFT, RIGHT, TOP and BOTTOM. title must be escaped already.
std::string svg_open(const std::string& cls, const std::string& title, double height = HEIGHT) {
    return "<svg class=\"" + cls + "\" viewBox=\"0 0 " + coordinate(WIDTH) + " " +
           coordinate(height) + "\" role=\"img\" data-plot-left=\"" + coordinate(LEFT) +
           "\" data-plot-right=\"" + coordinate(RIGHT) + "\" data-plot-top=\"" + coordinate(TOP) +
           "\" data-plot-bottom=\"" + coordinate(BOTTOM) + "\"><title>" + title + "</title>";
}

// y is the text's baseline, not its middle. Callers that set a label beside a line therefore add
// about 4 units to the line's y. text is inserted as markup and must be escaped already.
std::string text_at(double x, double y, const std::string& anchor, const std::string& text,
                    const std::string& cls = "label") {
    return "<text class=\"" + cls + "\" x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) +
           "\" text-anchor=\"" + anchor + "\">" + text + "</text>";
}

std::string line(double x1, double y1, double x2, double y2, const std::string& cls) {
    return "<line class=\"" + cls + "\" x1=\"" + coordinate(x1) + "\" y1=\"" + coordinate(y1) +
           "\" x2=\"" + coordinate(x2) + "\" y2=\"" + coordinate(y2) + "\"/>";
}

// The y axis of the yield over time: from a round share below the lowest
// point (and the target) to 100 %, in percent, and its step.
struct YieldAxis {
    // These defaults, 0 to 100 % in steps of 20, are also what yield_axis returns if no step in
    // its list fits.
    int low = 0, step = 20;
};
// The axis is common to all stations of the section, so that heights can be compared between lines
// and between small charts. A point is divided by its boards without a check, so a point with no
// boards must not be in the report.
YieldAxis yield_axis(const SectionReport& s, const std::optional<double>& target) {
    double lowest = 100;
    for (const YieldSeries& y : s.yield_over_time)
        for (const YieldPoint& p : y.points)
            lowest = std::min(
                lowest, 100.0 * static_cast<double>(p.passed) / static_cast<double>(p.boards));
    // The target takes part in the minimum, because a target below the lowest point would
    // otherwise be drawn under the axis.
    if (target) lowest = std::min(lowest, *target);
    // The finest step that needs at most 8 intervals wins. With a lowest share of 90, step 1 gives
    // low 89 and 11 intervals, too many; step 2 gives floor(89 / 2) * 2 = 88 and 6 intervals, so
    // the axis is 88 to 100 by 2.
    for (const int step : {1, 2, 5, 10, 20}) {
        // Taking off half a step first keeps the lowest point at least half a step above the axis
        // line, unless the axis is stopped at 0. It also keeps low under 100 when each share is
        // 100: step 1 gives 99, and the later divisions by 100 - low stay above zero.
        const int low = static_cast<int>(std::floor((lowest - step / 2.0) / step)) * step;
        if ((100 - std::max(low, 0)) / step <= 8) return {std::max(low, 0), step};
    }
    return {};
}

// Edges in SVG units, where y grows downwards, so bottom is the larger number. The initialisers
// elsewhere rely on this order of the members.
struct Plot {
    double left, right, top, bottom;
};

// The grid of a yield chart: the axis, its shares, the times under it, the target.
std::string yield_axes(const SectionReport& s, const YieldAxis& axis, const Plot& plot,
                       std::int64_t first, std::int64_t last, const std::optional<double>& target,
                       int most_times) {
    // The axis' low share falls on the bottom edge and 100 % on the top one. With low 80, top 20
    // and bottom 240, a share of 90 comes to 240 - 220 * 10 / 20 = 130. yield_series and
    // yield_chart repeat this formula for the points and the line ends; a change here must be made
    // there too, or the points leave their grid.
    const auto y_of = [&](double percent) {
        return plot.bottom - (plot.bottom - plot.top) * (percent - axis.low) / (100.0 - axis.low);
    };
    std::string out = "<g class=\"axes\">";
    // Each step yield_axis can choose divides 100, and low is a multiple of it, so the last tick
    // lands exactly on 100.
    for (int tick = axis.low; tick <= 100; tick += axis.step) {
        const double y = y_of(tick);
        out += line(plot.left, y, plot.right, y, tick == axis.low ? "axis" : "grid");
        out += text_at(plot.left - 6, y + 4, "end",
                       escaped(percent(static_cast<std::uint64_t>(tick), 100)));
    }
    out += line(plot.left, plot.top, plot.left, plot.bottom, "axis");
    const std::int64_t span = last - first;
    // One tick per bucket while there are no more than most_times buckets, else most_times ticks
    // spread over the span. A span of 3 hours or days gives 4 ticks; a span of 30 with most_times
    // 7 gives ticks at 0, 5, 10 and so on to 30.
    const int ticks =
        span == 0 ? 1 : static_cast<int>(std::min<std::int64_t>(span + 1, most_times));
    for (int i = 0; i < ticks; ++i) {
        // The integer division rounds down to a whole bucket: a span of 10 with 7 ticks gives 0,
        // 1, 3, 5, 6, 8, 10. The first and last buckets are always among them. A single tick is
        // handled apart, as ticks - 1 would be zero.
        const std::int64_t bucket = ticks == 1 ? first : first + span * i / (ticks - 1);
        // The place is worked out from the rounded bucket, not from i, so a label stands exactly
        // under the points of its bucket even where the ticks are unevenly spaced. With one bucket
        // there is no span to divide by, and it goes to the middle, as in yield_series.
        const double x = last == first ? (plot.left + plot.right) / 2
                                       : plot.left + (plot.right - plot.left) *
                                                         static_cast<double>(bucket - first) /
                                                         static_cast<double>(last - first);
        out += line(x, plot.bottom, x, plot.bottom + 4, "axis");
        out += text_at(x, plot.bottom + 18, "middle", escaped(bucket_text(s.hourly, bucket)));
    }
    if (target) {
        const double y = y_of(*target);
        // Written out here instead of through line(), which has no room for the data-target
        // attribute.
        out += "<line class=\"target\" x1=\"" + coordinate(plot.left) + "\" y1=\"" + coordinate(y) +
               "\" x2=\"" + coordinate(plot.right) + "\" y2=\"" + coordinate(y) +
               "\" data-target=\"" + coordinate(*target) + "\"/>" +
               text_at(plot.right, y - 3, "end", escaped(target_text(*target)), "target-label");
    }
    return out + "</g>";
}

// One station's series: its line, a mark per point with its figures, and
// (named) the station's name at the line's end.
std::string yield_series(const SectionReport& s, const YieldSeries& series, std::size_t n,
                         const YieldAxis& axis, const Plot& plot, std::int64_t first,
                         std::int64_t last, double name_y) {
    // n picks the dash and the shape, so it has to be the series' place in the report; a station
    // then keeps its look whichever layout draws it.
    const char* dash = dash_of(n);
    const char* shape = shape_of(n);
    const std::string station = data_text(series.station);
    std::string points, marks;
    // Kept outside the loop because the last point's position is needed afterwards, where the
    // leader line to the station's name starts.
    double x = 0, y = 0;
    for (const YieldPoint& p : series.points) {
        x = last == first
                ? (plot.left + plot.right) / 2
                : plot.left + (plot.right - plot.left) * static_cast<double>(p.bucket - first) /
                                  static_cast<double>(last - first);
        const double share = 100.0 * static_cast<double>(p.passed) / static_cast<double>(p.boards);
        y = plot.bottom - (plot.bottom - plot.top) * (share - axis.low) / (100.0 - axis.low);
        // The polyline joins the points in the order they are listed, so the line runs from left
        // to right only if series.points is in the order of its buckets.
        append_joined(points, " ", coordinate(x) + "," + coordinate(y));
        marks += mark(shape, x, y,
                      " data-bucket=\"" + std::to_string(p.bucket) + "\" data-boards=\"" +
                          std::to_string(p.boards) + "\" data-passed=\"" +
                          std::to_string(p.passed) + "\"",
                      station + " " + escaped(bucket_text(s.hourly, p.bucket)) + ": " +
                          escaped(percent(p.passed, p.boards)));
    }
    // An empty dash means a solid line: the stroke-dasharray attribute is then left out, while
    // data-dash is still written, empty. The marks come after the polyline, since SVG paints in
    // document order and the line would otherwise run across them.
    std::string out = "<g class=\"series\" data-station=\"" + station + "\" data-shape=\"" + shape +
                      "\" data-dash=\"" + dash + "\"><polyline class=\"line\" points=\"" + points +
                      "\"" + (*dash ? std::string(" stroke-dasharray=\"") + dash + "\"" : "") +
                      "/>" + marks;
    // A negative name_y means no name at the line's end; the small charts pass -1, as they carry
    // the station as their title. The leader ends at name_y - 4 to meet the middle of the text,
    // not its baseline.
    if (name_y >= 0)
        out += line(x + 4, y, x + 10, name_y - 4, "name-leader") +
               text_at(x + 12, name_y, "start", station, "series-name");
    return out + "</g>";
}

// The first-pass yield of each station over time, on an axis fitted to the
// figures (and the target), each line named at its end; above six
// stations, a small chart per station.
std::string yield_chart(const SectionReport& s, const std::optional<double>& target) {
    if (s.yield_over_time.empty()) return {};
    // The extremes start reversed so that the first point replaces both. They are taken over all
    // stations, which puts the same bucket at the same x in each line and each small chart.
    std::int64_t first = INT64_MAX, last = INT64_MIN;
    for (const YieldSeries& y : s.yield_over_time)
        for (const YieldPoint& p : y.points) {
            first = std::min(first, p.bucket);
            last = std::max(last, p.bucket);
        }
    const YieldAxis axis = yield_axis(s, target);
    const std::string title = words(SummaryWord::YieldOverTime);
    // Differs from svg_open in taking the plot's edges from its argument, as the two layouts have
    // different ones, and in writing the ends of the fitted axis. With these a reader of the page
    // can turn a y back into a share. name must be escaped already.
    const auto svg = [&](const std::string& cls, double width, double height, const Plot& plot,
                         const std::string& name) {
        return "<svg class=\"" + cls + "\" viewBox=\"0 0 " + coordinate(width) + " " +
               coordinate(height) + "\" role=\"img\" data-plot-left=\"" + coordinate(plot.left) +
               "\" data-plot-right=\"" + coordinate(plot.right) + "\" data-plot-top=\"" +
               coordinate(plot.top) + "\" data-plot-bottom=\"" + coordinate(plot.bottom) +
               "\" data-y-low=\"" + std::to_string(axis.low) + "\" data-y-high=\"100\"><title>" +
               name + "</title>";
    };
    if (s.yield_over_time.size() <= 6) {
        // The plot ends 20 units before RIGHT while the drawing is 40 wider than WIDTH, so from a
        // last point at x = 600 a name starts at 612 and has up to 720 to run in.
        const Plot plot{LEFT, RIGHT - 20, TOP, BOTTOM};
        // The names at the lines' ends, in the order of their height, 12 apart.
        std::vector<std::pair<double, std::size_t>> ends;
        for (std::size_t n = 0; n < s.yield_over_time.size(); ++n) {
            // Takes the last point without asking whether there is one: a series in the report
            // must have at least one point.
            const YieldPoint& p = s.yield_over_time[n].points.back();
            const double share =
                100.0 * static_cast<double>(p.passed) / static_cast<double>(p.boards);
            // The height of the series' last point, by the same formula as in yield_series, plus 4
            // to turn it into the baseline of a name centred on it.
            ends.emplace_back(
                plot.bottom - (plot.bottom - plot.top) * (share - axis.low) / (100.0 - axis.low) +
                    4,
                n);
        }
        // Sorted from the top of the chart downwards, since a smaller y is higher. Series that end
        // at the same height keep the order of their index, the second member of the pair.
        std::sort(ends.begin(), ends.end());
        std::vector<double> name_y(ends.size());
        // Far above the chart, so the first name is not pushed and stays beside its line.
        double below = -1e9;
        // Each name goes to its own height or 12 below the one before, whichever is lower. Ends at
        // 30, 33 and 60 become 30, 42 and 60. The result is filed under the series' index n,
        // because the drawing loop below goes by series and not by height.
        for (const auto& [y, n] : ends) below = name_y[n] = std::max(y, below + 12);
        std::string out = "<figure class=\"yield\">" +
                          svg("yield-chart", WIDTH + 40, HEIGHT - 30, plot, title) +
                          yield_axes(s, axis, plot, first, last, target, 7);
        for (std::size_t n = 0; n < s.yield_over_time.size(); ++n)
            out += yield_series(s, s.yield_over_time[n], n, axis, plot, first, last, name_y[n]);
        return out + "</svg><figcaption>" + title + "</figcaption></figure>\n";
    }
    // Small multiples: three a row, each station's line on the same axes.
    std::string out = "<figure class=\"yield small-multiples\">";
    // Left, right, top and bottom within a drawing of 220 by 150: the title fits above 22 and the
    // tick labels, 18 below the plot, end up at 138.
    const Plot plot{50, 185, 22, 120};
    for (std::size_t n = 0; n < s.yield_over_time.size(); ++n) {
        const std::string station = data_text(s.yield_over_time[n].station);
        out += svg("yield-chart small", 220, 150, plot, station) +
               text_at(plot.left, 14, "start", station, "small-title") +
               yield_axes(s, axis, plot, first, last, target, 3) +
               yield_series(s, s.yield_over_time[n], n, axis, plot, first, last, -1) + "</svg>";
    }
    return out + "<figcaption>" + title + "</figcaption></figure>\n";
}

// The lines of a bar's name under it, at most NAME_LINES.
constexpr std::size_t NAME_LINES = 7;

// text in lines of about most characters each, broken at spaces.
std::vector<std::string> wrapped(const std::string& text, double most) {
    // A word longer than most is not cut; it gets a line of its own and may be wider than asked.
    // With most 9, "aaaa bbbb cc" becomes "aaaa bbbb" (4 + 1 + 4 = 9 still fits) and "cc". An
    // empty text gives no lines.
    std::vector<std::string> lines;
    std::string word, current;
    // Characters, not bytes: the same lines in every locale.
    const auto width = [](const std::string& t) {
        return static_cast<double>(std::count_if(t.begin(), t.end(), [](char c) {
            // Continuation bytes of UTF-8 have the form 10xxxxxx and are not counted, so a
            // two-byte letter such as "ü" counts as one character.
            return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
        }));
    };
    const auto flush_word = [&] {
        // Leading, trailing and doubled spaces end up here with nothing collected, and so leave no
        // empty words in the lines.
        if (word.empty()) return;
        if (!current.empty() && width(current) + 1 + width(word) > most) {
            lines.push_back(current);
            current.clear();
        }
        append_joined(current, " ", word);
        word.clear();
    };
    for (const char c : text) {
        if (c == ' ')
            flush_word();
        else
            word += c;
    }
    // The last word has no space after it, so it has to be flushed by hand before the last line is
    // stored.
    flush_word();
    if (!current.empty()) lines.push_back(current);
    return lines;
}

// A Pareto chart: a bar per failure mode, most first, on an axis up to
// their total, and the cumulative share as a line on the axis at the right.
std::string pareto_chart(const SectionReport& s, bool boards) {
    // Collected apart from s.failures because the order changes and some rows drop out. boards
    // selects which of a row's two counts is charted; the rest of the function works on that
    // figure alone.
    std::vector<std::pair<Mode, std::uint64_t>> bars;
    std::uint64_t total = 0;
    for (const FailureRow& f : s.failures) {
        const std::uint64_t v = boards ? f.boards : f.runs;
        // Rows without a count are left out. As a result total is above zero whenever bars is not
        // empty, and the divisions by total and by the number of bars below need no check of their
        // own.
        if (v == 0) continue;
        bars.emplace_back(f.mode, v);
        total += v;
    }
    if (bars.empty()) return {};
    // The stable sort keeps modes with equal counts in the order of the report, so the same report
    // gives the same chart and the same bar numbers.
    std::stable_sort(bars.begin(), bars.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    const std::string title = words(boards ? SummaryWord::ParetoByBoard : SummaryWord::ParetoByRun);
    // The plot's 560 units are shared out evenly: 8 bars get 70 each. The wrapping below reckons
    // 5.2 units to a character, which gives names of about 13 characters a line in that case.
    const double slot = (RIGHT - LEFT) / static_cast<double>(bars.size());
    // As tall as the names under the bars need.
    std::size_t name_lines = 1;
    // Measures with the same wrapping and the same width as the loop that draws the names. The two
    // must stay alike, or the names could run out of the bottom of the drawing. Three lines give a
    // height of 240 + 30 + 30 = 300.
    for (const auto& [mode, v] : bars)
        name_lines = std::max(name_lines,
                              std::min(NAME_LINES, wrapped(mode_label(mode), slot / 5.2).size()));
    std::string out = "<figure class=\"pareto\">" +
                      svg_open(boards ? "pareto-chart boards" : "pareto-chart runs", title,
                               BOTTOM + 30 + 10 * static_cast<double>(name_lines)) +
                      "<g class=\"axes\">";
    // Counts and cumulative counts share this scale, with total at the top edge. The same height
    // therefore reads as a count on the left axis and as a share of the total on the right one.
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
    // Finds the first of 1, 2, 5, 10, 20, 50 and so on of which five steps reach the total. For a
    // total of 37 it goes 1, 2, 5 (25 is too little) and stops at 10, as 50 is enough. The test is
    // repeated inside the inner loop so that the step stops growing in the middle of a round.
    std::uint64_t step = 1;
    for (std::uint64_t power = 1; step * 5 < total; power *= 10)
        for (const std::uint64_t m : {1u, 2u, 5u})
            if (step * 5 < total) step = m * power;
    // A count closer to the total than half a step is skipped, because its label would run into
    // the total's. With step 10, a total of 42 drops the label 40 and writes 42, while a total of
    // 37 keeps 30. Zero is kept in any case.
    for (std::uint64_t count = 0; count < total; count += step)
        if (total - count >= step / 2 || count == 0)
            out += text_at(LEFT - 6, y_of(count) + 4, "end", escaped(number(count)));
    out += text_at(LEFT - 6, y_of(total) + 4, "end", escaped(number(total)));
    out += line(LEFT, TOP, LEFT, BOTTOM, "axis") + line(RIGHT, TOP, RIGHT, BOTTOM, "axis") + "</g>";
    std::string points, marks;
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const auto& [mode, v] = bars[i];
        // Raised before the bar is drawn, so a bar's point on the line includes the bar itself.
        // The last point reaches total and so lies on the top edge.
        cumulative += v;
        const double x = LEFT + slot * static_cast<double>(i), y = y_of(v);
        // The attributes carry the record's names and the bare count, while the tooltip has the
        // label and the number in the reader's language.
        const std::string attributes =
            " data-component=\"" + std::string(component_name(mode.component)) + "\" data-kind=\"" +
            std::string(kind_name(mode.kind)) + "\" data-count=\"" + std::to_string(v) + "\"";
        // The bar takes the middle 70 % of its slot, which leaves a gap of 30 % of a slot between
        // neighbours.
        out += "<rect class=\"bar\" x=\"" + coordinate(x + slot * 0.15) + "\" y=\"" +
               coordinate(y) + "\" width=\"" + coordinate(slot * 0.7) + "\" height=\"" +
               coordinate(BOTTOM - y) + "\"" + attributes + "><title>" + escaped(mode_label(mode)) +
               ": " + escaped(number(v)) + "</title></rect>";
        // Its number, and its name under it, in lines as wide as its slot.
        out += text_at(x + slot / 2, BOTTOM + 14, "middle", std::to_string(i + 1));
        out += "<text class=\"bar-name\" x=\"" + coordinate(x + slot / 2) + "\" y=\"" +
               coordinate(BOTTOM + 26) + "\" text-anchor=\"middle\">";
        // Wrapped from the label before it is escaped: an entity such as "&amp;" would otherwise
        // count as five characters.
        const std::vector<std::string> lines = wrapped(mode_label(mode), slot / 5.2);
        // Each tspan repeats x to start again under the middle of the bar, and dy moves it 10 down
        // from the line before; the first has 0, as the text element already sets its height. Past
        // NAME_LINES the rest is dropped and the last line shown ends in an ellipsis; the table
        // below the chart has the full name.
        for (std::size_t k = 0; k < lines.size() && k < NAME_LINES; ++k)
            out += "<tspan x=\"" + coordinate(x + slot / 2) + "\" dy=\"" + (k == 0 ? "0" : "10") +
                   "\">" + escaped(lines[k]) +
                   (k + 1 == NAME_LINES && lines.size() > NAME_LINES ? "…" : "") + "</tspan>";
        out += "</text>";
        out += text_at(x + slot / 2, y - 3, "middle", escaped(number(v)), "value");
        const double cx = x + slot / 2, cy = y_of(cumulative);
        append_joined(points, " ", coordinate(cx) + "," + coordinate(cy));
        marks += "<circle class=\"cumulative-point\" cx=\"" + coordinate(cx) + "\" cy=\"" +
                 coordinate(cy) + "\" r=\"3\" data-cumulative=\"" + std::to_string(cumulative) +
                 "\"><title>" + escaped(percent(cumulative, total)) + "</title></circle>";
    }
    // Added after the bars because SVG paints in document order; the line and its points would
    // otherwise be hidden where a bar covers them.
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
    // Starts the running sum afresh, as the chart's loop has left it at total. The rows follow the
    // same sorted order, so the number in the first column matches the one under the bar.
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

// text is put in as markup, since some cells hold more than plain text, such as findings parted by
// <br>. Escaping is left to the caller.
std::string cell(const std::string& text, bool number_cell = true) {
    return std::string(number_cell ? "<td class=\"n\">" : "<td>") + text + "</td>";
}

// A row per station, day, shift or board (there may be a million), each
// written as it is made: the numbers in the language's style, asked once,
// the small counts and every share made once.
void breakdown_table(OutputSink& sink, Breakdown by, const Rows<GroupRow>& rows) {
    // out is the sink's own text, not a copy. What is appended here waits there until the sink
    // sends it on.
    std::string& out = sink.text;
    out += "<h3>" + escaped(breakdown_title(by)) +
           "</h3><table class=\"breakdown\" "
           "data-by=\"" +
           std::string(BREAKDOWN_NAMES[static_cast<std::size_t>(by)]) + "\"><thead><tr>";
    const SummaryWord first = by == Breakdown::Station  ? SummaryWord::Station
                              : by == Breakdown::Serial ? SummaryWord::Serial
                                                        : SummaryWord::Time;
    // The order of the columns is repeated in Row's operator() below; the two have to be changed
    // together.
    for (const SummaryWord w : {first, SummaryWord::Runs, SummaryWord::Passed, SummaryWord::Failed,
                                SummaryWord::Interrupted, SummaryWord::Errors, SummaryWord::Boards,
                                SummaryWord::FirstPassYield, SummaryWord::FinalYield})
        out += "<th>" + words(w) + "</th>";
    out += "</tr></thead><tbody>";
    const NumberStyle style = number_style();
    constexpr std::uint64_t SMALL = 1024, SHARES = 1001;
    std::vector<std::string> small, shares;
    std::string text;
    // A value is its own index in the table, so the loop has to start at 0 and leave no gaps. The
    // entries are stored escaped and can be appended as they are.
    for (std::uint64_t v = 0; v < SMALL; ++v) {
        text.clear();
        append_number(text, v, style);
        small.push_back(escaped(text));
    }
    // The index is a share in tenths of a percent: entry 985 is 98.5 %, and the 1001 entries run
    // from 0 to 100.0 %.
    for (std::uint64_t v = 0; v < SHARES; ++v) {
        text.clear();
        append_tenths(text, v, style);
        shares.push_back(escaped(text));
    }
    // A row, by each worker that makes rows (its own scratch text).
    struct Row {
        // The references point to locals of breakdown_table, which stay alive until rows.write has
        // returned. The tables are only read, so workers can share them; text is written to and
        // belongs to one Row.
        const NumberStyle& style;
        const std::vector<std::string>&small, &shares;
        std::string text;
        void cell(std::string& out, std::string_view figure) {
            out += "<td class=\"n\">";
            out += figure;
            out += "</td>";
        }
        // Counts from SMALL upwards are formatted on the spot: 1023 comes from the table and 1024
        // does not. Reusing text keeps its storage from row to row. Inside Row this name and cell
        // hide the free functions called number and cell.
        void number(std::string& out, std::uint64_t v) {
            if (v < SMALL) return cell(out, small[v]);
            text.clear();
            append_number(text, v, style);
            cell(out, escaped(text));
        }
        void share(std::string& out, std::uint64_t part, std::uint64_t whole) {
            // Without boards there is no share to give; the dash keeps the cell from claiming 0 %,
            // and the division is not reached.
            if (whole == 0) return cell(out, "-");
            const std::uint64_t tenths = percent_tenths(part, whole);
            // Guards the table's end: a part larger than the whole would give more than 1000
            // tenths, and that value is then formatted directly.
            if (tenths < SHARES) return cell(out, shares[tenths]);
            text.clear();
            append_tenths(text, tenths, style);
            cell(out, escaped(text));
        }
        // Writes one complete row. The key comes from the data and goes through put_data, and both
        // yields are shares of the group's boards, not of its runs.
        void operator()(std::string& out, std::size_t, const GroupRow& g) {
            out += "<tr><td>";
            put_data(out, g.key);
            out += "</td>";
            for (const std::uint64_t v : {g.counts.runs, g.counts.passed, g.counts.failed,
                                          g.counts.interrupted, g.counts.errors, g.boards})
                number(out, v);
            share(out, g.first_passed, g.boards);
            share(out, g.final_passed, g.boards);
            out += "</tr>";
        }
    };
    // Called with finished rows. They are moved on to the sink's text, the sink is told that a
    // block is complete, and the result reports whether the sink's output is still being
    // delivered.
    rows.write(Row{style, small, shares, {}}, [&](std::string& made) {
        out += made;
        sink.block_done();
        return sink.delivered;
    });
    out += "</tbody></table>\n";
}

// The failure modes (each with its parts below it) against the stations:
// a cell's shade is the share of the station's runs that showed it, and
// its figures are written in it; a cell far above the line is framed.
std::string heat_map(const LineReport& line) {
    if (line.modes.empty()) return {};
    // The columns, in the order of line.cycle. A station that occurs only among the cells gets no
    // column, since the rows below look up these stations alone.
    std::vector<std::pair<std::string, std::uint64_t>> stations;  // and their runs
    for (const CycleTime& c : line.cycle) stations.emplace_back(c.station, 0);
    std::map<std::string, std::uint64_t> runs_of;
    for (const StationCell& c : line.modes) runs_of[c.station] = c.station_runs;
    using Key = std::tuple<std::uint8_t, std::uint8_t, int, Part>;
    // The order of the key lays out the table: component and kind first, then 0 for the mode
    // itself before 1 for its parts, so each part row follows its mode. The part is in the key
    // even when it is not given, so cells of one mode must agree in it to share a row. The
    // pointers lead into the report, which outlives this function.
    std::map<Key, std::map<std::string, const StationCell*>> rows;
    for (const auto* table : {&line.modes, &line.parts})
        for (const StationCell& c : *table)
            rows[{c.component, c.kind, c.part_given ? 1 : 0, c.part}][c.station] = &c;
    // Says whether the report lists this cell as an outlier. The part is compared only if it is
    // given; for a mode's own cell its value has no say.
    const auto outlier = [&](const StationCell& c) {
        return std::any_of(line.outliers.begin(), line.outliers.end(), [&](const Outlier& o) {
            return o.cell.station == c.station && o.cell.component == c.component &&
                   o.cell.kind == c.kind && o.cell.part_given == c.part_given &&
                   (!c.part_given || o.cell.part == c.part);
        });
    };
    std::string out = "<h3>" + words(SummaryWord::StationModes) +
                      "</h3><table class=\"heat-map\"><thead><tr><th>" +
                      words(SummaryWord::FailureMode) + "</th>";
    for (const auto& [station, runs] : stations) out += "<th>" + data_text(station) + "</th>";
    out += "</tr></thead><tbody>";
    for (const auto& [key, cells] : rows) {
        const auto& [component, kind, part_given, part] = key;
        const std::string name =
            part_given != 0
                ? escaped(part_label(part))
                : escaped(mode_label({static_cast<Component>(component), static_cast<Kind>(kind)}));
        out += std::string("<tr") + (part_given != 0 ? " class=\"part\"" : "") + "><th>" + name +
               "</th>";
        for (const auto& [station, runs] : stations) {
            const auto found = cells.find(station);
            // A station that never showed this mode still needs a cell, or the figures after it
            // would slip one column to the left.
            if (found == cells.end()) {
                out += "<td class=\"n\"></td>";
                continue;
            }
            const StationCell& c = *found->second;
            // The 1 stands in for a station total of 0, so that the division cannot fail.
            const double share = static_cast<double>(c.runs) /
                                 static_cast<double>(std::max<std::uint64_t>(1, c.station_runs));
            // White for none, darker with the share; the figures stay readable on it.
            const int light = 100 - static_cast<int>(std::lround(std::min(1.0, share * 2) * 45));
            out += "<td class=\"n" + std::string(outlier(c) ? " outlier" : "") +
                   "\" style=\"background:hsl(0,0%," + std::to_string(light) +
                   "%)\" data-station=\"" + data_text(c.station) + "\" data-component=\"" +
                   std::string(component_name(static_cast<Component>(c.component))) +
                   "\" data-kind=\"" + std::string(kind_name(static_cast<Kind>(c.kind))) + "\"" +
                   (c.part_given ? " data-part=\"" + part_name(c.part) + "\"" : std::string()) +
                   " data-runs=\"" + std::to_string(c.runs) + "\" data-station-runs=\"" +
                   std::to_string(c.station_runs) + "\">" + escaped(number(c.runs)) + "<br>" +
                   escaped(percent(c.runs, c.station_runs)) + "</td>";
        }
        out += "</tr>";
    }
    out += "<tr class=\"totals\"><th>" + words(SummaryWord::StationRuns) + "</th>";
    for (const auto& [station, runs] : stations)
        out += cell(escaped(number(runs_of.count(station) != 0 ? runs_of[station] : 0)));
    return out + "</tr></tbody></table>\n";
}

// A table's opening up to its body: the tag with its attributes, a head
// cell per word.
std::string table_head(const std::string& tag, std::initializer_list<SummaryWord> head) {
    // tag is copied as it stands, with its closing bracket and with attribute values escaped by
    // the caller. The table and its body are left open, so each caller ends with both closing
    // tags, and its cells must follow the order of head.
    std::string out = tag + "<thead><tr>";
    for (const SummaryWord w : head) out += "<th>" + words(w) + "</th>";
    return out + "</tr></thead><tbody>";
}

std::string false_fails_table(const LineReport& line) {
    if (line.false_fails.empty()) return {};
    std::string out =
        "<h3>" + words(SummaryWord::FalseFailsTitle) + "</h3>" +
        table_head("<table class=\"false-fails\">",
                   {SummaryWord::Station, SummaryWord::FailuresAtStation, SummaryWord::RetestPasses,
                    SummaryWord::OfFailures, SummaryWord::RepairedPasses, SummaryWord::Boards});
    for (const FalseFails& f : line.false_fails) {
        std::string boards;
        // Each serial is escaped by itself before joining, and the finished list goes into its
        // cell unchanged.
        for (const std::string& b : f.boards) append_joined(boards, ", ", data_text(b));
        // The percentage is retest_passes out of failures; f.repaired has its own column and does
        // not enter into it.
        out += "<tr data-station=\"" + data_text(f.station) + "\">" +
               cell(data_text(f.station), false) + cell(escaped(number(f.failures))) +
               cell(escaped(number(f.retest_passes))) +
               cell(escaped(percent(f.retest_passes, f.failures))) +
               cell(escaped(number(f.repaired))) + cell(boards, false) + "</tr>";
    }
    return out + "</tbody></table>\n";
}

std::string cycle_table(const LineReport& line) {
    if (line.cycle.empty()) return {};
    std::string out =
        "<h3>" + words(SummaryWord::CycleTimeTitle) + "</h3>" +
        table_head("<table class=\"cycle-time\">",
                   {SummaryWord::Station, SummaryWord::Runs, SummaryWord::Median,
                    SummaryWord::Percentile90, SummaryWord::ClockHours, SummaryWord::PerHour,
                    SummaryWord::Boards, SummaryWord::BoardsPerHour});
    // One row per station in the order of the report, with the cells in the order of the words
    // above. The two times are held in milliseconds and become seconds through seconds_text, the
    // two rates go through rate_text.
    for (const CycleTime& c : line.cycle)
        out += "<tr>" + cell(data_text(c.station), false) + cell(escaped(number(c.runs))) +
               cell(escaped(seconds_text(c.median_ms))) + cell(escaped(seconds_text(c.p90_ms))) +
               cell(escaped(number(c.hours))) + cell(escaped(rate_text(c.per_hour))) +
               cell(escaped(number(c.boards))) + cell(escaped(rate_text(c.boards_per_hour))) +
               "</tr>";
    return out + "</tbody></table>\n";
}

// One board's runs in order.
std::string timeline_table(const Timeline& t) {
    std::string out = "<h4>" + escaped(timeline_title(t.serial, t.runs.size())) + "</h4>";
    // A board without runs keeps its heading, which states the number of runs, but gets no empty
    // table.
    if (t.runs.empty()) return out;
    out += table_head("<table class=\"timeline\" data-serial=\"" + data_text(t.serial) + "\">",
                      {SummaryWord::Attempt, SummaryWord::Start, SummaryWord::Station,
                       SummaryWord::Result, SummaryWord::Duration, SummaryWord::Findings});
    for (const TimelineRun& r : t.runs) {
        // Each finding is escaped before the join, so that the <br> between them stays markup. The
        // cell is then filled without escaping again.
        std::string findings;
        for (const RecordedFinding& f : r.findings)
            append_joined(findings, "<br>", escaped(finding_text(f)));
        // data-result holds the record's own name for the result, which does not change with the
        // language; the visible cell has the translated label, with a note if the board was
        // repaired before this run.
        out += "<tr data-result=\"" + std::string(result_name(r.result)) + "\">" +
               cell(escaped(number(r.attempt))) + cell(escaped(local_minute_text(r.start_ms))) +
               cell(data_text(r.station), false) +
               cell(escaped(result_label(r.result)) +
                        (r.repaired ? " (" + words(SummaryWord::Repaired) + ")" : std::string()),
                    false) +
               cell(escaped(seconds_text(r.duration_ms))) + cell(findings, false) + "</tr>";
    }
    return out + "</tbody></table>\n";
}

// The boards that never passed (a million, it may be), each row written as
// it is made, the modes' names made once.
void never_passed_table(OutputSink& sink, const Rows<NeverPassed>& boards) {
    std::string& out = sink.text;
    out += "<h3>" + escaped(never_passed_title(boards.size())) +
           "</h3><table class=\"never-passed\"><thead><tr><th>" + words(SummaryWord::Serial) +
           "</th><th>" + words(SummaryWord::Runs) + "</th><th>" + words(SummaryWord::LastFailure) +
           "</th><th>" + words(SummaryWord::Station) + "</th><th>" +
           words(SummaryWord::FailureMode) + "</th></tr></thead><tbody>";
    std::array<std::string, MODE_COUNT> labels;
    // Filled through mode_at and read through mode_index in the rows below, so the two have to be
    // inverses of each other for a row to get the right name.
    for (std::size_t i = 0; i < MODE_COUNT; ++i) labels[i] = escaped(mode_label(mode_at(i)));
    const NumberStyle style = number_style();
    // A row, by each worker that makes rows (its own scratch text).
    struct Row {
        // style and labels are locals of never_passed_table and must outlive the write call. last
        // and runs are changed while a row is made, so each Row needs its own.
        const NumberStyle& style;
        const std::array<std::string, MODE_COUNT>& labels;
        LocalMinuteText last;
        std::string runs;
        // The cells follow the order of the head above: serial, runs, time of the last failure,
        // station, modes. The serial is written twice, as the row's attribute and as its first
        // cell.
        void operator()(std::string& out, std::size_t, const NeverPassed& b) {
            out += "<tr data-serial=\"";
            put_data(out, b.serial);
            out += "\"><td>";
            put_data(out, b.serial);
            out += "</td><td class=\"n\">";
            runs.clear();
            append_number(runs, b.runs, style);
            // The number is escaped too, because its separators come from the language's style and
            // not from this code.
            put_escaped(out, runs);
            out += "</td><td class=\"n\">";
            last.append(out, b.last_ms);
            out += "</td><td>";
            put_data(out, b.station);
            out += "</td><td>";
            // One line in the cell for each mode. The labels were escaped when the array was made,
            // so the break between them can be plain markup.
            for (std::size_t i = 0; i < b.modes.size(); ++i) {
                if (i != 0) out += "<br>";
                out += labels[mode_index(b.modes[i])];
            }
            out += "</td></tr>";
        }
    };
    // The two empty initialisers are the scratch members last and runs. The callback works as in
    // breakdown_table: append the block, mark it done, report whether delivery goes on.
    boards.write(Row{style, labels, {}, {}}, [&](std::string& made) {
        out += made;
        sink.block_done();
        return sink.delivered;
    });
    out += "</tbody></table>\n";
}

void section_html(OutputSink& sink, const SectionReport& s, bool model, const SummaryOptions& o) {
    std::string& out = sink.text;
    out += std::string("<section class=\"") + (model ? "model" : "board") + "\"><h2>" +
           words(model ? SummaryWord::TheModel : SummaryWord::TheBoard) + "</h2>";
    out += "<p>" + escaped(section_heading(model, s.counts.runs, s.boards)) + "</p>";
    // Timelines come before the check for runs, so a board that was asked for but has no runs
    // still appears with its heading.
    for (const Timeline& t : s.timelines) {
        out += timeline_table(t);
        sink.block_done();
    }
    // Ends the section early and closes it here. The yields, charts and tables after this point
    // are made only for a section with at least one run.
    if (s.counts.runs == 0) {
        out += "<p>" + words(SummaryWord::NoRuns) + "</p></section>\n";
        return;
    }
    if (!s.line.outliers.empty()) {
        out += "<div class=\"stands-out\"><h3>" + words(SummaryWord::StandsOut) + "</h3><ul>";
        for (const Outlier& x : s.line.outliers) out += "<li>" + escaped(outlier_text(x)) + "</li>";
        out += "</ul></div>\n";
    }
    out += "<ul class=\"figures\"><li>" + escaped(yield_text(true, s.first_passed, s.judged)) +
           "</li><li>" + escaped(yield_text(false, s.final_passed, s.judged)) + "</li><li>" +
           escaped(unfinished_text(s.counts.interrupted, s.counts.errors)) + "</li>";
    if (s.without_serial != 0)
        out += "<li>" + escaped(without_serial_text(s.without_serial)) + "</li>";
    out += "</ul>\n";
    // Each of these functions returns an empty string when it has nothing to show, headings
    // included, so they can be joined without checks. The Pareto chart comes twice, first counted
    // by runs and then by boards.
    out += yield_chart(s, o.target) + pareto_chart(s, false) + pareto_chart(s, true);
    out += heat_map(s.line) + false_fails_table(s.line) + cycle_table(s.line);
    if (!s.never_passed.empty()) never_passed_table(sink, s.never_passed);
    if (!s.retests.empty()) {
        out += "<h3>" + words(SummaryWord::RetestsTitle) +
               "</h3><table class=\"retests\"><thead><tr><th>" + words(SummaryWord::Retests) +
               "</th><th>" + words(SummaryWord::Boards) + "</th><th>" + words(SummaryWord::Share) +
               "</th></tr></thead><tbody>";
        // The share is taken of s.boards, the boards of the whole section, and not of the sum of
        // this table's rows.
        for (const auto& [retests, boards] : s.retests)
            out += "<tr>" + cell(escaped(number(retests))) + cell(escaped(number(boards))) +
                   cell(escaped(percent(boards, s.boards))) + "</tr>";
        out += "</tbody></table>\n";
    }
    // The long tables take the sink instead of returning a string, so that a table of very many
    // rows need not be held in memory as a whole.
    for (const auto& [by, rows] : s.breakdowns) breakdown_table(sink, by, rows);
    if (!s.never_passed_timelines.empty()) {
        out += "<h3>" + words(SummaryWord::NeverPassedTimelines) + "</h3>";
        for (const Timeline& t : s.never_passed_timelines) {
            out += timeline_table(t);
            sink.block_done();
        }
        // The comparison comes before the subtraction because the sizes are unsigned; without it a
        // shorter list would wrap round to a huge number.
        if (s.never_passed.size() > s.never_passed_timelines.size())
            out += "<p>" +
                   escaped(more_text(s.never_passed.size() - s.never_passed_timelines.size())) +
                   "</p>";
    }
    out += "</section>\n";
}

// The selectors must match the class names written by the functions above. Colours are black,
// white and greys only, so that a black-and-white print loses nothing. The width of 32 % puts
// three small charts side by side in 96 % of the line. As a raw string the text ends at the first
// closing bracket followed by a double quote, which the CSS must therefore not contain.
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
svg .target { stroke: #000; stroke-width: 1; stroke-dasharray: 8 2 1 2; }
svg .target-label, svg .bar-name { font-size: 9px; }
svg .series-name { font-size: 10px; }
svg .name-leader { stroke: #666; stroke-width: 0.5; }
svg .small-title { font-weight: bold; }
.small-multiples svg { width: 32%; display: inline-block; font-size: 9px; }
header p { margin: 0.2em 0; }
.stands-out { border: 2px solid #000; padding: 0 0.5em; margin: 0.5em 0; }
table.heat-map td { min-width: 3em; }
table.heat-map td.outlier { outline: 2.5px solid #000; outline-offset: -3px; font-weight: bold; }
table.heat-map tr.part th { font-weight: normal; padding-left: 1.5em; }
h4 { font-size: 10pt; margin: 0.8em 0 0.2em; break-after: avoid; }
table { border-collapse: collapse; margin: 0.5em 0; break-inside: auto; }
tr { break-inside: avoid; }
th, td { border: 1px solid #000; padding: 1px 4px; vertical-align: top; }
th { background: #eee; text-align: left; }
td.n { text-align: right; white-space: nowrap; }
td:first-child { white-space: nowrap; }
)";

// When the page is made: SOURCE_DATE_EPOCH's second where it is set (the
// same page from the same logs), else now.
std::int64_t made_ms() {
    // A variable that is set but empty counts as not set.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
        char* end = nullptr;
        const long long seconds = std::strtoll(epoch, &end, 10);
        // The number has to fill the whole value and must not be negative; "12x" or "-5" is passed
        // over and the clock is used. Seconds become milliseconds, so 1000 gives 1000000.
        if (*end == '\0' && seconds >= 0) return static_cast<std::int64_t>(seconds) * 1000;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

// flush receives the page's text as the sink sends it, possibly in several pieces, so the page
// need not exist as one string. The result is that of the last send.
bool summary_html(const SummaryReport& r, const std::function<bool(std::string&)>& flush) {
    // Made before the first word is asked for and kept until the function returns, so that the
    // title, the tables and the notes are written under the same setting.
    const Utf8Words utf8;
    const std::string title = words(SummaryWord::ReportTitle);
    // Everything below appends to this one text, either through out or through the functions that
    // are given the sink, so the order of the calls is the order on the page.
    OutputSink sink{flush, {}};
    std::string& out = sink.text;
    out += "<!DOCTYPE html>\n<html lang=\"" + escaped(words_language()) +
           "\">\n<head>\n<meta charset=\"utf-8\">\n" + std::string(PAGE_GENERATOR) + "\n<title>" +
           title + "</title>\n<style>\n" + STYLE + "</style>\n</head>\n<body>\n<h1>" + title +
           "</h1>\n";
    out += "<header>";
    if (const std::string window = window_text(r.options); !window.empty())
        out += "<p class=\"window\">" + escaped(window) + "</p>";
    // Starts reversed. If neither section has runs, first stays greater than last and the period
    // line is left out further down.
    std::int64_t first = INT64_MAX, last = INT64_MIN;
    // Only sections with runs count, as the times of an empty one would distort the period.
    for (const SectionReport* s : {&r.board, &r.model})
        if (s->counts.runs != 0) {
            first = std::min(first, s->first_ms);
            last = std::max(last, s->last_ms);
        }
    if (first <= last) out += "<p class=\"period\">" + escaped(period_text(first, last)) + "</p>";
    out += "<p class=\"made\">" + escaped(made_text(made_ms())) + "</p>";
    if (r.options.target)
        out += "<p class=\"target\">" + escaped(target_text(*r.options.target)) + "</p>";
    out += "</header>\n";
    // A section for each kind of board that ran; the board's when none did.
    if (r.board.counts.runs != 0 || r.model.counts.runs == 0 || !r.board.timelines.empty())
        section_html(sink, r.board, false, r.options);
    // The condition for the board's section covers the case of no runs here, so the page has at
    // least one section.
    if (r.model.counts.runs != 0) section_html(sink, r.model, true, r.options);
    std::string notes;
    if (r.duplicates != 0) {
        // Built as plain text from names that went through escaped_name, without HTML escaping.
        // The finished sentence is escaped once when it goes into notes; doing it here too would
        // show the entities to the reader.
        std::string where;
        for (const Duplicate& d : r.duplicate_runs)
            append_joined(where, ", ",
                          duplicate_place_text(
                              escaped_name(d.where.file) + ":" + std::to_string(d.where.line),
                              escaped_name(d.first_file), d.conflict));
        // The report may list fewer places than it counted, and the dots then say that the list
        // goes on.
        if (r.duplicates > r.duplicate_runs.size()) where += ", ...";
        notes += "<li>" + escaped(duplicates_text(r.duplicates, where)) + "</li>";
        // Stands inside the check for duplicates, so conflicts are mentioned only together with
        // the duplicates note they belong to.
        if (r.conflicts != 0) notes += "<li>" + escaped(conflicts_text(r.conflicts)) + "</li>";
    }
    if (r.not_records != 0) {
        std::string where;
        // Each entry is file:line. As with the duplicates, the text stays unescaped until the
        // whole note is made, and the full count stands beside a list that may be shorter.
        for (const FileLine& n : r.not_record_lines)
            append_joined(where, ", ", escaped_name(n.file) + ":" + std::to_string(n.line));
        if (r.not_records > r.not_record_lines.size()) where += ", ...";
        notes += "<li>" + escaped(not_records_text(r.not_records, where)) + "</li>";
    }
    if (r.log_repairs != 0)
        notes += "<li>" + escaped(repairs_text(r.log_repairs, r.cut_bytes)) + "</li>";
    // Notes are gathered first so that a page with nothing to report has no empty list.
    if (!notes.empty()) out += "<ul class=\"notes\">" + notes + "</ul>\n";
    out += "</body>\n</html>\n";
    // Hands over what is still waiting in the sink. Without this call the end of the page would
    // never reach flush.
    return sink.send();
}

}  // namespace sccio::summary
