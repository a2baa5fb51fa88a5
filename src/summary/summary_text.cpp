// SPDX-License-Identifier: MIT
// The summary as text for the terminal: the words from the wording module,
// laid out in columns by the width each text takes on the screen.
#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "common/joined.h"
#include "station/wording.h"
#include "summary/output_sink.h"
#include "summary/summary.h"
#include "summary/summary_words.h"

namespace sccio::summary {

using station::append_number;
using station::append_tenths;
using station::display_width;
using station::escaped_name;
using station::in_message_charset;
using station::number;
using station::number_style;
using station::NumberStyle;
using station::percent;
using station::percent_tenths;
using station::shown_name;
namespace {

// Lays a summary report out as indented, column-aligned text and hands it on through an output
// sink. Control starts in summary_text, which writes the period, the board section, a model
// section if that one has runs, and then the notes on duplicates, lines that are no records and
// log repairs. The sections, their timelines and the breakdown rows append to the one text the
// sink holds, so the order of calls is the order on the screen. Small tables are built whole as
// rows of strings, measured and returned; the breakdowns go over their rows twice and write each
// line straight out.
constexpr std::size_t SHOWN_NEVER_PASSED = 20;

// Padding counts screen columns, not bytes, so a text with multi-byte characters still lines up. A
// text as wide as the column or wider comes back whole: nothing is cut, and the early test keeps
// width - w from wrapping below zero.
std::string pad_right(const std::string& text, std::size_t width) {
    const std::size_t w = display_width(text);
    return w >= width ? text : text + std::string(width - w, ' ');
}

std::string pad_left(const std::string& text, std::size_t width) {
    const std::size_t w = display_width(text);
    return w >= width ? text : std::string(width - w, ' ') + text;
}

// Up to 30 marks, rounded up, so that a count above zero never vanishes beside a large one: 1 of
// 1000 gives (30 + 999) / 1000 = 1 mark, 7 of 20 gives 229 / 20 = 11, and n equal to most gives
// 30. Zero gives none, and most == 0 returns before the division.
std::string bar(std::uint64_t n, std::uint64_t most) {
    return most == 0 ? std::string() : std::string((n * 30 + most - 1) / most, '#');
}

// Goes over the failures twice: first for their sum, which the shares are taken of, and for the
// largest, which gets the full bar; then for the rows. The rows keep the order of s.failures, and
// the running sum follows that order too.
std::string failures_text(const SectionReport& s) {
    if (s.failures.empty()) return {};
    std::uint64_t all = 0, most = 0;
    for (const FailureRow& f : s.failures) {
        all += f.runs;
        most = std::max(most, f.runs);
    }
    // Seven cells a row; the layout below addresses them by index, so a new column means changing
    // the 7, the loop from 2 to 6 and row[6] together. The bar has no title, hence the empty last
    // cell.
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
    // The header goes through the same loop as the data. Its empty bar cell would leave blanks at
    // the end of the line, which the trimming takes off.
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

// The indices with a count above zero, largest first and at most five. Counts of 3 at index 1, 3
// at index 3 and 5 at index 4 come out in the order 4, 1, 3. Empty when every count is zero, which
// section_text takes as the sign to leave the line out.
std::string most_failing(const std::array<std::uint64_t, 8>& counts, const char* prefix) {
    std::vector<std::pair<unsigned, std::uint64_t>> order;
    for (unsigned i = 0; i < 8; ++i)
        if (counts[i] != 0) order.emplace_back(i, counts[i]);
    // The sort has to be stable: equal counts then keep the rising index order they were collected
    // in, and the same report gives the same text.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string list;
    for (std::size_t k = 0; k < order.size() && k < 5; ++k)
        append_joined(list, ", ",
                      std::string(prefix) + std::to_string(order[k].first) + " (" +
                          number(order[k].second) + ")");
    return list;
}

// A key as it is shown, and the columns it takes: a printable ASCII one (a
// serial, a station, a day) as it is, without a copy; any other escaped and
// in the messages' set, in other.
std::pair<std::string_view, std::size_t> shown_key(const std::string& key, std::string& other) {
    // Bytes from 0x80 up fail this test whether char is signed (they are negative) or unsigned
    // (they are above 0x7e). An empty key passes and takes no columns.
    if (std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
        return {key, key.size()};
    // The view returned points into other here, and into key above. It holds until the next call
    // that writes other, or until key goes away, so a caller uses it up before asking for the next
    // key.
    other = in_message_charset(escaped_name(key));
    return {other, display_width(other)};
}

// A row per station, day, shift or board (there may be a million): none is
// kept. The widths come first, a figure's column from its largest figure
// (a number never takes fewer columns than a smaller one), then each row
// is written as it is made, the numbers in the language's style, asked once.
void breakdown_text(OutputSink& sink, Breakdown by, const Rows<GroupRow>& rows) {
    // Column 0 is the key, and figure i stands in column i + 1. The first NUMBERS figures are
    // counts and the two after them shares; the header, figures() and these constants must keep
    // the same order.
    constexpr std::size_t COLUMNS = 9, NUMBERS = 6, FIGURES = 8;
    const std::array<std::string, COLUMNS> header = {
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
    const NumberStyle style = number_style();
    // Where the style is ASCII, a figure takes as many columns as it has bytes.
    bool ascii = true;
    // One separator or decimal point with more bytes than columns is enough to clear the flag: a
    // no-break space in UTF-8 has two bytes and takes one column. Every figure is then measured
    // with display_width instead of by its size.
    for (const std::string* t : {&style.separator, &style.point})
        ascii = ascii && display_width(*t) == t->size();
    for (const std::string& t : style.percent_pieces) ascii = ascii && display_width(t) == t.size();
    // A row's figures: its counts, then its shares in tenths of a percent
    // (none: no board).
    constexpr std::uint64_t NONE = UINT64_MAX;
    // NONE stands for a share of no boards, which is a different thing from 0 %. It is the largest
    // value of the type, so it must be kept out of any search for a maximum.
    const auto figures = [](const GroupRow& g) {
        return std::array<std::uint64_t, FIGURES>{
            g.counts.runs,
            g.counts.passed,
            g.counts.failed,
            g.counts.interrupted,
            g.counts.errors,
            g.boards,
            g.boards == 0 ? NONE : percent_tenths(g.first_passed, g.boards),
            g.boards == 0 ? NONE : percent_tenths(g.final_passed, g.boards)};
    };
    // A figure as it is written, and the columns it takes.
    struct Figure {
        std::string text;
        // Columns on the screen, kept beside the text so that a figure used in many rows is
        // measured once.
        std::size_t width = 0;
    };
    // The index serves to tell a count from a share and nothing more, so text made for column 0
    // suits each of the count columns. NONE is looked for among the shares alone.
    const auto figure = [&](std::size_t i, std::uint64_t v) {
        Figure f;
        if (i < NUMBERS)
            append_number(f.text, v, style);
        else if (v == NONE)
            f.text = "-";
        else
            append_tenths(f.text, v, style);
        f.width = ascii ? f.text.size() : display_width(f.text);
        return f;
    };
    // The small counts and every share written once: a board's row holds
    // little else.
    constexpr std::uint64_t SMALL = 1024, SHARES = 1001;
    // Shares are in tenths of a percent, so 0 to 1000, that is 0.0 to 100.0 percent, makes 1001
    // entries. Both vectors are filled before any reference into them is handed out and must not
    // grow afterwards, since growing would move the entries.
    std::vector<Figure> small, shares;
    for (std::uint64_t v = 0; v < SMALL; ++v) small.push_back(figure(0, v));
    for (std::uint64_t v = 0; v < SHARES; ++v) shares.push_back(figure(NUMBERS, v));
    const Figure no_share = figure(NUMBERS, NONE);
    // One slot for each column: the cells of a row are held by pointer until the row is written,
    // and a single shared slot would let a later column overwrite an earlier one.
    std::array<Figure, FIGURES> others;  // a larger figure, made where its column keeps it
    // Gives a reference to a ready-made figure where there is one. Otherwise it fills the column's
    // slot in others, and that reference shows the new text as soon as the same column asks for
    // another large figure.
    const auto written = [&](std::size_t i, std::uint64_t v) -> const Figure& {
        if (i < NUMBERS ? v < SMALL : v < SHARES) return i < NUMBERS ? small[v] : shares[v];
        if (i >= NUMBERS && v == NONE) return no_share;
        others[i] = figure(i, v);
        return others[i];
    };
    std::string other;
    std::array<std::size_t, COLUMNS> widths{};
    for (std::size_t i = 0; i < COLUMNS; ++i) widths[i] = display_width(header[i]);
    std::array<std::uint64_t, FIGURES> most{};
    std::array<bool, FIGURES> none{};
    // The first of two passes: it just measures. The second pass relies on meeting the same rows,
    // since the widths are not looked at again.
    for (const GroupRow& g : rows) {
        widths[0] = std::max(widths[0], shown_key(g.key, other).second);
        const auto f = figures(g);
        for (std::size_t i = 0; i < FIGURES; ++i) {
            // NONE is noted apart. Taken into the maximum it would win as the largest value, and
            // the column would be measured by a dash instead of by its widest share.
            if (f[i] == NONE)
                none[i] = true;
            else
                most[i] = std::max(most[i], f[i]);
        }
    }
    // With no rows the titles alone set the widths. Otherwise the largest figure is enough for its
    // column, and the dash is measured as well where one occurs.
    if (!rows.empty())
        for (std::size_t i = 0; i < FIGURES; ++i) {
            std::size_t& w = widths[i + 1];
            w = std::max(w, written(i, most[i]).width);
            if (none[i]) w = std::max(w, written(i, NONE).width);
        }
    std::string& out = sink.text;
    // text after out, in width columns after gap spaces: on the right
    // (right-aligned), or the left.
    const auto put = [&](std::size_t gap, std::string_view text, std::size_t w, std::size_t width,
                         bool right) {
        const std::size_t pad = w < width ? width - w : 0;
        out.append(gap + (right ? pad : 0), ' ');
        out += text;
        if (!right) out.append(pad, ' ');
    };
    out += "  " + breakdown_title(by) + "\n";
    put(4, header[0], display_width(header[0]), widths[0], false);
    for (std::size_t i = 1; i < COLUMNS; ++i)
        put(2, header[i], display_width(header[i]), widths[i], true);
    out += '\n';
    // Each row made in line, then added at once.
    std::string line;
    // An upper bound for a line: the gaps, the full width of each column as if it were all
    // padding, and the newline; the bytes of the texts are added for each row. A key of 2 bytes in
    // a column of 10 takes 4 + 8 + 2 = 14 bytes and is counted as 16. put_at checks no bounds, so
    // a wider gap or another column must be counted here too.
    std::size_t most_bytes = 4 + widths[0] + 1;
    for (std::size_t i = 1; i < COLUMNS; ++i) most_bytes += 2 + widths[i];
    std::array<const Figure*, FIGURES> cells{};
    for (const GroupRow& g : rows) {
        // key may be a view into other, so other has to stay untouched until the key has been put
        // into the line.
        const auto [key, key_width] = shown_key(g.key, other);
        const auto f = figures(g);
        std::size_t bytes = most_bytes + key.size();
        for (std::size_t i = 0; i < FIGURES; ++i) {
            cells[i] = &written(i, f[i]);
            bytes += cells[i]->text.size();
        }
        // The line grows when a row needs more and never shrinks, so most rows allocate nothing.
        // Growing may move the buffer, so at is taken after it.
        if (line.size() < bytes) line.resize(bytes);
        char* at = line.data();
        // The counterpart of put for the prepared line: it writes at the pointer and moves it past
        // what was written, so the calls must come in column order.
        const auto put_at = [&](std::size_t gap, std::string_view text, std::size_t w,
                                std::size_t width, bool right) {
            const std::size_t pad = w < width ? width - w : 0;
            const std::size_t before = gap + (right ? pad : 0), after = right ? 0 : pad;
            std::memset(at, ' ', before);
            std::memcpy(at + before, text.data(), text.size());
            std::memset(at + before + text.size(), ' ', after);
            at += before + text.size() + after;
        };
        put_at(4, key, key_width, widths[0], false);
        for (std::size_t i = 0; i < FIGURES; ++i)
            put_at(2, cells[i]->text, cells[i]->width, widths[i + 1], true);
        *at++ = '\n';
        // Up to at and no further: the line may be longer than this row and still hold the end of
        // an earlier one.
        out.append(line.data(), static_cast<std::size_t>(at - line.data()));
        sink.block_done();
    }
}

// A table under its title, each column as wide as its widest cell: a
// column whose align is 'l' to the left, the rest (and those past align) to
// the right.
std::string table_text(const std::string& title, const std::vector<std::vector<std::string>>& rows,
                       std::string_view align = "l") {
    // Rows may differ in length; the widths grow to the longest, and a short row just ends early.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], display_width(row[i]));
    }
    // The title's line is written even when the title is empty. timeline_text counts on that when
    // it cuts the first line off.
    std::string out = "  " + title + "\n";
    for (const auto& row : rows) {
        // Three spaces here and one before each cell indent the table by four. The space after
        // each cell but the last makes the gap between columns two.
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
    // The columns are the stations of line.cycle in their order there, so that list decides which
    // stations the grid shows.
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
        // The map's key is turned back into a cell because cell_label takes one; the fields not
        // set here play no part in choosing the row.
        StationCell c;
        c.component = component;
        c.kind = kind;
        c.part_given = part_given != 0;
        c.part = part;
        // A part is set in by two spaces under its mode. A station without that failure gets a
        // dot, which keeps the column in place and is easy to tell from a count.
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

// Three independent blocks, each left out when it has nothing to show: the grid of modes, the
// failures that passed on a retest, and the cycle times.
std::string line_text(const LineReport& line) {
    std::string out = station_matrix_text(line);
    if (!line.false_fails.empty()) {
        std::vector<std::vector<std::string>> rows = {
            {summary_word(SummaryWord::Station), summary_word(SummaryWord::FailuresAtStation),
             summary_word(SummaryWord::RetestPasses), summary_word(SummaryWord::OfFailures),
             summary_word(SummaryWord::RepairedPasses), summary_word(SummaryWord::Boards)}};
        for (const FalseFails& f : line.false_fails) {
            // Five boards at most are named, and the dots tell that there are more. The number of
            // boards is not limited by this, just the width of the line.
            std::string boards;
            for (std::size_t i = 0; i < f.boards.size() && i < 5; ++i)
                append_joined(boards, ", ", station_name(f.boards[i]));
            if (f.boards.size() > 5) boards += ", ...";
            rows.push_back({station_name(f.station), number(f.failures), number(f.retest_passes),
                            percent(f.retest_passes, f.failures), number(f.repaired), boards});
        }
        // The list of boards is text and goes to the left like the station; the figures between
        // them go to the right.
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

// The title stands even for a serial without runs, so that a board asked for gets an answer.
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
    // The timeline has its own title, so the table is made with an empty one and its first line,
    // up to and with the newline, is dropped.
    std::string table = table_text("", rows, "rlllrl");
    return out + table.substr(table.find('\n') + 1);
}

void section_text(OutputSink& sink, const SectionReport& s, bool model) {
    std::string& out = sink.text;
    out += section_heading(model, s.counts.runs, s.boards) + "\n";
    // Timelines come before the test for zero runs below, so they are shown even when the section
    // counted none.
    for (const Timeline& t : s.timelines) {
        out += timeline_text(t);
        sink.block_done();
    }
    if (s.counts.runs == 0) return;
    if (!s.line.outliers.empty()) {
        out += "  " + summary_word(SummaryWord::StandsOut) + "\n";
        for (const Outlier& o : s.line.outliers) out += "    " + outlier_text(o) + "\n";
    }
    // Both yields are taken of the same number, s.judged, so the first-pass and the final one can
    // be compared directly.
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
        // The labels are measured before any is written, so that the bars start in one column. The
        // longest bar belongs to the most frequent number of retests.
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
        // The list stops at SHOWN_NEVER_PASSED, and the title still gives the full number: of 23
        // boards, 20 are listed and the last line speaks of 3 more.
        for (std::size_t i = 0; i < s.never_passed.size() && i < SHOWN_NEVER_PASSED; ++i)
            out += "    " + never_passed_text(s.never_passed[i]) + "\n";
        if (s.never_passed.size() > SHOWN_NEVER_PASSED)
            out += "    " + more_text(s.never_passed.size() - SHOWN_NEVER_PASSED) + "\n";
    }
    out += line_text(s.line);
    for (const auto& [by, rows] : s.breakdowns) breakdown_text(sink, by, rows);
}

// lines may hold fewer places than were counted; count is the true number, and the dots show that
// some are not named. With 3 places and a count of 10, the three are followed by dots.
std::string places(const std::vector<FileLine>& lines, std::uint64_t count) {
    std::string where;
    for (const FileLine& n : lines)
        append_joined(where, ", ", shown_name(n.file) + ":" + std::to_string(n.line));
    if (count > lines.size()) where += ", ...";
    return where;
}

}  // namespace

// Writes the report in reading order and returns what the final send reports. The board section is
// written even when empty, so there is text to send in any case; the model section and the notes
// appear when their counts are above zero.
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
        // Fewer places may be kept than duplicates were counted; the dots mark the difference, as
        // in places.
        if (r.duplicates > r.duplicate_runs.size()) where += ", ...";
        out += duplicates_text(r.duplicates, where) + "\n";
        if (r.conflicts != 0) out += conflicts_text(r.conflicts) + "\n";
    }
    if (r.not_records != 0)
        out += not_records_text(r.not_records, places(r.not_record_lines, r.not_records)) + "\n";
    if (r.log_repairs != 0) out += repairs_text(r.log_repairs, r.cut_bytes) + "\n";
    // Whatever text is still in the sink goes out here, so nothing may be appended after this
    // call.
    return sink.send();
}

}  // namespace sccio::summary
