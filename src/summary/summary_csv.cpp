// SPDX-License-Identifier: MIT
// The summary as CSV (RFC 4180: a header, every row of the same fields,
// CRLF line ends, fields quoted where they must be), in UTF-8, with
// language-neutral values: the record's own names, numbers with a point,
// times in UTC as the record has them. One table holds them all: the
// column "table" says what a row is, so that a spreadsheet filters by it
// and a program reads one shape.
#include <cmath>

#include "summary/summary.h"

namespace sccio::diagnose {
namespace {

// A field as it stands in a row: quoted when it holds a comma, a quote or
// a line end, its quotes doubled.
void append_field(std::string& out, std::string_view text) {
    bool plain = true;
    for (const char c : text) plain = plain && c != ',' && c != '"' && c != '\r' && c != '\n';
    if (plain) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void row(std::string& out, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (const std::string_view f : fields) {
        if (!first) out += ',';
        append_field(out, f);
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

std::string mode_text(const Mode& m) {
    return std::string(component_name(m.component)) + ":" + std::string(kind_name(m.kind));
}

std::string modes_text(const std::vector<Mode>& modes) {
    std::string out;
    for (const Mode& m : modes) out += (out.empty() ? "" : " ") + mode_text(m);
    return out;
}

std::string n(std::uint64_t v) {
    return std::to_string(v);
}

struct Cells {
    std::string key, modes, runs, passed, failed, interrupted, errors, boards, first, final, count,
        share, time, station, run_id;
};

void put(std::string& out, std::string_view section, std::string_view table, const Cells& c) {
    row(out, {section, table, c.key, c.modes, c.runs, c.passed, c.failed, c.interrupted, c.errors,
              c.boards, c.first, c.final, c.count, c.share, c.time, c.station, c.run_id});
}

Cells counts(const RunCounts& r) {
    Cells c;
    c.runs = n(r.runs);
    c.passed = n(r.passed);
    c.failed = n(r.failed);
    c.interrupted = n(r.interrupted);
    c.errors = n(r.errors);
    return c;
}

void section_rows(std::string& out, std::string_view name, const SectionReport& s) {
    Cells total = counts(s.counts);
    total.boards = n(s.judged);
    total.first = n(s.first_passed);
    total.final = n(s.final_passed);
    total.share = fraction(s.first_passed, s.judged);
    put(out, name, "total", total);
    Cells without;
    without.count = n(s.without_serial);
    put(out, name, "runs_without_serial", without);
    for (const auto& [by, rows] : s.breakdowns)
        for (const GroupRow& g : rows) {
            Cells c = counts(g.counts);
            c.key = g.key;
            c.boards = n(g.boards);
            c.first = n(g.first_passed);
            c.final = n(g.final_passed);
            c.share = fraction(g.first_passed, g.boards);
            put(out, name, BREAKDOWN_NAMES[static_cast<std::size_t>(by)], c);
        }
    std::uint64_t all = 0;
    for (const FailureRow& f : s.failures) all += f.runs;
    for (const FailureRow& f : s.failures) {
        Cells c;
        c.modes = mode_text(f.mode);
        c.runs = n(f.runs);
        c.boards = n(f.boards);
        c.count = n(f.runs);
        c.share = fraction(f.runs, all);
        put(out, name, "failures", c);
    }
    for (const auto* counts : {&s.channels, &s.wires})
        for (unsigned i = 0; i < 8; ++i)
            if ((*counts)[i] != 0) {
                Cells c;
                c.key = n(i);
                c.count = n((*counts)[i]);
                put(out, name, counts == &s.channels ? "channels" : "wires", c);
            }
    for (const auto& [retests, boards] : s.retests) {
        Cells c;
        c.key = n(retests);
        c.boards = n(boards);
        put(out, name, "retests", c);
    }
    for (const NeverPassed& b : s.never_passed) {
        Cells c;
        c.key = b.serial;
        c.modes = modes_text(b.modes);
        c.runs = n(b.runs);
        c.time = utc_ms_text(b.last_ms);
        c.station = b.station;
        c.run_id = b.run_id;
        put(out, name, "never_passed", c);
    }
}

}  // namespace

std::string summary_csv(const SummaryReport& r) {
    std::string out;
    row(out, {"section", "table", "key", "modes", "runs", "passed", "failed", "interrupted",
              "errors", "boards", "first_pass_passed", "final_passed", "count", "share", "time",
              "station", "run_id"});
    section_rows(out, "board", r.board);
    if (r.model.counts.runs != 0) section_rows(out, "model", r.model);
    Cells c;
    c.count = n(r.duplicates);
    put(out, "", "duplicates", c);
    c.count = n(r.not_records);
    put(out, "", "not_records", c);
    c.count = n(r.log_repairs);
    put(out, "", "log_repairs", c);
    return out;
}

bool summary_runs_csv(const Summary& summary, const std::function<bool(std::string&)>& flush) {
    std::string out;
    bool delivered = true;
    row(out,
        {"start", "run_id", "section", "station", "serial", "result", "status", "faults", "modes"});
    // Made without a format call: a row per run, a million of them.
    std::string modes, run_id(36, '-'), start;
    std::int64_t day = INT64_MIN;
    std::string day_part;
    constexpr char HEX[] = "0123456789abcdef";
    summary.each_run([&](const RunView& v) {
        modes.clear();
        for (std::size_t i = 0; i < MODE_COUNT; ++i)
            if (v.modes.test(i)) {
                if (!modes.empty()) modes += ' ';
                modes += mode_text(mode_at(i));
            }
        for (int k = 0, at = 0; k < 32; ++k, ++at) {
            if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
            const std::uint64_t half = k < 16 ? v.id->high : v.id->low;
            run_id[static_cast<std::size_t>(at)] = HEX[(half >> (60 - 4 * (k % 16))) & 15];
        }
        const std::int64_t d =
            v.start_ms >= 0 ? v.start_ms / 86'400'000 : -((-v.start_ms + 86'399'999) / 86'400'000);
        if (d != day) {
            day = d;
            day_part = utc_ms_text(d * 86'400'000).substr(0, 11);  // "2026-12-23T"
        }
        std::int64_t in_day = v.start_ms - d * 86'400'000;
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
        start = day_part;
        start += clock;
        start += 'Z';
        row(out, {start, run_id, v.board == RecordedBoard::Model ? "model" : "board", v.station,
                  v.serial, result_name(v.result), n(static_cast<std::uint64_t>(v.status)),
                  n(v.faults), modes});
        if (out.size() >= (1u << 20)) {
            delivered = delivered && flush(out);
            out.clear();
        }
    });
    return flush(out) && delivered;
}

}  // namespace sccio::diagnose
