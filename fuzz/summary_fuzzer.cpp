// SPDX-License-Identifier: MIT
// libFuzzer target for the reader of station logs: any bytes, split into
// lines as sccio-summary splits a log, are either records that keep every rule
// or lines that are not records; the summary of them is text, JSON, CSV
// and HTML that show nothing unprintable of what was read, and its figures
// do not depend on the order the lines come in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "summary/log_record.h"
#include "summary/summary.h"

namespace {

using namespace sccio::summary;

SummaryOptions options() {
    SummaryOptions o;
    o.by = {Breakdown::Station, Breakdown::Day, Breakdown::Shift, Breakdown::Serial};
    o.runs = true;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader as the summary uses it, which remembers the arrays and
    // tails of lines it has read, and one that reads every line whole: they
    // must agree on every line.
    static RecordReader reader, whole(false);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Summary summary(options()), backwards(options());
    const std::uint32_t file = summary.add_file("fuzz");
    backwards.add_file("fuzz");
    std::uint64_t lines = 0;
    std::vector<LogRecord> records;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        ++lines;
        LogRecord record, read_whole;
        const bool is_record = reader.read(line, record);
        if (is_record != whole.read(line, read_whole) || (is_record && record != read_whole))
            __builtin_trap();
        if (!is_record) {
            summary.not_a_record(file, lines);
            continue;
        }
        // What a record holds is what its rules allow.
        if (record.run_id.size() != 36 || record.start.size() != 24 || record.end.size() != 24 ||
            record.serial.size() > 64 || record.passes_requested < 1 ||
            record.passes_requested > 1'000'000 || record.passes_completed > 1'000'000)
            __builtin_trap();
        for (const RecordedFinding& f : record.findings) {
            for (const unsigned c : f.channels)
                if (c > 7) __builtin_trap();
            for (const unsigned w : f.wires)
                if (w > 7) __builtin_trap();
            if (f.component == Component::Scc && f.channels.empty()) __builtin_trap();
        }
        summary.add(record, file, lines);
        records.push_back(std::move(record));
    }
    for (auto r = records.rbegin(); r != records.rend(); ++r) backwards.add(*r, file, 0);
    const SummaryReport report = *summary.report(), other = *backwards.report();
    // An output as a whole, from its blocks.
    const auto written = [](const auto& write) {
        std::string all;
        write([&](std::string& block) {
            all += block;
            return true;
        });
        return all;
    };
    if (report.board.counts.runs + report.model.counts.runs + report.duplicates > lines)
        __builtin_trap();
    // The same figures whatever the order of the records (a run id read
    // twice with other contents counts as it was read first).
    if (report.duplicates == 0 &&
        (report.board.first_passed != other.board.first_passed ||
         report.board.final_passed != other.board.final_passed ||
         report.model.first_passed != other.model.first_passed ||
         report.model.final_passed != other.model.final_passed ||
         report.board.never_passed.size() != other.board.never_passed.size() ||
         report.model.never_passed.size() != other.model.never_passed.size()))
        __builtin_trap();
    if (report.duplicates != other.duplicates) __builtin_trap();
    // The JSON summary parses; the text has no control character but its
    // newlines; the page none but newlines.
    if (!nlohmann::json::accept(
            written([&](const auto& flush) { return summary_json(report, flush); })))
        __builtin_trap();
    for (const char c : written([&](const auto& flush) { return summary_text(report, flush); }))
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) __builtin_trap();
    for (const char c : written([&](const auto& flush) { return summary_html(report, flush); }))
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n') __builtin_trap();
    summary_csv(report, [](std::string&) { return true; });
    summary_runs_csv(summary, [](std::string&) { return true; });
    return 0;
}
