// SPDX-License-Identifier: MIT
// The summary as one JSON document: the record's own names, English in
// every locale, times in UTC as the record has them.
#include <nlohmann/json.hpp>

#include "summary.h"
#include "wording.h"

namespace sccio::diagnose {
namespace {

using json = nlohmann::ordered_json;

// A whole of 0 gives 0.0, so an empty section divides nothing by zero and no NaN reaches the
// document; 3 of 8 gives 0.375.
double fraction(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// The failure rows, the by-board rows and the last failure of a board that never passed all start
// from this object, so a failure mode has the same two keys wherever it appears.
json mode_json(const Mode& m) {
    return {{"component", component_name(m.component)}, {"kind", kind_name(m.kind)}};
}

// Merged into each breakdown row. section_json writes the same counts itself for the whole
// section, with other keys in between, so a renamed key has to change in both places.
json counts_json(const RunCounts& c) {
    return {{"runs", c.runs},
            {"passed", c.passed},
            {"failed", c.failed},
            {"interrupted", c.interrupted},
            {"errors", c.errors}};
}

// Called once for the real board and once for the model, so both sections have the same shape. The
// lists are built first and put together at the end; the ordered JSON type keeps keys in the order
// they are added.
json section_json(const SectionReport& s, const SummaryOptions& o) {
    // Each list starts as json::array(), so one with no rows is written as [] and not as null.
    json failures = json::array(), by_board = json::array();
    // The shares are taken of the sums over the failure rows, not of the section's runs or boards,
    // so the sums must be complete before the first row is written. Rows of 6 and 2 runs get
    // shares 0.75 and 0.25.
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
    // A sorted copy, since the report is const. The stable sort leaves modes with equal board
    // counts in the order the failures list has them.
    std::vector<FailureRow> boards_first = s.failures;
    std::stable_sort(boards_first.begin(), boards_first.end(),
                     [](const FailureRow& a, const FailureRow& b) { return a.boards > b.boards; });
    for (const FailureRow& f : boards_first) {
        // A mode counted on no board has nothing to show here. Leaving it out does not change the
        // other shares, as it added 0 to all_boards.
        if (f.boards == 0) continue;
        json row = mode_json(f.mode);
        row["boards"] = f.boards;
        row["share"] = fraction(f.boards, all_boards);
        by_board.push_back(row);
    }
    json channels = json::array(), wires = json::array();
    // Pairs of number and count, so that the number survives the sort. They are filled in rising
    // order and sorted stably: counts of 5, 9 and 5 on channels 1, 3 and 4 come out as 3, 1, 4.
    // Channels and wires with a count of 0 are left out.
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
    json by = json::object();
    // The enum value is the index into BREAKDOWN_NAMES, so the names must stay in the order of the
    // enum.
    for (const auto& [what, rows] : s.breakdowns) {
        json list = json::array();
        for (const GroupRow& g : rows) {
            json row = {{"key", g.key}};
            // update adds the counts after "key", and the fields below follow them.
            row.update(counts_json(g.counts));
            row["boards"] = g.boards;
            row["first_pass_passed"] = g.first_passed;
            row["final_passed"] = g.final_passed;
            list.push_back(row);
        }
        by[std::string(BREAKDOWN_NAMES[static_cast<std::size_t>(what)])] = list;
    }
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
    // Both yields are given as two counts, not as a fraction, and their "boards" is the number
    // judged, which is a separate count from the section's own "boards". With no runs there is no
    // first or last start, and both are null instead of a made-up time.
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
                {"yield_over_time", {{"bucket", s.hourly ? "hour" : "day"}, {"series", series}}}};
    (void)o;
    return out;
}

}  // namespace

// File names go through escaped_name wherever they are written. The counts of duplicates and of
// lines that are not records come from the report's own totals, not from the length of the lists
// beside them.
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
    // A limit that was not given has no key, so an unlimited summary has an empty object here. The
    // test is whether the limit is set, not its value: a limit of 0 ms is still written.
    json window = json::object();
    if (r.options.since_ms) window["since"] = utc_ms_text(*r.options.since_ms);
    if (r.options.until_ms) window["until"] = utc_ms_text(*r.options.until_ms);
    json shifts = json::array();
    for (const int s : r.options.shifts) shifts.push_back(minute_text(s));
    json out = {{"window", window},
                {"shifts", shifts},
                {"board", section_json(r.board, r.options)},
                {"model", section_json(r.model, r.options)},
                {"duplicates", {{"count", r.duplicates}, {"runs", duplicates}}},
                {"not_records", {{"count", r.not_records}, {"lines", lines}}},
                {"log_repairs", {{"count", r.log_repairs}, {"cut_bytes", r.cut_bytes}}}};
    // Indented by two spaces, with UTF-8 left as it is. Invalid UTF-8 is replaced by U+FFFD; the
    // default handler would throw instead and no document would come out.
    return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace sccio::diagnose
