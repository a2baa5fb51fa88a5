// SPDX-License-Identifier: MIT
#include "summary.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "i18n.h"
#include "record.h"
#include "wording.h"
#include "write_all.h"

namespace sccio::diagnose {
namespace {

// Adds up the records of station logs into yields and failure counts, and prints them as text or
// JSON. summarise() drives it: summarise_logs() opens the files in turn, read_log() cuts them into
// lines inside one fixed buffer, and add_record() puts what RecordReader parsed into the section
// for the board or the model. The output functions work from the finished Summary. A board's first
// and last results follow the order of the records, so logs have to be given oldest first. stop()
// is asked between lines and before reads, so a run can end early.
constexpr std::size_t NAMED_LINES = 20;

bool complete(RunResult result) {
    return result == RunResult::Pass || result == RunResult::Fail;
}

// "12.5%"
std::string share(std::uint64_t part, std::uint64_t whole) {
    // Nothing to divide by: a dash instead of a NaN.
    if (whole == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

std::uint64_t passed(const SummarySection& s, bool first) {
    std::uint64_t n = 0;
    // A board without a complete run is missing here and in judged() alike, so both yields keep
    // one base. A board that failed first and passed last counts in the final yield only.
    for (const auto& [serial, runs] : s.boards)
        n += runs.judged && (first ? runs.first : runs.last) == RunResult::Pass;
    return n;
}

std::uint64_t judged(const SummarySection& s) {
    std::uint64_t n = 0;
    for (const auto& [serial, runs] : s.boards) n += runs.judged;
    return n;
}

// Most first; ties in the order of the key (component and kind: by name).
std::pair<std::string_view, std::string_view> order_of(const std::pair<Component, Kind>& key) {
    // Names decide, not enum values, so equal counts keep their order when the enums are
    // rearranged.
    return {component_name(key.first), kind_name(key.second)};
}
unsigned order_of(unsigned key) {
    return key;
}

template <typename Key>
std::vector<std::pair<Key, std::uint64_t>> by_count(const std::map<Key, std::uint64_t>& counts) {
    std::vector<std::pair<Key, std::uint64_t>> out(counts.begin(), counts.end());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        // Map keys are unique, so every tie is settled and the order is the same on each run:
        // counts {1: 2, 4: 7, 6: 2} come out as 4, 1, 6.
        return a.second != b.second ? a.second > b.second : order_of(a.first) < order_of(b.first);
    });
    return out;
}

std::string section_text(const SummarySection& s, const char* title) {
    std::string out = format(title, {number(s.runs), number(s.boards.size())}) + "\n";
    if (s.runs == 0) return out;
    // s.boards.size() above counts every serial seen; the yields divide by the boards with a
    // complete run, which can be fewer.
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
        // The largest count gets 30 marks and the others their share rounded up, so a single
        // failure still shows: 1 against a most of 100 gives (30 + 99) / 100 = 1. most is at least
        // 1, since add_record() creates an entry only to increment it.
        const std::string bar(static_cast<std::size_t>((n * 30 + most - 1) / most), '#');
        // The names are string views, which need not end in a zero byte as %s requires, hence the
        // std::string copies.
        std::snprintf(line, sizeof line, "    %-10s %-14s %9s %7s  %s\n",
                      std::string(component_name(what.first)).c_str(),
                      std::string(kind_name(what.second)).c_str(), number(n).c_str(),
                      share(n, all).c_str(), bar.c_str());
        out += line;
    }
    // Lists the five highest counts at most: {1: 2, 3: 4} with the prefix SCC gives "SCC3 (4),
    // SCC1 (2)".
    const auto most_failing = [](const std::map<unsigned, std::uint64_t>& counts,
                                 const char* prefix) {
        std::string list;
        std::size_t shown = 0;
        for (const auto& [which, n] : by_count(counts)) {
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
            {{"component", component_name(what.first)},
             {"kind", kind_name(what.second)},
             {"count", n},
             {"share", all == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(all)}});
    json channels = json::array(), wires = json::array();
    for (const auto& [c, n] : by_count(s.channels))
        channels.push_back({{"channel", c}, {"count", n}});
    for (const auto& [w, n] : by_count(s.wires)) wires.push_back({{"wire", w}, {"count", n}});
    // The JSON library makes an object of a braced list whose items are all pairs starting with a
    // string. The keys are all there even for a section without runs, where the text stops after
    // its first line.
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

void add_record(Summary& summary, const LogRecord& record) {
    SummarySection& s = record.board == RecordedBoard::Model ? summary.model : summary.board;
    const RunResult r = record.result;
    ++s.runs;
    s.interrupted += r == RunResult::Incomplete;
    s.errors += r == RunResult::Error;
    // A record without a serial counts as a run but belongs to no board. The entry is made before
    // the result is looked at, so a board whose runs were all cut short is listed but not judged.
    if (!record.serial.empty()) {
        auto& runs = s.boards[record.serial];
        if (complete(r)) {
            // Fail, Incomplete, Pass leaves first = Fail and last = Pass; the incomplete run
            // touches neither.
            if (!runs.judged) runs.first = r;
            runs.last = r;
            runs.judged = true;
        }
    }
    // These counts are per finding, not per run: two findings on one channel in one run add 2 to
    // that channel.
    for (const RecordedFinding& f : record.findings) {
        ++s.failures[{f.component, f.kind}];
        if (f.component == Component::Scc)
            for (unsigned c : f.channels) ++s.channels[c];
        if (f.component == Component::Binio)
            for (unsigned w : f.wires) ++s.wires[w];
    }
    if (record.log_repaired) {
        ++summary.log_repairs;
        summary.cut_bytes += record.cut_bytes;
    }
}

bool add_record_line(Summary& summary, RecordReader& reader, std::string_view line) {
    LogRecord record;
    // On false the summary is unchanged. Counting the line among not_records is left to the
    // caller, who knows its file and number.
    if (!reader.read(line, record)) return false;
    add_record(summary, record);
    return true;
}

namespace {

// What is left over from one read is at most MAX_RECORD_LINE long, so at least three times that is
// free for the next. With no room read() would be asked for 0 bytes, and its 0 would look like the
// end of the file.
constexpr std::size_t BUFFER = 4 * MAX_RECORD_LINE;

void not_a_record(Summary& summary, const char* file, std::uint64_t line) {
    ++summary.not_records;
    // The count goes on beyond NAMED_LINES; only the list of places stops there, which bounds its
    // memory however many lines are bad.
    if (summary.not_record_lines.size() < NAMED_LINES)
        summary.not_record_lines.push_back({file, line});
}

// One log, line by line, through a buffer of its own size: a line is read
// where it lies, a line too long for a record is passed over unkept. 0, an
// errno, or -1 when stop() said so.
int read_log(int fd, const char* file, Summary& summary, std::vector<char>& buffer,
             bool (*stop)()) {
    RecordReader reader;
    LogRecord record;
    std::size_t begin = 0, end = 0;  // the bytes read and not yet taken
    std::uint64_t line = 1;
    bool passing_over = false;  // a line too long, so far
    // The line from..to, followed by whitespace (its newline, or padding).
    const auto take = [&](std::size_t from, std::size_t to) {
        if (passing_over || to - from > MAX_RECORD_LINE) {
            not_a_record(summary, file, line);
        } else if (to > from) {
            if (reader.read(buffer.data() + from, to - from, record))
                add_record(summary, record);
            else
                not_a_record(summary, file, line);
        }
        // Reached for empty lines too: they are neither records nor errors, but they have to count
        // in the line number.
        passing_over = false;
        ++line;
    };
    for (;;) {
        while (begin < end) {
            const void* newline = std::memchr(buffer.data() + begin, '\n', end - begin);
            if (newline == nullptr) break;
            const auto at =
                static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data());
            take(begin, at);
            begin = at + 1;
            if (stop()) return -1;
        }
        // What is left holds no newline. Once it is longer than a record may be, its bytes are
        // dropped and only the flag stays, so the line is counted once, when its newline or the
        // end of the file comes.
        if (end - begin > MAX_RECORD_LINE) {
            passing_over = true;
            begin = end;
        }
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
        // Asked before each read, which may block, and again after an interrupted one, which comes
        // back through here.
        if (stop()) return -1;
        const ssize_t n = ::read(fd, buffer.data() + end, BUFFER - end);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        end += static_cast<std::size_t>(n);
    }
    // A last line without its newline.
    if (passing_over || end > begin) {
        // Puts blanks where old bytes of the buffer may lie. summarise_logs() makes the buffer
        // RECORD_PADDING longer than BUFFER, so they fit behind any end.
        std::memset(buffer.data() + end, ' ', RECORD_PADDING);
        take(begin, end);
    }
    return 0;
}

}  // namespace

bool summarise_logs(Summary& summary, const std::vector<const char*>& files, bool (*stop)()) {
    std::vector<char> buffer(BUFFER + RECORD_PADDING);
    for (const char* file : files) {
        const bool standard_input = std::strcmp(file, "-") == 0;
        int fd = STDIN_FILENO;
        if (!standard_input) {
            // An open can wait, on a FIFO without a writer for example, and be interrupted; it is
            // tried again unless stop() says so.
            while ((fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR)
                if (stop()) return false;
            if (fd < 0) {
                summary.unreadable.emplace_back(file, errno);
                continue;
            }
            posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        const int error = read_log(fd, file, summary, buffer, stop);
        // read_log() has returned its errno by value, so close() cannot disturb it.
        if (!standard_input) ::close(fd);
        if (error < 0) return false;
        // Records read before the error stay counted, and the file is named as unreadable as well.
        if (error > 0) summary.unreadable.emplace_back(file, error);
    }
    return true;
}

std::string summary_text(const Summary& s) {
    std::string out = section_text(s.board, _("Runs on the board: %1$s, of %2$s boards"));
    if (s.model.runs != 0)
        out += section_text(s.model, _("Runs on the board model: %1$s, of %2$s boards"));
    if (s.not_records != 0) {
        std::string where;
        for (const NotARecord& n : s.not_record_lines) {
            if (!where.empty()) where += ", ";
            where += shown_name(n.file) + ":" + std::to_string(n.line);
        }
        // The dots say that more lines were counted than are named.
        if (s.not_records > s.not_record_lines.size()) where += ", ...";
        out += format(P_("%1$s line is not a record: %2$s", "%1$s lines are not records: %2$s",
                         s.not_records),
                      {number(s.not_records), where}) +
               "\n";
    }
    if (s.log_repairs != 0)
        out += format(P_("%1$s record was appended after its writer cut a torn line off the end "
                         "of the log (%2$s bytes)",
                         "%1$s records were appended after their writer cut a torn line off the "
                         "end of the log (%2$s bytes in all)",
                         s.log_repairs),
                      {number(s.log_repairs), number(s.cut_bytes)}) +
               "\n";
    return out;
}

std::string summary_json(const Summary& s) {
    using json = nlohmann::ordered_json;
    json lines = json::array();
    for (const NotARecord& n : s.not_record_lines)
        lines.push_back({{"file", escaped_name(n.file)}, {"line", n.line}});
    json out = {{"board", section_json(s.board)},
                {"model", section_json(s.model)},
                {"not_records", {{"count", s.not_records}, {"lines", lines}}},
                {"log_repairs", {{"count", s.log_repairs}, {"cut_bytes", s.cut_bytes}}}};
    // Bytes that are not valid UTF-8 become U+FFFD; the library's default handler would throw, and
    // the whole summary would be lost.
    return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int summarise(const std::vector<const char*>& files, bool json, bool (*stop)(),
              int (*stopped_by)()) {
    Summary s;
    // An early end prints no partial summary. The status follows the shell's convention: SIGINT,
    // signal 2, gives 130.
    if (!summarise_logs(s, files, stop)) return 128 + stopped_by();
    const std::string program = program_invocation_short_name;
    // Goes to standard error, so JSON on standard output stays parseable.
    for (const auto& [file, error] : s.unreadable)
        write_all(STDERR_FILENO,
                  program + ": --summary " + shown_name(file) + ": " + std::strerror(error) + "\n");
    if (!write_all(STDOUT_FILENO, json ? summary_json(s) : summary_text(s))) {
        // Kept before the next write_all() can change errno.
        const int error = errno;
        write_all(STDERR_FILENO,
                  program + ": " +
                      format(_("standard output: %1$s; the result was not delivered"),
                             {std::strerror(error)}) +
                      "\n");
        return 4;
    }
    // 4 although the summary was printed: it lacks at least part of one log.
    return s.unreadable.empty() ? 0 : 4;
}

}  // namespace sccio::diagnose
