// SPDX-License-Identifier: MIT
// The summary as text for the terminal: the words from the wording module,
// laid out in columns by the width each text takes on the screen.
#include "station/wording.h"
#include "summary/summary.h"
#include "summary/summary_words.h"

namespace sccio::diagnose {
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
        list += (list.empty() ? "" : ", ") + std::string(prefix) + std::to_string(order[k].first) +
                " (" + number(order[k].second) + ")";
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
std::string breakdown_text(Breakdown by, const std::vector<GroupRow>& rows) {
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
    std::string out = "  " + breakdown_title(by) + "\n";
    const auto write = [&](const std::array<std::string, 9>& cells) {
        out += "    " + pad_right(cells[0], widths[0]);
        for (std::size_t i = 1; i < cells.size(); ++i) out += "  " + pad_left(cells[i], widths[i]);
        out += "\n";
    };
    write(header);
    for (const GroupRow& g : rows) write(breakdown_cells(g));
    return out;
}

std::string section_text(const SectionReport& s, bool model) {
    std::string out = section_heading(model, s.counts.runs, s.boards) + "\n";
    if (s.counts.runs == 0) return out;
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
    for (const auto& [by, rows] : s.breakdowns) out += breakdown_text(by, rows);
    return out;
}

std::string places(const std::vector<FileLine>& lines, std::uint64_t count) {
    std::string where;
    for (const FileLine& n : lines)
        where += (where.empty() ? "" : ", ") + shown_name(n.file) + ":" + std::to_string(n.line);
    if (count > lines.size()) where += ", ...";
    return where;
}

}  // namespace

std::string summary_text(const SummaryReport& r) {
    std::string out;
    if (const std::string window = window_text(r.options); !window.empty()) out += window + "\n";
    out += section_text(r.board, false);
    if (r.model.counts.runs != 0) out += section_text(r.model, true);
    if (r.duplicates != 0) {
        std::string where;
        for (const Duplicate& d : r.duplicate_runs)
            where +=
                (where.empty() ? "" : ", ") +
                duplicate_place_text(shown_name(d.where.file) + ":" + std::to_string(d.where.line),
                                     shown_name(d.first_file));
        if (r.duplicates > r.duplicate_runs.size()) where += ", ...";
        out += duplicates_text(r.duplicates, where) + "\n";
    }
    if (r.not_records != 0)
        out += not_records_text(r.not_records, places(r.not_record_lines, r.not_records)) + "\n";
    if (r.log_repairs != 0) out += repairs_text(r.log_repairs, r.cut_bytes) + "\n";
    return out;
}

}  // namespace sccio::diagnose
