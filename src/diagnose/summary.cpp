// SPDX-License-Identifier: MIT
#include "summary.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "i18n.h"
#include "record.h"
#include "wording.h"
#include "write_all.h"

namespace sccio::diagnose {
namespace {

// Reads logs with one JSON record to a line and adds them up in two sections, one for runs on the
// board and one for the model, then prints the totals as text or JSON. summarise drives this:
// summarise_logs splits the files into lines, add_record_line lets LineReader pick out the fields
// it needs and updates a section, and section_text or section_json writes it out. The order of
// files and lines matters, since it decides which result is a board's first and which its last.
constexpr std::size_t NAMED_LINES = 20;

// A file name as it may be shown: control characters and bytes that are
// not UTF-8 written as \xNN.
std::string shown_name(const std::string& name) {
    std::string out;
    for (const char c : utf8_escaped(name)) {
        // Where char is signed, a byte of a UTF-8 sequence is negative and would pass for a
        // control character without this cast. A line feed in a name comes out as \x0A.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// Only these two results judge a board. An interrupted run or one in error changes neither its
// first nor its last result.
bool complete(const std::string& result) {
    return result == "pass" || result == "fail";
}

// "12.5%"
std::string share(std::uint64_t part, std::uint64_t whole) {
    // With no boards judged there is no percentage, and the division is avoided.
    if (whole == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

std::uint64_t passed(const SummarySection& s, bool first) {
    std::uint64_t n = 0;
    for (const auto& [serial, runs] : s.boards) n += (first ? runs.first : runs.last) == "pass";
    return n;
}

// An empty first result marks a serial number seen only in runs that were not complete. Such
// boards are left out of the yields: of ten boards, two of them only ever interrupted, the yield
// is taken over eight.
std::uint64_t judged(const SummarySection& s) {
    std::uint64_t n = 0;
    for (const auto& [serial, runs] : s.boards) n += !runs.first.empty();
    return n;
}

template <typename Key>
std::vector<std::pair<Key, std::uint64_t>> by_count(const std::map<Key, std::uint64_t>& counts) {
    std::vector<std::pair<Key, std::uint64_t>> out(counts.begin(), counts.end());
    // The map delivers its keys in ascending order and a stable sort keeps that order among equal
    // counts, so the output is the same each time. Counts of 2, 5 and 2 for channels 1, 3 and 4
    // give the order 3, 1, 4.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

std::string section_text(const SummarySection& s, const char* title) {
    std::string out = format(title, {number(s.runs), number(s.boards.size())}) + "\n";
    // Without runs the heading stands alone.
    if (s.runs == 0) return out;
    const std::uint64_t boards = judged(s);
    out += "  " +
           format(_("first-pass yield: %1$s of %2$s boards (%3$s)"),
                  {number(passed(s, true)), number(boards), share(passed(s, true), boards)}) +
           "\n";
    out += "  " +
           format(_("final yield: %1$s of %2$s boards (%3$s)"),
                  {number(passed(s, false)), number(boards), share(passed(s, false), boards)}) +
           "\n";
    out += "  " +
           format(_("runs interrupted: %1$s; runs in error: %2$s"),
                  {number(s.interrupted), number(s.errors)}) +
           "\n";
    if (s.failures.empty()) return out;
    out += "  " + std::string(_("Failures by component and kind:")) + "\n";
    std::uint64_t all = 0, most = 0;
    for (const auto& [what, n] : s.failures) {
        all += n;
        most = std::max(most, n);
    }
    for (const auto& [what, n] : by_count(s.failures)) {
        char line[160];
        // Bars are scaled to the largest count and rounded up, so that the largest has 30 marks
        // and a rare failure still shows one: with a largest count of 100, n = 50 gives 15 and n =
        // 1 gives (30 + 99) / 100 = 1. The divisor is not zero, as each entry in the map was
        // created by an increment.
        const std::string bar(static_cast<std::size_t>((n * 30 + most - 1) / most), '#');
        std::snprintf(line, sizeof line, "    %-10s %-14s %9s %7s  %s\n", what.first.c_str(),
                      what.second.c_str(), number(n).c_str(), share(n, all).c_str(), bar.c_str());
        out += line;
    }
    const auto most_failing = [](const std::map<unsigned, std::uint64_t>& counts,
                                 const char* prefix) {
        std::string list;
        std::size_t shown = 0;
        for (const auto& [which, n] : by_count(counts)) {
            // At most five are listed, in the form "SCC3 (5), SCC1 (2)"; section_json lists them
            // all.
            if (shown++ == 5) break;
            if (!list.empty()) list += ", ";
            list += std::string(prefix) + std::to_string(which) + " (" + number(n) + ")";
        }
        return list;
    };
    if (!s.channels.empty())
        out += "  " +
               format(_("Channels that fail most: %1$s"), {most_failing(s.channels, "SCC")}) + "\n";
    if (!s.wires.empty())
        out += "  " + format(_("Wires that fail most: %1$s"), {most_failing(s.wires, "")}) + "\n";
    return out;
}

nlohmann::ordered_json section_json(const SummarySection& s) {
    using json = nlohmann::ordered_json;
    const std::uint64_t boards = judged(s);
    json failures = json::array();
    std::uint64_t all = 0;
    for (const auto& [what, n] : s.failures) all += n;
    for (const auto& [what, n] : by_count(s.failures))
        failures.push_back(
            {{"component", what.first},
             {"kind", what.second},
             {"count", n},
             {"share", all == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(all)}});
    json channels = json::array(), wires = json::array();
    for (const auto& [c, n] : by_count(s.channels))
        channels.push_back({{"channel", c}, {"count", n}});
    for (const auto& [w, n] : by_count(s.wires)) wires.push_back({{"wire", w}, {"count", n}});
    return {{"runs", s.runs},
            {"boards", s.boards.size()},
            {"first_pass_yield", {{"passed", passed(s, true)}, {"boards", boards}}},
            {"final_yield", {{"passed", passed(s, false)}, {"boards", boards}}},
            {"interrupted", s.interrupted},
            {"errors", s.errors},
            {"failures", failures},
            {"channels", channels},
            {"wires", wires}};
}

}  // namespace

namespace {

// A reader of one line of JSON that takes out only what the summary needs
// and skips the rest without building it: a log of a million records is
// read at the speed of the disk. A line that is not whole JSON is refused.
class LineReader {
public:
    // The reader keeps pointers into the text and no copy, so the text must outlive it.
    explicit LineReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    struct FindingFacts {
        std::string component, kind;
        std::vector<unsigned> channels, wires;
    };
    struct Facts {
        // Stays -1 when the key is missing or its value is not a whole number, and add_record_line
        // then refuses the record.
        long schema = -1;
        std::string board, serial, result;
        // These tell a missing key from an empty value: a record with an empty list of findings is
        // valid, one without the key is refused.
        bool has_serial = false, has_findings = false;
        std::vector<FindingFacts> findings;
    };

    // The handler must consume the value of each key it is given, since object() expects a comma
    // or the closing brace right after it. Keys that aren't needed therefore go through skip().
    bool read(Facts& facts) {
        if (!object([&](std::string_view key) {
                if (key == "schema") return integer(facts.schema);
                if (key == "board") return string(&facts.board);
                if (key == "result") return string(&facts.result);
                if (key == "serial") return facts.has_serial = true, string(&facts.serial);
                if (key == "findings") return facts.has_findings = true, findings(facts.findings);
                return skip();
            }))
            return false;
        space();
        // Anything but white space after the closing brace refuses the line, for instance two
        // records run together.
        return p_ == end_;
    }

private:
    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
    }
    // Moves past c only if it comes next. On a mismatch just white space has been passed, so the
    // caller can go on to try another character, as object() does with the comma and then the
    // brace.
    bool take(char c) {
        space();
        if (p_ >= end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool peek(char c) {
        space();
        return p_ < end_ && *p_ == c;
    }
    // A string; its text (escapes as they stand: ours are plain) into out.
    bool string(std::string* out) {
        if (!take('"')) return false;
        const char* start = p_;
        while (p_ < end_ && *p_ != '"') {
            // Steps over the escaped character, so that an escaped quote does not end the string.
            // A backslash at the very end takes p_ one beyond end_, which is why the tests use <
            // and >=.
            if (*p_ == '\\') ++p_;
            ++p_;
        }
        if (p_ >= end_) return false;
        if (out != nullptr) out->assign(start, p_);
        ++p_;
        return true;
    }
    bool integer(long& out) {
        space();
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        long value = 0;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') value = value * 10 + (*p_++ - '0');
        if (p_ == start) return false;
        // A fraction or an exponent is passed over as valid JSON, but out keeps its earlier value.
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return skip_number();
        out = *start == '-' ? -value : value;
        return true;
    }
    bool skip_number() {
        while (p_ < end_ && (std::strchr("+-.eE0123456789", *p_) != nullptr)) ++p_;
        return true;
    }
    template <typename Member>
    bool object(Member member) {
        if (!take('{')) return false;
        if (take('}')) return true;
        // At least one member is needed once the object is not empty, so a comma before the
        // closing brace fails when string() finds no quote.
        do {
            std::string key;
            if (!string(&key) || !take(':') || !member(key)) return false;
        } while (take(','));
        return take('}');
    }
    template <typename Element>
    bool array(Element element) {
        if (!take('[')) return false;
        if (take(']')) return true;
        do {
            if (!element()) return false;
        } while (take(','));
        return take(']');
    }
    bool numbers(std::vector<unsigned>& out) {
        return array([&] {
            long n = -1;
            if (!integer(n)) return false;
            // Numbers outside 0 to 7 are dropped without refusing the line, so the tallies hold no
            // other channels or wires.
            if (n >= 0 && n < 8) out.push_back(static_cast<unsigned>(n));
            return true;
        });
    }
    bool findings(std::vector<FindingFacts>& out) {
        return array([&] {
            FindingFacts f;
            if (!object([&](std::string_view key) {
                    if (key == "component") return string(&f.component);
                    if (key == "kind") return string(&f.kind);
                    if (key == "channels") return numbers(f.channels);
                    if (key == "wires") return numbers(f.wires);
                    return skip();
                }))
                return false;
            out.push_back(std::move(f));
            return true;
        });
    }
    // Any value, not kept.
    bool skip() {
        space();
        if (p_ >= end_) return false;
        switch (*p_) {
        case '"':
            return string(nullptr);
        case '{':
            return object([&](std::string_view) { return skip(); });
        case '[':
            return array([&] { return skip(); });
        case 't':
        case 'f':
        case 'n': {
            const std::string_view word = *p_ == 't' ? "true" : *p_ == 'f' ? "false" : "null";
            // The length is compared first, so that a line cut off within a word is not read past
            // its end.
            if (static_cast<std::size_t>(end_ - p_) < word.size() ||
                std::string_view(p_, word.size()) != word)
                return false;
            p_ += word.size();
            return true;
        }
        default: {
            long ignored = 0;
            return integer(ignored);
        }
        }
    }

    const char* p_;
    const char* end_;
};

}  // namespace

bool add_record_line(Summary& summary, const std::string& line) {
    LineReader::Facts record;
    // The line is read to its end into local facts before the summary is touched, so a refused
    // line leaves no partial counts.
    if (!LineReader(line).read(record)) return false;
    if ((record.schema != 1 && record.schema != 2) || record.result.empty() ||
        record.board.empty() || !record.has_findings)
        return false;
    // Any name other than "model" counts as the board.
    SummarySection& s = record.board == "model" ? summary.model : summary.board;
    const std::string& r = record.result;
    ++s.runs;
    s.interrupted += r == "incomplete";
    s.errors += r == "error";
    if (record.has_serial) {
        // Creates the entry even if this run is not complete; the board then counts among the
        // section's boards but not in its yields.
        auto& runs = s.boards[record.serial];
        if (complete(r)) {
            // The first complete result stays and the last is replaced. A board with fail,
            // incomplete, pass ends up with first "fail" and last "pass", and so counts in the
            // final yield alone.
            if (runs.first.empty()) runs.first = r;
            runs.last = r;
        }
    }
    for (const auto& f : record.findings) {
        // Counted per finding, whatever the result of the run. An scc finding on channels 2 and 5
        // adds one failure here and one to each of the two channels.
        ++s.failures[{f.component, f.kind}];
        if (f.component == "scc")
            for (unsigned c : f.channels) ++s.channels[c];
        if (f.component == "binio")
            for (unsigned w : f.wires) ++s.wires[w];
    }
    return true;
}

Summary summarise_logs(const std::vector<const char*>& files) {
    Summary summary;
    for (const char* file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            summary.unreadable.push_back(std::string(file) + ": " + std::strerror(errno));
            continue;
        }
        std::string line;
        // Empty lines are skipped but still numbered, so n is the line's place in the file.
        for (std::uint64_t n = 1; std::getline(in, line); ++n) {
            if (line.empty()) continue;
            if (add_record_line(summary, line)) continue;
            ++summary.not_records;
            // Only the list is limited, the count goes on: with 25 refused lines summary_text
            // names 20 and ends in ", ...".
            if (summary.not_record_lines.size() < NAMED_LINES)
                summary.not_record_lines.push_back({file, n});
        }
        // Reaching the end of the file also makes getline fail, but only a read error sets bad().
        // Lines read before the error stay counted.
        if (in.bad()) summary.unreadable.push_back(std::string(file) + ": " + std::strerror(errno));
    }
    return summary;
}

std::string summary_text(const Summary& s) {
    std::string out = section_text(s.board, _("Runs on the board: %1$s, of %2$s boards"));
    // The text leaves out a model section without runs, while summary_json writes both sections in
    // any case.
    if (s.model.runs != 0)
        out += section_text(s.model, _("Runs on the board model: %1$s, of %2$s boards"));
    if (s.not_records != 0) {
        std::string where;
        for (const NotARecord& n : s.not_record_lines) {
            if (!where.empty()) where += ", ";
            where += shown_name(n.file) + ":" + std::to_string(n.line);
        }
        if (s.not_records > s.not_record_lines.size()) where += ", ...";
        out += format(P_("%1$s line is not a record: %2$s", "%1$s lines are not records: %2$s",
                         s.not_records),
                      {number(s.not_records), where}) +
               "\n";
    }
    return out;
}

std::string summary_json(const Summary& s) {
    using json = nlohmann::ordered_json;
    json lines = json::array();
    for (const NotARecord& n : s.not_record_lines)
        lines.push_back({{"file", shown_name(n.file)}, {"line", n.line}});
    json out = {{"board", section_json(s.board)},
                {"model", section_json(s.model)},
                {"not_records", {{"count", s.not_records}, {"lines", lines}}}};
    // Components and kinds come from the logs as raw bytes. With the replace handler, bytes that
    // are not UTF-8 become the replacement character, where the default would throw.
    return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int summarise(const std::vector<const char*>& files, bool json) {
    const Summary s = summarise_logs(files);
    // Files that could not be read are named on standard error, which keeps standard output to the
    // summary alone, and the rest is still summarised.
    for (const std::string& why : s.unreadable)
        write_all(STDERR_FILENO,
                  std::string(program_invocation_short_name) + ": --summary " + why + "\n");
    const bool written = write_all(STDOUT_FILENO, json ? summary_json(s) : summary_text(s));
    // The status is 4 if the output failed or a file could not be read in full. Lines that are not
    // records do not change it.
    return written && s.unreadable.empty() ? 0 : 4;
}

}  // namespace sccio::diagnose
