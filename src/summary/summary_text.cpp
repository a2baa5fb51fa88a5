// SPDX-License-Identifier: MIT
// The summary as text for the terminal: the words from the wording module,
// laid out in columns by the width each text takes on the screen.
#include <map>
#include <tuple>

#include "common/joined.h"
#include "station/wording.h"
#include "summary/output_sink.h"
#include "summary/summary.h"
#include "summary/summary_words.h"

namespace sccio::summary {

using station::display_width;
using station::escaped_name;
using station::in_message_charset;
using station::number;
using station::percent;
using station::shown_name;
namespace {

constexpr std::size_t SHOWN_NEVER_PASSED = 20;

std::string pad_right(const std::string& text, std::size_t width) {
    const std::size_t w = display_width(text);
    return w >= width ? text : text + std::string(width - w, ' ');
}

std::string pad_left(const std::string& text, std::size_t width) {
    const std::size_t w = display_width(text);
    return w >= width ? text : std::string(width - w, ' ') + text;
}

std::string bar(std::uint64_t n, std::uint64_t most) {
    return most == 0 ? std::string() : std::string((n * 30 + most - 1) / most, '#');
}

std::string failures_text(const SectionReport& s) {
    if (s.failures.empty()) return {};
    std::uint64_t all = 0, most = 0;
    for (const FailureRow& f : s.failures) {
        all += f.runs;
        most = std::max(most, f.runs);
    }
    std::vector<std::vector<std::string>> rows = {
        {summary_word(SummaryWord::Component), summary_word(SummaryWord::Kind),
         summary_word(SummaryWord::Runs), summary_word(SummaryWord::Share),
         summary_word(SummaryWord::Cumulative), summary_word(SummaryWord::Boards), ""}};
    std::uint64_t cumulative = 0;
    for (const FailureRow& f : s.failures) {
        cumulative += f.runs;
        rows.push_back({component_label(f.mode.component), kind_label(f.mode.kind), number(f.runs),
                        percent(f.runs, all), percent(cumulative, all), number(f.boards),
                        bar(f.runs, most)});
    }
    // The bar column stands to the left: it is the last one.
    std::string out = "  " + summary_word(SummaryWord::FailuresByRun) + "\n";
    std::vector<std::size_t> widths(7, 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], display_width(row[i]));
    for (const auto& row : rows) {
        std::string line =
            "    " + pad_right(row[0], widths[0]) + "  " + pad_right(row[1], widths[1]);
        for (std::size_t i = 2; i < 6; ++i) line += "  " + pad_left(row[i], widths[i]);
        line += "  " + row[6];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

std::string most_failing(const std::array<std::uint64_t, 8>& counts, const char* prefix) {
    std::vector<std::pair<unsigned, std::uint64_t>> order;
    for (unsigned i = 0; i < 8; ++i)
        if (counts[i] != 0) order.emplace_back(i, counts[i]);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string list;
    for (std::size_t k = 0; k < order.size() && k < 5; ++k)
        append_joined(list, ", ",
                      std::string(prefix) + std::to_string(order[k].first) + " (" +
                          number(order[k].second) + ")");
    return list;
}

std::array<std::string, 9> breakdown_cells(const GroupRow& g) {
    return {in_message_charset(escaped_name(g.key)),
            number(g.counts.runs),
            number(g.counts.passed),
            number(g.counts.failed),
            number(g.counts.interrupted),
            number(g.counts.errors),
            number(g.boards),
            percent(g.first_passed, g.boards),
            percent(g.final_passed, g.boards)};
}

// A row per station, day, shift or board (there may be many: the cells
// are made twice, to measure and to write, not kept).
void breakdown_text(OutputSink& sink, Breakdown by, const Rows<GroupRow>& rows) {
    const std::array<std::string, 9> header = {
        by == Breakdown::Station  ? summary_word(SummaryWord::Station)
        : by == Breakdown::Serial ? summary_word(SummaryWord::Serial)
                                  : summary_word(SummaryWord::Time),
        summary_word(SummaryWord::Runs),
        summary_word(SummaryWord::Passed),
        summary_word(SummaryWord::Failed),
        summary_word(SummaryWord::Interrupted),
        summary_word(SummaryWord::Errors),
        summary_word(SummaryWord::Boards),
        summary_word(SummaryWord::FirstPassYield),
        summary_word(SummaryWord::FinalYield)};
    std::array<std::size_t, 9> widths{};
    const auto measure = [&](const std::array<std::string, 9>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i)
            widths[i] = std::max(widths[i], display_width(cells[i]));
    };
    measure(header);
    for (const GroupRow& g : rows) measure(breakdown_cells(g));
    std::string& out = sink.text;
    out += "  " + breakdown_title(by) + "\n";
    const auto write = [&](const std::array<std::string, 9>& cells) {
        out += "    " + pad_right(cells[0], widths[0]);
        for (std::size_t i = 1; i < cells.size(); ++i) out += "  " + pad_left(cells[i], widths[i]);
        out += "\n";
        sink.block_done();
    };
    write(header);
    for (const GroupRow& g : rows) write(breakdown_cells(g));
}

// A table under its title, each column as wide as its widest cell: a
// column whose align is 'l' to the left, the rest (and those past align) to
// the right.
std::string table_text(const std::string& title, const std::vector<std::vector<std::string>>& rows,
                       std::string_view align = "l") {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], display_width(row[i]));
    }
    std::string out = "  " + title + "\n";
    for (const auto& row : rows) {
        std::string line = "   ";
        for (std::size_t i = 0; i < row.size(); ++i)
            line += " " +
                    (i < align.size() && align[i] == 'l' ? pad_right(row[i], widths[i])
                                                         : pad_left(row[i], widths[i])) +
                    (i + 1 < row.size() ? " " : "");
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

std::string station_name(const std::string& station) {
    return in_message_charset(escaped_name(station));
}

// The failure modes, each with its parts below it, against the stations.
std::string station_matrix_text(const LineReport& line) {
    if (line.modes.empty()) return {};
    std::vector<std::string> stations;
    for (const CycleTime& c : line.cycle) stations.push_back(c.station);
    std::map<std::string, std::uint64_t> runs_of;
    for (const StationCell& c : line.modes) runs_of[c.station] = c.station_runs;
    // Rows: a mode (part not given), then its parts; the order of the record's names.
    std::map<std::tuple<std::uint8_t, std::uint8_t, int, Part>,
             std::map<std::string, std::uint64_t>>
        cells;
    for (const auto* table : {&line.modes, &line.parts})
        for (const StationCell& c : *table)
            cells[{c.component, c.kind, c.part_given ? 1 : 0, c.part}][c.station] = c.runs;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> header = {summary_word(SummaryWord::FailureMode)};
    for (const std::string& s : stations) header.push_back(station_name(s));
    rows.push_back(header);
    for (const auto& [key, by_station] : cells) {
        const auto& [component, kind, part_given, part] = key;
        StationCell c;
        c.component = component;
        c.kind = kind;
        c.part_given = part_given != 0;
        c.part = part;
        std::vector<std::string> row = {c.part_given ? "  " + part_label(part) : cell_label(c)};
        for (const std::string& s : stations) {
            const auto found = by_station.find(s);
            row.push_back(found == by_station.end() ? "." : number(found->second));
        }
        rows.push_back(std::move(row));
    }
    std::vector<std::string> totals = {summary_word(SummaryWord::StationRuns)};
    for (const CycleTime& c : line.cycle)
        totals.push_back(number(runs_of.count(c.station) != 0 ? runs_of[c.station] : 0));
    rows.push_back(totals);
    return table_text(summary_word(SummaryWord::StationModes), rows);
}

std::string line_text(const LineReport& line) {
    std::string out = station_matrix_text(line);
    if (!line.false_fails.empty()) {
        std::vector<std::vector<std::string>> rows = {
            {summary_word(SummaryWord::Station), summary_word(SummaryWord::FailuresAtStation),
             summary_word(SummaryWord::RetestPasses), summary_word(SummaryWord::OfFailures),
             summary_word(SummaryWord::RepairedPasses), summary_word(SummaryWord::Boards)}};
        for (const FalseFails& f : line.false_fails) {
            std::string boards;
            for (std::size_t i = 0; i < f.boards.size() && i < 5; ++i)
                append_joined(boards, ", ", station_name(f.boards[i]));
            if (f.boards.size() > 5) boards += ", ...";
            rows.push_back({station_name(f.station), number(f.failures), number(f.retest_passes),
                            percent(f.retest_passes, f.failures), number(f.repaired), boards});
        }
        out += table_text(summary_word(SummaryWord::FalseFailsTitle), rows, "lrrrrl");
    }
    if (!line.cycle.empty()) {
        std::vector<std::vector<std::string>> rows = {
            {summary_word(SummaryWord::Station), summary_word(SummaryWord::Runs),
             summary_word(SummaryWord::Median), summary_word(SummaryWord::Percentile90),
             summary_word(SummaryWord::ClockHours), summary_word(SummaryWord::PerHour),
             summary_word(SummaryWord::Boards), summary_word(SummaryWord::BoardsPerHour)}};
        for (const CycleTime& c : line.cycle)
            rows.push_back({station_name(c.station), number(c.runs), seconds_text(c.median_ms),
                            seconds_text(c.p90_ms), number(c.hours), rate_text(c.per_hour),
                            number(c.boards), rate_text(c.boards_per_hour)});
        out += table_text(summary_word(SummaryWord::CycleTimeTitle), rows);
    }
    return out;
}

// A run of a board's timeline: its findings and where they point.
std::string findings_text(const std::vector<RecordedFinding>& findings) {
    std::string out;
    for (const RecordedFinding& f : findings) append_joined(out, "; ", finding_text(f));
    return out;
}

std::string timeline_text(const Timeline& t) {
    std::string out = "  " + timeline_title(t.serial, t.runs.size()) + "\n";
    if (t.runs.empty()) return out;
    std::vector<std::vector<std::string>> rows = {
        {summary_word(SummaryWord::Attempt), summary_word(SummaryWord::Start),
         summary_word(SummaryWord::Station), summary_word(SummaryWord::Result),
         summary_word(SummaryWord::Duration), summary_word(SummaryWord::Findings)}};
    for (const TimelineRun& r : t.runs)
        rows.push_back({number(r.attempt), local_minute_text(r.start_ms), station_name(r.station),
                        result_label(r.result) +
                            (r.repaired ? " (" + summary_word(SummaryWord::Repaired) + ")" : ""),
                        seconds_text(r.duration_ms), findings_text(r.findings)});
    std::string table = table_text("", rows, "rlllrl");
    return out + table.substr(table.find('\n') + 1);
}

void section_text(OutputSink& sink, const SectionReport& s, bool model) {
    std::string& out = sink.text;
    out += section_heading(model, s.counts.runs, s.boards) + "\n";
    for (const Timeline& t : s.timelines) {
        out += timeline_text(t);
        sink.block_done();
    }
    if (s.counts.runs == 0) return;
    if (!s.line.outliers.empty()) {
        out += "  " + summary_word(SummaryWord::StandsOut) + "\n";
        for (const Outlier& o : s.line.outliers) out += "    " + outlier_text(o) + "\n";
    }
    out += "  " + yield_text(true, s.first_passed, s.judged) + "\n";
    out += "  " + yield_text(false, s.final_passed, s.judged) + "\n";
    out += "  " + unfinished_text(s.counts.interrupted, s.counts.errors) + "\n";
    if (s.without_serial != 0) out += "  " + without_serial_text(s.without_serial) + "\n";
    out += failures_text(s);
    if (const std::string c = most_failing(s.channels, "SCC"); !c.empty())
        out += "  " + most_failing_text(true, c) + "\n";
    if (const std::string w = most_failing(s.wires, ""); !w.empty())
        out += "  " + most_failing_text(false, w) + "\n";
    if (!s.retests.empty()) {
        // A histogram: a bar per number of retests.
        out += "  " + summary_word(SummaryWord::RetestsTitle) + "\n";
        std::uint64_t most = 0;
        std::size_t width = 0;
        for (const auto& [retests, boards] : s.retests) {
            most = std::max(most, boards);
            width = std::max(width, display_width(retest_text(retests, boards)));
        }
        for (const auto& [retests, boards] : s.retests)
            out += "    " + pad_right(retest_text(retests, boards), width) + "  " +
                   bar(boards, most) + "\n";
    }
    if (!s.never_passed.empty()) {
        out += "  " + never_passed_title(s.never_passed.size()) + "\n";
        for (std::size_t i = 0; i < s.never_passed.size() && i < SHOWN_NEVER_PASSED; ++i)
            out += "    " + never_passed_text(s.never_passed[i]) + "\n";
        if (s.never_passed.size() > SHOWN_NEVER_PASSED)
            out += "    " + more_text(s.never_passed.size() - SHOWN_NEVER_PASSED) + "\n";
    }
    out += line_text(s.line);
    for (const auto& [by, rows] : s.breakdowns) breakdown_text(sink, by, rows);
}

std::string places(const std::vector<FileLine>& lines, std::uint64_t count) {
    std::string where;
    for (const FileLine& n : lines)
        append_joined(where, ", ", shown_name(n.file) + ":" + std::to_string(n.line));
    if (count > lines.size()) where += ", ...";
    return where;
}

}  // namespace

bool summary_text(const SummaryReport& r, const std::function<bool(std::string&)>& flush) {
    OutputSink sink{flush, {}};
    std::string& out = sink.text;
    if (const std::string window = window_text(r.options); !window.empty()) out += window + "\n";
    section_text(sink, r.board, false);
    if (r.model.counts.runs != 0) section_text(sink, r.model, true);
    if (r.duplicates != 0) {
        std::string where;
        for (const Duplicate& d : r.duplicate_runs)
            append_joined(
                where, ", ",
                duplicate_place_text(shown_name(d.where.file) + ":" + std::to_string(d.where.line),
                                     shown_name(d.first_file), d.conflict));
        if (r.duplicates > r.duplicate_runs.size()) where += ", ...";
        out += duplicates_text(r.duplicates, where) + "\n";
        if (r.conflicts != 0) out += conflicts_text(r.conflicts) + "\n";
    }
    if (r.not_records != 0)
        out += not_records_text(r.not_records, places(r.not_record_lines, r.not_records)) + "\n";
    if (r.log_repairs != 0) out += repairs_text(r.log_repairs, r.cut_bytes) + "\n";
    return sink.send();
}

}  // namespace sccio::summary
