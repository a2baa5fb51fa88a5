// SPDX-License-Identifier: MIT
// The summary as CSV (RFC 4180: a header, every row of the same fields,
// CRLF line ends, fields quoted where they must be; --csv-separator ';'
// for the spreadsheets of a comma-decimal locale), in UTF-8, with
// language-neutral values: the record's own names, numbers with a point,
// times in UTC as the record has them. One table holds them all: the
// column "table" says what a row is, so that a spreadsheet filters by it
// and a program reads one shape.
#include <array>
#include <cmath>
#include <cstdio>

#include "common/joined.h"
#include "summary/output_sink.h"
#include "summary/summary.h"

namespace sccio::summary {

using diagnose::Component;
using diagnose::component_name;
using diagnose::Kind;
using diagnose::kind_name;
using diagnose::RecordedBoard;
using diagnose::result_name;
namespace {

// A field as it stands in a row: quoted when it holds the separator, a
// quote or a line end, its quotes doubled. A field that a spreadsheet would
// take for a formula (it begins with =, +, -, @, a tab or a carriage
// return) begins with a ' that says it is text.
void append_field(std::string& out, std::string_view text, char separator) {
    bool plain = true;
    for (const char c : text) plain = plain && c != separator && c != '"' && c != '\r' && c != '\n';
    const bool formula =
        !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    if (plain) {
        if (formula) out += '\'';
        out += text;
        return;
    }
    out += '"';
    if (formula) out += '\'';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void row(std::string& out, std::initializer_list<std::string_view> fields, char separator) {
    bool first = true;
    for (const std::string_view f : fields) {
        if (!first) out += separator;
        append_field(out, f, separator);
        first = false;
    }
    out += "\r\n";
}

// part / whole to four places, with a point: "0.4430".
std::string fraction(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return "";
    const auto places = static_cast<std::uint64_t>(
        std::llround(10000.0 * static_cast<double>(part) / static_cast<double>(whole)));
    const std::string decimals = std::to_string(places % 10000);
    return std::to_string(places / 10000) + "." + std::string(4 - decimals.size(), '0') + decimals;
}

// A real number with a point, to the places given, or in the exponent form.
std::string real(double v, const char* format) {
    char text[40];
    std::snprintf(text, sizeof text, format, v);
    std::string out = text;
    for (char& c : out)
        if (c == ',') c = '.';
    return out;
}

std::string mode_text(const Mode& m) {
    return std::string(component_name(m.component)) + ":" + std::string(kind_name(m.kind));
}

std::string modes_text(const std::vector<Mode>& modes) {
    std::string out;
    for (const Mode& m : modes) append_joined(out, " ", mode_text(m));
    return out;
}

std::string n(std::uint64_t v) {
    return std::to_string(v);
}

// The columns of the tables, one meaning each.
enum Column {
    SECTION,
    TABLE,
    KEY,
    STATION,
    MODES,
    PART,
    RUNS,
    PASSED,
    FAILED,
    INTERRUPTED,
    ERRORS,
    BOARDS,
    FIRST_PASS_PASSED,
    FINAL_PASSED,
    FIRST_PASS_YIELD,
    FINAL_YIELD,
    COUNT,
    FAILURE_SHARE,
    STATION_RUNS,
    STATION_SHARE,
    OTHER_RUNS,
    OTHERS,
    P_VALUE,
    RETEST_PASSES,
    RETEST_SHARE,
    REPAIRED,
    MEDIAN_MS,
    P90_MS,
    HOURS,
    RUNS_PER_HOUR,
    BOARDS_PER_HOUR,
    TIME,
    RUN_ID,
    ATTEMPT,
    RESULT,
    DURATION_MS,
    COLUMNS
};
constexpr std::array<std::string_view, COLUMNS> COLUMN_NAMES = {"section",
                                                                "table",
                                                                "key",
                                                                "station",
                                                                "modes",
                                                                "part",
                                                                "runs",
                                                                "passed",
                                                                "failed",
                                                                "interrupted",
                                                                "errors",
                                                                "boards",
                                                                "first_pass_passed",
                                                                "final_passed",
                                                                "first_pass_yield",
                                                                "final_yield",
                                                                "count",
                                                                "failure_share",
                                                                "station_runs",
                                                                "station_share",
                                                                "other_runs",
                                                                "others",
                                                                "p_value",
                                                                "retest_passes",
                                                                "retest_share",
                                                                "repaired",
                                                                "median_ms",
                                                                "p90_ms",
                                                                "hours",
                                                                "runs_per_hour",
                                                                "boards_per_hour",
                                                                "time",
                                                                "run_id",
                                                                "attempt",
                                                                "result",
                                                                "duration_ms"};

using Cells = std::array<std::string, COLUMNS>;

struct Table {
    OutputSink& sink;
    char separator;
    void put(std::string_view section, std::string_view table, Cells c) const {
        c[SECTION] = section;
        c[TABLE] = table;
        bool first = true;
        for (const std::string& f : c) {
            if (!first) sink.text += separator;
            append_field(sink.text, f, separator);
            first = false;
        }
        sink.text += "\r\n";
        sink.block_done();
    }
};

Cells counts(const RunCounts& r) {
    Cells c;
    c[RUNS] = n(r.runs);
    c[PASSED] = n(r.passed);
    c[FAILED] = n(r.failed);
    c[INTERRUPTED] = n(r.interrupted);
    c[ERRORS] = n(r.errors);
    return c;
}

void yields(Cells& c, std::uint64_t boards, std::uint64_t first, std::uint64_t final) {
    c[BOARDS] = n(boards);
    c[FIRST_PASS_PASSED] = n(first);
    c[FINAL_PASSED] = n(final);
    c[FIRST_PASS_YIELD] = fraction(first, boards);
    c[FINAL_YIELD] = fraction(final, boards);
}

Cells cell_cells(const StationCell& s) {
    Cells c;
    c[STATION] = s.station;
    c[MODES] = mode_text({static_cast<Component>(s.component), static_cast<Kind>(s.kind)});
    if (s.part_given) c[PART] = part_name(s.part);
    c[RUNS] = n(s.runs);
    c[STATION_RUNS] = n(s.station_runs);
    c[STATION_SHARE] = fraction(s.runs, s.station_runs);
    return c;
}

void line_rows(const Table& t, std::string_view name, const SectionReport& s) {
    for (const StationCell& m : s.line.modes) t.put(name, "station_modes", cell_cells(m));
    for (const StationCell& m : s.line.parts) t.put(name, "station_parts", cell_cells(m));
    for (const Outlier& o : s.line.outliers) {
        Cells c = cell_cells(o.cell);
        c[COUNT] = n(o.line_runs);
        c[OTHER_RUNS] = n(o.other_runs);
        c[OTHERS] = n(o.others);
        c[P_VALUE] = real(o.p_value, "%.3e");
        t.put(name, "outliers", c);
    }
    for (const FalseFails& f : s.line.false_fails) {
        Cells c;
        c[STATION] = f.station;
        c[FAILED] = n(f.failures);
        c[RETEST_PASSES] = n(f.retest_passes);
        c[RETEST_SHARE] = fraction(f.retest_passes, f.failures);
        c[REPAIRED] = n(f.repaired);
        c[BOARDS] = n(f.boards.size());
        t.put(name, "false_fails", c);
    }
    for (const CycleTime& y : s.line.cycle) {
        Cells c;
        c[STATION] = y.station;
        c[RUNS] = n(y.runs);
        c[MEDIAN_MS] = n(y.median_ms);
        c[P90_MS] = n(y.p90_ms);
        c[HOURS] = n(y.hours);
        c[RUNS_PER_HOUR] = real(y.per_hour, "%.2f");
        c[BOARDS] = n(y.boards);
        c[BOARDS_PER_HOUR] = real(y.boards_per_hour, "%.2f");
        t.put(name, "cycle_time", c);
    }
    for (const YieldSeries& y : s.yield_over_time)
        for (const YieldPoint& p : y.points) {
            Cells c;
            c[KEY] = bucket_text(s.hourly, p.bucket);
            c[STATION] = y.station;
            c[BOARDS] = n(p.boards);
            c[FIRST_PASS_PASSED] = n(p.passed);
            c[FIRST_PASS_YIELD] = fraction(p.passed, p.boards);
            t.put(name, s.hourly ? "trend_hour" : "trend_day", c);
        }
    for (const Timeline& line : s.timelines)
        for (const TimelineRun& r : line.runs) {
            Cells c;
            c[KEY] = line.serial;
            c[STATION] = r.station;
            std::vector<Mode> modes;
            for (const RecordedFinding& f : r.findings) modes.push_back({f.component, f.kind});
            c[MODES] = modes_text(modes);
            c[ATTEMPT] = n(r.attempt);
            c[TIME] = utc_ms_text(r.start_ms);
            c[RUN_ID] = r.run_id;
            c[RESULT] = result_name(r.result);
            c[DURATION_MS] = n(r.duration_ms);
            t.put(name, "timeline", c);
        }
}

void section_rows(const Table& t, std::string_view name, const SectionReport& s) {
    Cells total = counts(s.counts);
    yields(total, s.judged, s.first_passed, s.final_passed);
    t.put(name, "total", total);
    Cells without;
    without[COUNT] = n(s.without_serial);
    t.put(name, "runs_without_serial", without);
    for (const auto& [by, rows] : s.breakdowns)
        for (const GroupRow& g : rows) {
            Cells c = counts(g.counts);
            c[KEY] = g.key;
            yields(c, g.boards, g.first_passed, g.final_passed);
            t.put(name, BREAKDOWN_NAMES[static_cast<std::size_t>(by)], c);
        }
    std::uint64_t all = 0;
    for (const FailureRow& f : s.failures) all += f.runs;
    for (const FailureRow& f : s.failures) {
        Cells c;
        c[MODES] = mode_text(f.mode);
        c[RUNS] = n(f.runs);
        c[BOARDS] = n(f.boards);
        c[COUNT] = n(f.runs);
        c[FAILURE_SHARE] = fraction(f.runs, all);
        t.put(name, "failures", c);
    }
    for (const auto* counts : {&s.channels, &s.wires})
        for (unsigned i = 0; i < 8; ++i)
            if ((*counts)[i] != 0) {
                Cells c;
                c[KEY] = n(i);
                c[COUNT] = n((*counts)[i]);
                t.put(name, counts == &s.channels ? "channels" : "wires", c);
            }
    for (const auto& [retests, boards] : s.retests) {
        Cells c;
        c[KEY] = n(retests);
        c[BOARDS] = n(boards);
        t.put(name, "retests", c);
    }
    for (const NeverPassed& b : s.never_passed) {
        Cells c;
        c[KEY] = b.serial;
        c[MODES] = modes_text(b.modes);
        c[RUNS] = n(b.runs);
        c[TIME] = utc_ms_text(b.last_ms);
        c[STATION] = b.station;
        c[RUN_ID] = b.run_id;
        t.put(name, "never_passed", c);
    }
    line_rows(t, name, s);
}

}  // namespace

bool summary_csv(const SummaryReport& r, const std::function<bool(std::string&)>& flush) {
    OutputSink sink{flush, {}};
    const Table t{sink, r.options.separator};
    Cells header;
    for (std::size_t i = 0; i < COLUMNS; ++i) header[i] = COLUMN_NAMES[i];
    t.put(header[SECTION], header[TABLE], header);
    section_rows(t, "board", r.board);
    if (r.model.counts.runs != 0) section_rows(t, "model", r.model);
    Cells c;
    c[COUNT] = n(r.duplicates);
    t.put("", "duplicates", c);
    c[COUNT] = n(r.conflicts);
    t.put("", "conflicts", c);
    c[COUNT] = n(r.not_records);
    t.put("", "not_records", c);
    c[COUNT] = n(r.log_repairs);
    t.put("", "log_repairs", c);
    return sink.send();
}

namespace {

// "2026-12-23T15:16:23.085Z" for UTC ms, made without a format call (a
// million of them): the day's part is made once per day.
struct UtcText {
    std::int64_t day = INT64_MIN;
    std::string day_part;
    void write(std::int64_t ms, std::string& out) {
        const std::int64_t d = ms >= 0 ? ms / 86'400'000 : -((-ms + 86'399'999) / 86'400'000);
        if (d != day) {
            day = d;
            day_part = utc_ms_text(d * 86'400'000).substr(0, 11);  // "2026-12-23T"
        }
        std::int64_t in_day = ms - d * 86'400'000;
        char clock[13] = "00:00:00.000";
        for (const int at : {11, 10, 9}) {
            clock[at] = static_cast<char>('0' + in_day % 10);
            in_day /= 10;
        }
        const int seconds = static_cast<int>(in_day);
        clock[0] = static_cast<char>('0' + seconds / 36000);
        clock[1] = static_cast<char>('0' + seconds / 3600 % 10);
        clock[3] = static_cast<char>('0' + seconds / 60 % 60 / 10);
        clock[4] = static_cast<char>('0' + seconds / 60 % 10);
        clock[6] = static_cast<char>('0' + seconds % 60 / 10);
        clock[7] = static_cast<char>('0' + seconds % 10);
        out = day_part;
        out += clock;
        out += 'Z';
    }
};

}  // namespace

bool summary_runs_csv(const Summary& summary, const std::function<bool(std::string&)>& flush) {
    OutputSink sink{flush, {}};
    std::string& out = sink.text;
    const char separator = summary.options().separator;
    row(out,
        {"start", "end", "duration_ms", "run_id", "section", "station", "serial", "attempt",
         "repaired", "result", "status", "faults", "modes", "channels", "bits", "wires", "places"},
        separator);
    // Made without a format call: a row per run, a million of them, in
    // parts made at once, each in its slot, and written in order.
    struct Slot {
        std::string rows, modes, run_id = std::string(36, '-'), start, end;
        UtcText start_text, end_text;
    };
    std::vector<Slot> slots(summary.run_slots());
    sink.block_done();
    summary.each_run(
        [&](std::size_t slot, const RunView& v) {
            Slot& s = slots[slot];
            s.modes.clear();
            for (std::size_t i = 0; i < MODE_COUNT; ++i)
                if (v.modes.test(i)) {
                    if (!s.modes.empty()) s.modes += ' ';
                    s.modes += mode_text(mode_at(i));
                }
            run_id_chars(*v.id, s.run_id.data());
            s.start_text.write(v.start_ms, s.start);
            s.end_text.write(v.end_ms, s.end);
            row(s.rows,
                {s.start, s.end, n(v.duration_ms), s.run_id,
                 v.board == RecordedBoard::Model ? "model" : "board", v.station, v.serial,
                 v.attempt == 0 ? std::string() : n(v.attempt), v.repaired ? "true" : "false",
                 result_name(v.result), n(static_cast<std::uint64_t>(v.status)), n(v.faults),
                 s.modes, v.channels, v.bits, v.wires, v.places},
                separator);
        },
        [&](std::size_t slot) {
            out += slots[slot].rows;
            slots[slot].rows.clear();
            sink.block_done();
            return sink.delivered;
        });
    return sink.send();
}

}  // namespace sccio::summary
