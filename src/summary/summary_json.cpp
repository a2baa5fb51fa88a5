// SPDX-License-Identifier: MIT
// The summary as one JSON document: the record's own names, English in
// every locale, times in UTC as the record has them.
#include <functional>
#include <nlohmann/json.hpp>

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
using station::escaped_name;
namespace {

using json = nlohmann::ordered_json;

// A whole of 0 gives 0.0, as a division would give NaN, which JSON has no number for. With part 3
// and whole 12 the result is 0.25.
double fraction(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// Pairs in braces that start with a string become a JSON object, and the ordered type keeps them
// in that order. Callers add their own members after these two.
json mode_json(const Mode& m) {
    return {{"component", component_name(m.component)}, {"kind", kind_name(m.kind)}};
}

// The replace handler puts U+FFFD in place of bytes that are not valid UTF-8; the default handler
// would throw and lose the document. The false leaves text beyond ASCII as it is.
std::string dumped(const json& v) {
    return v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// v as it stands at indent spaces: its lines after the first indented too
// (a dump holds a newline only between its lines, never in a string).
void put_value(OutputSink& out, const json& v, std::size_t indent) {
    // The first line gets no indent, since the caller has already written the key before it. At
    // indent 2, a member that the dump sets 2 spaces in ends up 4 spaces in, and the closing brace
    // 2.
    const std::string text = dumped(v);
    const std::string line_start = "\n" + std::string(indent, ' ');
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        out.text.append(text, at, nl - at);
        out.text += line_start;
    }
    // What follows the last newline, or the whole text when the value fits on one line.
    out.text.append(text, at, std::string::npos);
}

// A text as a JSON string. The texts of rows come from records, valid
// UTF-8 (the reader checked them): only quotes, backslashes and control
// characters are escaped, as the JSON writer escapes them.
void put_string(std::string& out, std::string_view text) {
    // Runs of plain bytes are copied in one piece: plain marks where the current run starts, and a
    // byte to be escaped ends it. For a"b the run a goes out, then \", and the append after the
    // loop adds b.
    constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // the start of what needs no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because bytes of 0x80 and above may be negative as char; they would then count
        // as below 0x20 and the UTF-8 sequences would be broken up.
        const auto u = static_cast<unsigned char>(text[i]);
        if (u >= 0x20 && u != '"' && u != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        // From 0x20 up only the quote and the backslash get this far, and both are escaped by a
        // backslash before them.
        if (u >= 0x20) {
            out += '\\';
            out += static_cast<char>(u);
        } else {
            out += "\\u00";
            out += HEX[u >> 4];
            out += HEX[u & 15];
        }
    }
    out.append(text, plain, std::string_view::npos);
    out += '"';
}

// The rows of a table, made by hand, at the dump's indent: a million of
// them are written in the time a few values take through the JSON values.
// The text between a row's values, made once per table: before[k] goes
// before its k-th member's value, close after the last.
struct RowPieces {
    std::vector<std::string> before;
    std::string close;
    // For names a and b at indent 4, before[0] is {, a newline, 6 spaces and "a": with a space;
    // before[1] starts with a comma instead of the brace; close is a newline, 4 spaces and }. The
    // opening brace has no indent of its own: whoever places the row writes that first.
    RowPieces(std::initializer_list<std::string_view> names, std::size_t indent) {
        const std::string in(indent + 2, ' ');
        for (const std::string_view name : names)
            before.push_back((before.empty() ? "{\n" : ",\n") + in + "\"" + std::string(name) +
                             "\": ");
        close = "\n" + std::string(indent, ' ') + "}";
    }
};

// Writes rows of one kind at an indent.
template <typename Row>
struct RowText;

template <>
struct RowText<GroupRow> {
    // The names given to p and the values in put are matched by position alone, so a member added,
    // dropped or moved in one list needs the same change in the other.
    RowPieces p;
    explicit RowText(std::size_t indent)
        : p({"key", "runs", "passed", "failed", "interrupted", "errors", "boards",
             "first_pass_passed", "final_passed"},
            indent) {}
    void put(std::string& out, const GroupRow& g) {
        out += p.before[0];
        put_string(out, g.key);
        // before[0] went with the key, so the eight numbers take before[1] to before[8]. A number
        // without a name here would read past the end of before.
        std::size_t k = 1;
        for (const std::uint64_t n :
             {g.counts.runs, g.counts.passed, g.counts.failed, g.counts.interrupted,
              g.counts.errors, g.boards, g.first_passed, g.final_passed}) {
            out += p.before[k++];
            append_decimal(out, n);
        }
        out += p.close;
    }
};

template <>
struct RowText<NeverPassed> {
    // Two nested objects: last is the value of board's third member, last_failure, and so sits 2
    // spaces deeper. The list of failures closes at the depth of last's members, indent + 4, and
    // its modes stand at indent + 6.
    RowPieces board, last;
    std::string no_modes, modes_close;
    std::vector<std::string> mode_text;  // each mode's object, at its indent, by mode_index
    UtcText start;
    explicit RowText(std::size_t indent)
        : board({"serial", "runs", "last_failure"}, indent),
          last({"run_id", "start", "station", "failures"}, indent + 2),
          no_modes("[]"),
          modes_close("\n" + std::string(indent + 4, ' ') + "]") {
        const RowPieces mode({"component", "kind"}, indent + 6);
        // put looks these texts up by mode_index, so mode_at(i) has to be the mode whose
        // mode_index is i. Made once here, a mode costs each board just one append.
        for (std::size_t i = 0; i < MODE_COUNT; ++i) {
            const Mode m = mode_at(i);
            // The text carries its own leading spaces, because the separators in put end right
            // after the newline.
            std::string text(indent + 6, ' ');
            text += mode.before[0];
            put_string(text, component_name(m.component));
            text += mode.before[1];
            put_string(text, kind_name(m.kind));
            mode_text.push_back(text + mode.close);
        }
    }
    void put(std::string& out, const NeverPassed& b) {
        out += board.before[0];
        put_string(out, b.serial);
        out += board.before[1];
        append_decimal(out, b.runs);
        out += board.before[2];
        out += last.before[0];
        put_string(out, b.run_id);
        out += last.before[1];
        // The quotes are written by hand, since the time is appended straight to out and does not
        // pass through put_string.
        out += '"';
        start.append(out, b.last_ms);
        out += '"';
        out += last.before[2];
        put_string(out, b.station);
        out += last.before[3];
        // An empty list stays on one line as [], the way the library's dump writes an empty array.
        if (b.modes.empty()) {
            out += no_modes;
        } else {
            for (std::size_t i = 0; i < b.modes.size(); ++i) {
                out += i == 0 ? "[\n" : ",\n";
                out += mode_text[mode_index(b.modes[i])];
            }
            out += modes_close;
        }
        // The inner object closes before the board that holds it.
        out += last.close;
        out += board.close;
    }
};

// Rows of a table (a row per board, it may be), each written on its own,
// at indent spaces.
template <typename Row>
void put_rows(OutputSink& out, const Rows<Row>& rows, std::size_t indent) {
    // next is built from first, so their order in this declaration matters. Both hold the row's
    // leading spaces, which RowPieces leaves out.
    const std::string first = "\n" + std::string(indent + 2, ' '), next = "," + first;
    out.text += "[";
    // The first function makes the text of one row, the second takes finished text into the sink.
    // The first holds its pieces by value and does not touch out; it is mutable because put is not
    // const.
    rows.write(
        [first, next, row = RowText<Row>(indent + 2)](std::string& text, std::size_t i,
                                                      const Row& r) mutable {
            // i has to count from the start of the table, not of a block of text: only row 0 goes
            // without a comma.
            text += i == 0 ? first : next;
            row.put(text, r);
        },
        [&](std::string& text) {
            // The sink's delivered flag is handed back after each piece, so that rows.write learns
            // how the output stands while rows are still to come.
            out.text += text;
            out.block_done();
            return out.delivered;
        });
    out.text += rows.empty() ? "]" : "\n" + std::string(indent, ' ') + "]";
}

// The breakdowns, row by row (a row per board, it may be): each row made
// and written on its own, never the whole table in one value.
void put_breakdowns(OutputSink& out, const SectionReport& s, std::size_t indent) {
    // With indent 4 the names stand 6 spaces in, the rows of their tables 8 and the members of a
    // row 10.
    const std::string in(indent + 2, ' ');
    if (s.breakdowns.empty()) {
        out.text += "{}";
        return;
    }
    out.text += "{";
    bool first = true;
    for (const auto& [what, rows] : s.breakdowns) {
        out.text += first ? "\n" : ",\n";
        first = false;
        // BREAKDOWN_NAMES is indexed by the enum's value, so its order has to follow the enum's.
        // The dump of the name adds the quotes.
        out.text +=
            in + json(std::string(BREAKDOWN_NAMES[static_cast<std::size_t>(what)])).dump() + ": ";
        put_rows(out, rows, indent + 2);
    }
    out.text += "\n" + std::string(indent, ' ') + "}";
}

// update adds component and kind after station, and the rest follows in the order of the
// assignments. A cell without a given part has no part member at all, rather than a null one.
json cell_json(const StationCell& c) {
    json out = {{"station", c.station}};
    out.update(mode_json({static_cast<Component>(c.component), static_cast<Kind>(c.kind)}));
    if (c.part_given) out["part"] = part_name(c.part);
    out["runs"] = c.runs;
    out["station_runs"] = c.station_runs;
    return out;
}

// Channels, bits, wires and places are left out of a finding when empty, and repaired appears only
// as true. A reader has to take a missing one as none or false; findings itself is there for each
// run, if need be as [].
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
    // Started as arrays, because a json made without a value is null: a list with no rows would
    // then be written as null instead of [].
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
    // share is the part of a station's failures that passed on retest: 3 retest passes out of 12
    // failures give 0.25, and no failures give 0.0.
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

// The section's members, but for its breakdowns ("by", null where it stands)
// and its never-passed boards.
json section_json(const SectionReport& s) {
    json failures = json::array(), by_board = json::array();
    // The shares divide by the sums over the failure rows, not by the section's runs or boards, so
    // each table's shares add up to 1 but for rounding. Rows of 6 and 2 runs give 0.75 and 0.25.
    // The sums need a pass of their own, as the first share already depends on the last row.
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
    // Sorted in a copy, since the report is const and failures keeps its order. The stable sort
    // leaves modes with equal board counts in the order they have there.
    std::vector<FailureRow> boards_first = s.failures;
    std::stable_sort(boards_first.begin(), boards_first.end(),
                     [](const FailureRow& a, const FailureRow& b) { return a.boards > b.boards; });
    for (const FailureRow& f : boards_first) {
        // A mode without boards is left out here though it stands in failures; it added 0 to
        // all_boards, so the other shares are not changed.
        if (f.boards == 0) continue;
        json row = mode_json(f.mode);
        row["boards"] = f.boards;
        row["share"] = fraction(f.boards, all_boards);
        by_board.push_back(row);
    }
    json channels = json::array(), wires = json::array();
    std::vector<std::pair<unsigned, std::uint64_t>> c, w;
    // Indices with a count of 0 are dropped, the rest go by count, highest first, with the lower
    // index first on a tie. Counts 0, 4, 0, 9, 4 for channels 0 to 4 come out as 3, 1, 4.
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
    json series = json::array();
    // The labels and the bucket word further down both follow s.hourly, so they name the same
    // unit.
    for (const YieldSeries& y : s.yield_over_time) {
        json points = json::array();
        for (const YieldPoint& p : y.points)
            points.push_back({{"bucket", p.bucket},
                              {"label", bucket_text(s.hourly, p.bucket)},
                              {"boards", p.boards},
                              {"passed", p.passed}});
        series.push_back({{"station", y.station}, {"points", points}});
    }
    // never_passed and by are null only to hold their places: summary_json finds them by these
    // names and writes the tables there, so a name changed here has to change there too. Both
    // yields count against s.judged, not s.boards. Without runs the first and last start are null,
    // not a time made from an unset value.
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
                {"never_passed", nullptr},
                {"by", nullptr},
                {"yield_over_time", {{"bucket", s.hourly ? "hour" : "day"}, {"series", series}}},
                {"stations", stations_json(s.line)}};
    // Added last and only when there are any, so a section without timelines has no such member.
    if (!s.timelines.empty()) {
        json timelines = json::array();
        for (const Timeline& t : s.timelines) timelines.push_back(timeline_json(t));
        out["timelines"] = timelines;
    }
    return out;
}

}  // namespace

bool summary_json(const SummaryReport& r, const std::function<bool(std::string&)>& flush) {
    json lines = json::array();
    for (const FileLine& n : r.not_record_lines)
        lines.push_back({{"file", escaped_name(n.file)}, {"line", n.line}});
    json duplicates = json::array();
    for (const Duplicate& d : r.duplicate_runs)
        duplicates.push_back({{"run_id", d.run_id},
                              {"file", escaped_name(d.where.file)},
                              {"line", d.where.line},
                              {"first_file", escaped_name(d.first_file)},
                              {"conflict", d.conflict}});
    // An object from the start, so that a summary without time limits shows {} and not null; a
    // limit that is not set is left out.
    json window = json::object();
    if (r.options.since_ms) window["since"] = utc_ms_text(*r.options.since_ms);
    if (r.options.until_ms) window["until"] = utc_ms_text(*r.options.until_ms);
    json shifts = json::array();
    for (const int s : r.options.shifts) shifts.push_back(minute_text(s));
    // board and model are null just to fix where the sections come; the loop below writes the
    // sections instead. A target that is not set does stay null in the output.
    const json out = {
        {"window", window},
        {"shifts", shifts},
        {"target", r.options.target ? json(*r.options.target) : json()},
        {"board", nullptr},
        {"model", nullptr},
        {"duplicates", {{"count", r.duplicates}, {"conflicts", r.conflicts}, {"runs", duplicates}}},
        {"not_records", {{"count", r.not_records}, {"lines", lines}}},
        {"log_repairs", {{"count", r.log_repairs}, {"cut_bytes", r.cut_bytes}}}};
    // The document member by member; a section's, and its breakdowns, in
    // their places.
    OutputSink sink{flush, {}};
    sink.text += "{";
    bool first = true;
    for (const auto& [key, value] : out.items()) {
        // The spaces in this separator and the 2 given to put_value go together, as do the 4
        // spaces and the 4 in the loop over a section's members. Change one without the other and
        // the lines no longer align.
        sink.text += first ? "\n  " : ",\n  ";
        first = false;
        sink.text += json(key).dump() + ": ";
        const SectionReport* section = key == "board"   ? &r.board
                                       : key == "model" ? &r.model
                                                        : nullptr;
        if (section == nullptr) {
            put_value(sink, value, 2);
            continue;
        }
        sink.text += "{";
        bool first_member = true;
        // Kept in a variable because items() only refers to the object: called on the temporary
        // result in the loop's head, it could outlive what it walks over.
        const json members = section_json(*section);
        for (const auto& [name, member] : members.items()) {
            sink.text += first_member ? "\n    " : ",\n    ";
            first_member = false;
            sink.text += json(name).dump() + ": ";
            // The two tables that can be long go row by row from the report itself; the other
            // members are already complete in members.
            if (name == "by")
                put_breakdowns(sink, *section, 4);
            else if (name == "never_passed")
                put_rows(sink, section->never_passed, 4);
            else
                put_value(sink, member, 4);
            // Called after each member of a section, on top of the calls put_rows makes within a
            // table, so the sink hears of finished text all through the section.
            sink.block_done();
        }
        sink.text += "\n  }";
    }
    sink.text += "\n}\n";
    // Comes after the closing brace, so that the end of the document is in the sink's text by
    // then. Its result is what the caller gets.
    return sink.send();
}

}  // namespace sccio::summary
