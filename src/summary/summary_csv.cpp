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
#include <cstring>

#include "common/joined.h"
#include "summary/output_sink.h"
#include "summary/output_text.h"
#include "summary/summary.h"

namespace sccio::summary {

using diagnose::Component;
using diagnose::component_name;
using diagnose::Kind;
using diagnose::kind_name;
using diagnose::RecordedBoard;
using diagnose::result_name;
namespace {

// A field as it stands in a row, at at (room for field_room(text.size())
// bytes); where it ends. Quoted when it holds the separator, a quote or a
// line end, its quotes doubled. A field that a spreadsheet would take for a
// formula (it begins with =, +, -, @, a tab or a carriage return) begins
// with a ' that says it is text.
constexpr std::size_t field_room(std::size_t size) {
    // The worst case: each byte is a quote and is doubled, with two enclosing quotes and the
    // leading ' on top. A single quote character has room for 1 * 2 + 3 = 5 bytes and uses 4. Any
    // change to what put_field() adds must be matched here, since it writes without checking
    // bounds.
    return 2 * size + 3;
}
char* put_field(char* at, std::string_view text, char separator) {
    // Nothing is written for an empty field, not even quotes; front() below also needs at least
    // one character.
    if (text.empty()) return at;
    // Looked for in every byte, without a branch (a loop made of vectors).
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // Compared as unsigned char, like the bytes of the text, so that a separator above 127 still
    // matches where char is signed.
    const auto sep = static_cast<unsigned char>(separator);
    unsigned char special = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = bytes[i];
        special |= static_cast<unsigned char>((c == sep) | (c == '"') | (c == '\r') | (c == '\n'));
    }
    const bool plain = special == 0;
    const char head = text.front();
    // Only the first character decides: "-5" goes out as '-5, while "5-3" is left alone. A leading
    // carriage return also sets special, so that field is quoted as well.
    const bool formula =
        head == '=' || head == '+' || head == '-' || head == '@' || head == '\t' || head == '\r';
    if (plain) {
        if (formula) *at++ = '\'';
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    *at++ = '"';
    // The ' goes inside the quotes, so that it is the first character once a reader has taken them
    // off: =A,B becomes "'=A,B" with a comma as the separator.
    if (formula) *at++ = '\'';
    for (const char c : text) {
        if (c == '"') *at++ = '"';
        *at++ = c;
    }
    *at++ = '"';
    return at;
}

// The fields as a row of CSV after out, its line end too, made in line.
void put_row(std::string& out, std::string& line, const std::string_view* fields, std::size_t count,
             char separator) {
    // Two bytes for the line end and one per field for the separators, one more than the row
    // needs.
    std::size_t room = 2 + count;
    for (std::size_t i = 0; i < count; ++i) room += field_room(fields[i].size());
    // The buffer is kept from row to row and grows to at least twice its size, so resizes soon
    // stop. Its size is the room available, not the length of a row.
    if (line.size() < room) line.resize(std::max(room, 2 * line.size()));
    // Taken after the resize, which may move the buffer.
    char* const begin = line.data();
    char* at = begin;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) *at++ = separator;
        // An empty field still has its separator from the line above, so the number of columns
        // holds.
        if (!fields[i].empty()) at = put_field(at, fields[i], separator);
    }
    *at++ = '\r';
    *at++ = '\n';
    // Just the part written for this row: the bytes behind it are left over from longer rows.
    out.append(begin, static_cast<std::size_t>(at - begin));
}

// The views may point into temporaries made in the caller's braces: those live until the call is
// over, and the row has been copied into out by then.
void row(std::string& out, std::string& line, std::initializer_list<std::string_view> fields,
         char separator) {
    put_row(out, line, fields.begin(), fields.size(), separator);
}

// part / whole to four places, with a point: "0.4430".
std::string fraction(std::uint64_t part, std::uint64_t whole) {
    // An empty cell says that there was nothing to divide by, which "0.0000" would not.
    if (whole == 0) return "";
    // The share in ten-thousandths, rounded to the nearest: 2 of 3 gives 6667, written below as
    // "0.6667"; 3 of 3 gives 10000, written as "1.0000".
    const auto places = static_cast<std::uint64_t>(
        std::llround(10000.0 * static_cast<double>(part) / static_cast<double>(whole)));
    char text[32];
    // Held to the first 24 bytes, which leaves room behind for the point and the four decimals.
    char* at = std::to_chars(text, text + 24, places / 10000).ptr;
    *at++ = '.';
    std::uint64_t decimals = places % 10000;
    // Filled from the right, always four digits, so that leading zeros stay: 1 of 200 gives 50
    // ten-thousandths and "0.0050", not "0.50".
    for (int i = 3; i >= 0; --i) {
        at[i] = static_cast<char>('0' + decimals % 10);
        decimals /= 10;
    }
    return {text, at + 4};
}

// A real number with a point, to the places given, or in the exponent form.
std::string real(double v, const char* format) {
    char text[40];
    // snprintf() takes the decimal mark from the C locale, which may be a comma. The formats used
    // here (%.3e, %.2f) group no thousands, so a comma in the result can only be that mark, and
    // the loop below may replace it.
    std::snprintf(text, sizeof text, format, v);
    std::string out = text;
    for (char& c : out)
        if (c == ',') c = '.';
    return out;
}

std::string mode_text(const Mode& m) {
    return std::string(component_name(m.component)) + ":" + std::string(kind_name(m.kind));
}

// mode_text of each mode, by mode_index.
std::array<std::string, MODE_COUNT> every_mode_text() {
    // Relies on mode_at() being the inverse of mode_index(): both count through the kinds of one
    // component before the next component.
    std::array<std::string, MODE_COUNT> texts;
    for (std::size_t i = 0; i < MODE_COUNT; ++i) texts[i] = mode_text(mode_at(i));
    return texts;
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
    // SECTION and TABLE must stay the first two: Table::put() fills the rest from TABLE + 1, and
    // append_sparse() writes these two before it starts to count columns.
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
    // Last, so that its value is the number of columns; a new column goes before it.
    COLUMNS
};
// In the order of Column, which indexes it. The compiler refuses a name too many, but a name too
// few just leaves the last header cell empty, so a column and its name must be added at the same
// place in both.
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
    // The sink and the row buffer are borrowed and must outlive the table. put() writes to both
    // without a lock, so it is for one thread; the workers of put_rows() make their rows in
    // buffers of their own.
    OutputSink& sink;
    char separator;
    std::string& line;  // where a row is made
    // A row: section and table in their columns, the other cells from c.
    void put(std::string_view section, std::string_view table, const Cells& c) const {
        // Views into c, not copies: the row is made before put() returns, so c need not live
        // longer.
        std::array<std::string_view, COLUMNS> fields;
        fields[SECTION] = section;
        fields[TABLE] = table;
        // What c holds under SECTION and TABLE is passed over in favour of the arguments.
        for (std::size_t i = TABLE + 1; i < COLUMNS; ++i) fields[i] = c[i];
        put_row(sink.text, line, fields.data(), COLUMNS, separator);
        sink.block_done();
    }
};

// v in decimal, as a cell.
struct Decimal {
    // Enough for the 20 digits of the largest 64-bit value. There is no terminating zero; size
    // gives the length.
    char text[24];
    std::size_t size;
    explicit Decimal(std::uint64_t v)
        : size(static_cast<std::size_t>(std::to_chars(text, text + sizeof text, v).ptr - text)) {}
    // The view points into this object. A Decimal made within the braces of a call to
    // append_sparse() lives until that call ends; one stored as a view beyond it would dangle.
    operator std::string_view() const { return {text, size}; }  // NOLINT: a cell's text
};

// v in decimal as a cell.
void set(std::string& cell, std::uint64_t v) {
    // clear() keeps the cell's memory for the next value.
    cell.clear();
    append_decimal(cell, v);
}

// A row of a table that may hold a row per board, appended to out (made
// in line): only the cells given, in the order of their columns, are not
// empty.
void append_sparse(std::string& out, std::string& line, char separator, std::string_view section,
                   std::string_view table,
                   std::initializer_list<std::pair<Column, std::string_view>> cells) {
    // One byte for each column's separator and two for the line end, besides the fields at their
    // worst.
    std::size_t room = 2 + COLUMNS + field_room(section.size()) + field_room(table.size());
    for (const auto& [column, text] : cells) room += field_room(text.size());
    if (line.size() < room) line.resize(std::max(room, 2 * line.size()));
    char* const begin = line.data();
    char* at = put_field(begin, section, separator);
    *at++ = separator;
    at = put_field(at, table, separator);
    // The column the row has reached; section and table are already written.
    std::size_t column = TABLE;
    for (const auto& [to, text] : cells) {
        // One separator per column moved on: from KEY (2) to RUNS (6) it writes four, which leaves
        // station, modes and part empty. A cell given out of order, or a column given twice, would
        // get no separator and run into the text before it.
        for (; column < to; ++column) *at++ = separator;
        at = put_field(at, text, separator);
    }
    // Fills up to the last column, so that a sparse row has the same COLUMNS - 1 separators as one
    // from put_row().
    for (; column + 1 < COLUMNS; ++column) *at++ = separator;
    *at++ = '\r';
    *at++ = '\n';
    out.append(begin, static_cast<std::size_t>(at - begin));
}

// The rows of a table of a row per board, made by the workers at once.
template <typename Row, typename Put>
void put_rows(const Table& t, const Rows<Row>& rows, const Put& put) {
    // The callable owns a copy of put and a line buffer, instead of using t.line, because the rows
    // are made by several workers at once. It is mutable since both the buffer and what put
    // captured change from row to row.
    rows.write([put = Put(put), line = std::string()](
                   std::string& out, std::size_t, const Row& row) mutable { put(out, line, row); },
               [&](std::string& made) {
                   // Finished rows join the sink here, behind those that t.put() wrote before; the
                   // value returned tells whether the output is still being delivered.
                   t.sink.text += made;
                   t.sink.block_done();
                   return t.sink.delivered;
               });
}

void put_counts(Cells& c, const RunCounts& r) {
    set(c[RUNS], r.runs);
    set(c[PASSED], r.passed);
    set(c[FAILED], r.failed);
    set(c[INTERRUPTED], r.interrupted);
    set(c[ERRORS], r.errors);
}

// Both yields are shares of the boards passed in, so the caller chooses what counts as the whole;
// with no boards the two yield cells stay empty.
void yields(Cells& c, std::uint64_t boards, std::uint64_t first, std::uint64_t final) {
    set(c[BOARDS], boards);
    set(c[FIRST_PASS_PASSED], first);
    set(c[FINAL_PASSED], final);
    c[FIRST_PASS_YIELD] = fraction(first, boards);
    c[FINAL_YIELD] = fraction(final, boards);
}

// The cells that the station_modes, station_parts and outliers tables have in common; the outliers
// add theirs to the result.
Cells cell_cells(const StationCell& s) {
    Cells c;
    c[STATION] = s.station;
    c[MODES] = mode_text({static_cast<Component>(s.component), static_cast<Kind>(s.kind)});
    // Left empty when the cell names no part, so that a row for the whole mode can be told from a
    // row for one part.
    if (s.part_given) c[PART] = part_name(s.part);
    c[RUNS] = n(s.runs);
    c[STATION_RUNS] = n(s.station_runs);
    // 3 runs of the station's 40 give "0.0750".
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
        // In the exponent form, as a very small probability would be rounded to zero with fixed
        // places: 0.0000123 is written "1.230e-05".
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
        // The boards are a list here; the table gives how many there are.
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
            // The table's name tells how to read the key: "2026-12-23 14:00" in trend_hour,
            // "2026-12-23" in trend_day. A section has one or the other, since hourly holds for
            // all its series.
            t.put(name, s.hourly ? "trend_hour" : "trend_day", c);
        }
    for (const Timeline& line : s.timelines)
        for (const TimelineRun& r : line.runs) {
            Cells c;
            c[KEY] = line.serial;
            c[STATION] = r.station;
            std::vector<Mode> modes;
            // One mode per finding, in the order of the findings; equal modes are not merged here,
            // unlike the ModeSet of summary_runs_csv().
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
    Cells total;
    put_counts(total, s.counts);
    // The whole is judged, not boards: a board without a complete run has no first pass to count.
    // With 10 boards, 8 of them judged and 6 passed at first, the yield is "0.7500".
    yields(total, s.judged, s.first_passed, s.final_passed);
    t.put(name, "total", total);
    Cells without;
    without[COUNT] = n(s.without_serial);
    t.put(name, "runs_without_serial", without);
    // Copied out of t, so that the functions run by the workers below capture a plain character
    // and do not reach for the sink.
    const char separator = t.separator;
    for (const auto& [by, rows] : s.breakdowns) {
        const std::string_view table = BREAKDOWN_NAMES[static_cast<std::size_t>(by)];
        put_rows(t, rows, [=](std::string& out, std::string& line, const GroupRow& g) {
            // The cells must stay in the order of Column, as append_sparse() only moves forward.
            append_sparse(out, line, separator, name, table,
                          {{KEY, g.key},
                           {RUNS, Decimal(g.counts.runs)},
                           {PASSED, Decimal(g.counts.passed)},
                           {FAILED, Decimal(g.counts.failed)},
                           {INTERRUPTED, Decimal(g.counts.interrupted)},
                           {ERRORS, Decimal(g.counts.errors)},
                           {BOARDS, Decimal(g.boards)},
                           {FIRST_PASS_PASSED, Decimal(g.first_passed)},
                           {FINAL_PASSED, Decimal(g.final_passed)},
                           {FIRST_PASS_YIELD, fraction(g.first_passed, g.boards)},
                           {FINAL_YIELD, fraction(g.final_passed, g.boards)}});
        });
    }
    // A run that showed two modes is in two rows and is counted twice here, so this may exceed the
    // number of failed runs. The shares then add up to 1, but for rounding: modes with 6 and 2
    // runs get "0.7500" and "0.2500", even when the 2 are among the 6.
    std::uint64_t all = 0;
    for (const FailureRow& f : s.failures) all += f.runs;
    for (const FailureRow& f : s.failures) {
        Cells c;
        c[MODES] = mode_text(f.mode);
        c[RUNS] = n(f.runs);
        c[BOARDS] = n(f.boards);
        // The same figure as under RUNS, here as the count that the share is taken of.
        c[COUNT] = n(f.runs);
        c[FAILURE_SHARE] = fraction(f.runs, all);
        t.put(name, "failures", c);
    }
    // Both arrays have the same shape, so one loop does for both, and the address tells below
    // which table a row belongs to. Entries at zero get no row.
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
    // Made once, before the workers start: they only read it, through a reference, and it lives
    // until put_rows() has returned. A row then copies its mode names instead of joining them
    // anew.
    const auto mode_texts = every_mode_text();
    put_rows(
        t, s.never_passed,
        [&mode_texts, separator, name, last = UtcText(), modes = std::string(),
         time = std::string()](std::string& out, std::string& line, const NeverPassed& b) mutable {
            // The strings captured by the function are kept from board to board to save
            // allocations, so each must be emptied before it is filled.
            modes.clear();
            for (const Mode& m : b.modes) {
                if (!modes.empty()) modes += ' ';
                modes += mode_texts[mode_index(m)];
            }
            time.clear();
            last.append(time, b.last_ms);
            append_sparse(out, line, separator, name, "never_passed",
                          {{KEY, b.serial},
                           {STATION, b.station},
                           {MODES, modes},
                           {RUNS, Decimal(b.runs)},
                           {TIME, time},
                           {RUN_ID, b.run_id}});
        });
    line_rows(t, name, s);
}

}  // namespace

bool summary_csv(const SummaryReport& r, const std::function<bool(std::string&)>& flush) {
    OutputSink sink{flush, {}};
    std::string line;
    const Table t{sink, r.options.separator, line};
    Cells header;
    for (std::size_t i = 0; i < COLUMNS; ++i) header[i] = COLUMN_NAMES[i];
    // The first two names go in as the section and the table, because put() does not take them
    // from the cells.
    t.put(header[SECTION], header[TABLE], header);
    section_rows(t, "board", r.board);
    // The board section is written even when it has no runs, so its total row can be relied on;
    // the model section appears only when there are some.
    if (r.model.counts.runs != 0) section_rows(t, "model", r.model);
    // One set of cells serves the four rows below, as COUNT is the one cell they fill. Their
    // section is empty because they concern the logs as a whole, not the board or the model.
    Cells c;
    c[COUNT] = n(r.duplicates);
    t.put("", "duplicates", c);
    // Conflicts are among the duplicates already, so the two counts must not be added.
    c[COUNT] = n(r.conflicts);
    t.put("", "conflicts", c);
    c[COUNT] = n(r.not_records);
    t.put("", "not_records", c);
    c[COUNT] = n(r.log_repairs);
    t.put("", "log_repairs", c);
    return sink.send();
}

bool summary_runs_csv(const Summary& summary, const std::function<bool(std::string&)>& flush) {
    OutputSink sink{flush, {}};
    // The same string as the sink's, so rows appended to out are in the sink at once.
    std::string& out = sink.text;
    const char separator = summary.options().separator;
    std::string line;
    // The names stand in the same order as the 17 fields of the row made below. Nothing checks one
    // against the other, so a field must be added to both at the same place.
    row(out, line,
        {"start", "end", "duration_ms", "run_id", "section", "station", "serial", "attempt",
         "repaired", "result", "status", "faults", "modes", "channels", "bits", "wires", "places"},
        separator);
    // Made without a format call: a row per run, a million of them, in
    // parts made at once, each in its slot, and written in order.
    struct Slot {
        // run_id gets its 36 characters here and keeps them: run_id_chars() writes over them
        // through a bare pointer, so the string must not be cleared or shortened like the others.
        std::string rows, line, modes, run_id = std::string(36, '-'), start, end;
        UtcText start_text, end_text;
    };
    // Sized before the work starts and not changed after, as the workers hold references into it.
    std::vector<Slot> slots(summary.run_slots());
    const auto mode_texts = every_mode_text();
    // The result is not looked at: no stop() is given, so it is false only when the second
    // function returns false, and that comes from sink.delivered.
    summary.each_run(
        [&](std::size_t slot, const RunView& v) {
            // No lock is needed: a slot belongs to one worker while it makes a part.
            Slot& s = slots[slot];
            s.modes.clear();
            // Goes through the set by index, so a run's modes come out sorted by component, then
            // kind, each once.
            for (std::size_t i = 0; i < MODE_COUNT; ++i)
                if (v.modes.test(i)) {
                    if (!s.modes.empty()) s.modes += ' ';
                    s.modes += mode_texts[i];
                }
            run_id_chars(*v.id, s.run_id.data());
            s.start.clear();
            s.start_text.append(s.start, v.start_ms);
            s.end.clear();
            s.end_text.append(s.end, v.end_ms);
            // The numbers are temporary strings that live until row() returns. An attempt of 0
            // means a board without a serial and becomes an empty cell, not "0".
            row(s.rows, s.line,
                {s.start, s.end, n(v.duration_ms), s.run_id,
                 v.board == RecordedBoard::Model ? "model" : "board", v.station, v.serial,
                 v.attempt == 0 ? std::string() : n(v.attempt), v.repaired ? "true" : "false",
                 result_name(v.result), n(static_cast<std::uint64_t>(v.status)), n(v.faults),
                 s.modes, v.channels, v.bits, v.wires, v.places},
                separator);
        },
        [&](std::size_t slot) {
            // Called for one part at a time and in order, so the rows can be appended without a
            // lock and stay sorted by start and run id.
            out += slots[slot].rows;
            // Emptied before the slot is used for another part, or these rows would be written
            // again with it; the memory is kept.
            slots[slot].rows.clear();
            sink.block_done();
            return sink.delivered;
        });
    return sink.send();
}

}  // namespace sccio::summary
