// SPDX-License-Identifier: MIT
// The summary as one JSON document: the record's own names, English in
// every locale, times in UTC as the record has them.
#include <nlohmann/json.hpp>

#include "station/wording.h"
#include "summary/summary.h"
#include "summary/summary_words.h"

namespace sccio::diagnose {
namespace {

using json = nlohmann::ordered_json;

double fraction(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

json mode_json(const Mode& m) {
    return {{"component", component_name(m.component)}, {"kind", kind_name(m.kind)}};
}

// The mark of a breakdown's place in the document, unlike any value.
std::string mark(std::string_view section, Breakdown what) {
    return "\x01" + std::string(section) + "." +
           std::string(BREAKDOWN_NAMES[static_cast<std::size_t>(what)]) + "\x01";
}

// The rows of a breakdown as the document's dump would write them, at
// indent spaces (where its name stands).
void append_rows(std::string& out, const std::vector<GroupRow>& rows, std::size_t indent) {
    if (rows.empty()) {
        out += "[]";
        return;
    }
    const std::string item(indent + 2, ' '), member(indent + 4, ' ');
    out += "[\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const GroupRow& g = rows[i];
        out += item + "{\n" + member + "\"key\": " +
               json(g.key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        const std::pair<const char*, std::uint64_t> figures[] = {
            {"runs", g.counts.runs},
            {"passed", g.counts.passed},
            {"failed", g.counts.failed},
            {"interrupted", g.counts.interrupted},
            {"errors", g.counts.errors},
            {"boards", g.boards},
            {"first_pass_passed", g.first_passed},
            {"final_passed", g.final_passed}};
        for (const auto& [name, n] : figures)
            out += ",\n" + member + "\"" + name + "\": " + std::to_string(n);
        out += "\n" + item + (i + 1 < rows.size() ? "},\n" : "}\n");
    }
    out += std::string(indent, ' ') + "]";
}

// The document's text with each breakdown written in its mark's place, and
// its newline.
std::string with_rows(const std::string& text, const SummaryReport& r) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (const auto& [name, section] :
         {std::pair<std::string_view, const SectionReport*>{"board", &r.board},
          {"model", &r.model}})
        for (const auto& [what, rows] : section->breakdowns) {
            // The mark as the dump wrote it: a string, its \x01 escaped.
            std::string quoted = json(mark(name, what)).dump();
            const std::size_t found = text.find(quoted, at);
            if (found == std::string::npos) continue;
            const std::size_t line = text.rfind('\n', found) + 1;
            const std::size_t indent = text.find_first_not_of(' ', line) - line;
            out.append(text, at, found - at);
            append_rows(out, rows, indent);
            at = found + quoted.size();
        }
    out.append(text, at, std::string::npos);
    out += '\n';
    return out;
}

json cell_json(const StationCell& c) {
    json out = {{"station", c.station}};
    out.update(mode_json({static_cast<Component>(c.component), static_cast<Kind>(c.kind)}));
    if (c.part_given) out["part"] = part_name(c.part);
    out["runs"] = c.runs;
    out["station_runs"] = c.station_runs;
    return out;
}

json timeline_json(const Timeline& t) {
    json runs = json::array();
    for (const TimelineRun& r : t.runs) {
        json findings = json::array();
        for (const RecordedFinding& f : r.findings) {
            json finding = mode_json({f.component, f.kind});
            if (!f.channels.empty()) finding["channels"] = f.channels;
            if (!f.bits.empty()) finding["bits"] = f.bits;
            if (!f.wires.empty()) finding["wires"] = f.wires;
            if (!f.places.empty()) finding["places"] = f.places;
            findings.push_back(finding);
        }
        json run = {{"attempt", r.attempt},
                    {"start", utc_ms_text(r.start_ms)},
                    {"end", r.end},
                    {"station", r.station},
                    {"run_id", r.run_id},
                    {"result", result_name(r.result)},
                    {"duration_ms", r.duration_ms}};
        if (r.repaired) run["repaired"] = true;
        run["findings"] = findings;
        runs.push_back(run);
    }
    return {{"serial", t.serial}, {"runs", runs}};
}

// By station: the modes and parts, the stations far above the line, the
// retest passes, the cycle times.
json stations_json(const LineReport& line) {
    json modes = json::array(), parts = json::array(), outliers = json::array(),
         false_fails = json::array(), cycle = json::array();
    for (const StationCell& c : line.modes) modes.push_back(cell_json(c));
    for (const StationCell& c : line.parts) parts.push_back(cell_json(c));
    for (const Outlier& o : line.outliers) {
        json row = cell_json(o.cell);
        row["line_runs"] = o.line_runs;
        row["other_runs"] = o.other_runs;
        row["others"] = o.others;
        row["p_value"] = o.p_value;
        outliers.push_back(row);
    }
    for (const FalseFails& f : line.false_fails)
        false_fails.push_back({{"station", f.station},
                               {"failures", f.failures},
                               {"retest_passes", f.retest_passes},
                               {"share", fraction(f.retest_passes, f.failures)},
                               {"repaired", f.repaired},
                               {"boards", f.boards}});
    for (const CycleTime& c : line.cycle)
        cycle.push_back({{"station", c.station},
                         {"runs", c.runs},
                         {"median_ms", c.median_ms},
                         {"p90_ms", c.p90_ms},
                         {"hours", c.hours},
                         {"runs_per_hour", c.per_hour},
                         {"boards", c.boards},
                         {"boards_per_hour", c.boards_per_hour}});
    return {{"modes", modes},
            {"parts", parts},
            {"outliers", outliers},
            {"false_fails", false_fails},
            {"cycle_time", cycle}};
}

json section_json(const SectionReport& s, std::string_view section) {
    json failures = json::array(), by_board = json::array();
    std::uint64_t all = 0, all_boards = 0;
    for (const FailureRow& f : s.failures) {
        all += f.runs;
        all_boards += f.boards;
    }
    for (const FailureRow& f : s.failures) {
        json row = mode_json(f.mode);
        row["count"] = f.runs;
        row["share"] = fraction(f.runs, all);
        row["boards"] = f.boards;
        failures.push_back(row);
    }
    std::vector<FailureRow> boards_first = s.failures;
    std::stable_sort(boards_first.begin(), boards_first.end(),
                     [](const FailureRow& a, const FailureRow& b) { return a.boards > b.boards; });
    for (const FailureRow& f : boards_first) {
        if (f.boards == 0) continue;
        json row = mode_json(f.mode);
        row["boards"] = f.boards;
        row["share"] = fraction(f.boards, all_boards);
        by_board.push_back(row);
    }
    json channels = json::array(), wires = json::array();
    std::vector<std::pair<unsigned, std::uint64_t>> c, w;
    for (unsigned i = 0; i < 8; ++i) {
        if (s.channels[i] != 0) c.emplace_back(i, s.channels[i]);
        if (s.wires[i] != 0) w.emplace_back(i, s.wires[i]);
    }
    const auto most_first = [](const auto& a, const auto& b) { return a.second > b.second; };
    std::stable_sort(c.begin(), c.end(), most_first);
    std::stable_sort(w.begin(), w.end(), most_first);
    for (const auto& [i, n] : c) channels.push_back({{"channel", i}, {"count", n}});
    for (const auto& [i, n] : w) wires.push_back({{"wire", i}, {"count", n}});
    json retests = json::array();
    for (const auto& [n, boards] : s.retests)
        retests.push_back({{"retests", n}, {"boards", boards}});
    json never = json::array();
    for (const NeverPassed& b : s.never_passed) {
        json modes = json::array();
        for (const Mode& m : b.modes) modes.push_back(mode_json(m));
        never.push_back({{"serial", b.serial},
                         {"runs", b.runs},
                         {"last_failure",
                          {{"run_id", b.run_id},
                           {"start", utc_ms_text(b.last_ms)},
                           {"station", b.station},
                           {"failures", modes}}}});
    }
    // The breakdowns (a row per board, it may be) are written apart, row by
    // row: here each stands as a mark for its place.
    json by = json::object();
    for (const auto& [what, rows] : s.breakdowns)
        by[std::string(BREAKDOWN_NAMES[static_cast<std::size_t>(what)])] = mark(section, what);
    json series = json::array();
    for (const YieldSeries& y : s.yield_over_time) {
        json points = json::array();
        for (const YieldPoint& p : y.points)
            points.push_back({{"bucket", p.bucket},
                              {"label", bucket_text(s.hourly, p.bucket)},
                              {"boards", p.boards},
                              {"passed", p.passed}});
        series.push_back({{"station", y.station}, {"points", points}});
    }
    json out = {{"runs", s.counts.runs},
                {"boards", s.boards},
                {"first_pass_yield", {{"passed", s.first_passed}, {"boards", s.judged}}},
                {"final_yield", {{"passed", s.final_passed}, {"boards", s.judged}}},
                {"passed", s.counts.passed},
                {"failed", s.counts.failed},
                {"interrupted", s.counts.interrupted},
                {"errors", s.counts.errors},
                {"runs_without_serial", s.without_serial},
                {"first_start", s.counts.runs != 0 ? json(utc_ms_text(s.first_ms)) : json()},
                {"last_start", s.counts.runs != 0 ? json(utc_ms_text(s.last_ms)) : json()},
                {"failures", failures},
                {"failures_by_board", by_board},
                {"channels", channels},
                {"wires", wires},
                {"retests", retests},
                {"never_passed", never},
                {"by", by},
                {"yield_over_time", {{"bucket", s.hourly ? "hour" : "day"}, {"series", series}}},
                {"stations", stations_json(s.line)}};
    if (!s.timelines.empty()) {
        json timelines = json::array();
        for (const Timeline& t : s.timelines) timelines.push_back(timeline_json(t));
        out["timelines"] = timelines;
    }
    return out;
}

}  // namespace

std::string summary_json(const SummaryReport& r) {
    json lines = json::array();
    for (const FileLine& n : r.not_record_lines)
        lines.push_back({{"file", escaped_name(n.file)}, {"line", n.line}});
    json duplicates = json::array();
    for (const Duplicate& d : r.duplicate_runs)
        duplicates.push_back({{"run_id", d.run_id},
                              {"file", escaped_name(d.where.file)},
                              {"line", d.where.line},
                              {"first_file", escaped_name(d.first_file)}});
    json window = json::object();
    if (r.options.since_ms) window["since"] = utc_ms_text(*r.options.since_ms);
    if (r.options.until_ms) window["until"] = utc_ms_text(*r.options.until_ms);
    json shifts = json::array();
    for (const int s : r.options.shifts) shifts.push_back(minute_text(s));
    json out = {{"window", window},
                {"shifts", shifts},
                {"target", r.options.target ? json(*r.options.target) : json()},
                {"board", section_json(r.board, "board")},
                {"model", section_json(r.model, "model")},
                {"duplicates", {{"count", r.duplicates}, {"runs", duplicates}}},
                {"not_records", {{"count", r.not_records}, {"lines", lines}}},
                {"log_repairs", {{"count", r.log_repairs}, {"cut_bytes", r.cut_bytes}}}};
    return with_rows(out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), r);
}

}  // namespace sccio::diagnose
