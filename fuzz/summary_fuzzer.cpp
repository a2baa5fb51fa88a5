// SPDX-License-Identifier: MIT
// libFuzzer target for the reader of station logs: any bytes, split into
// lines as --summary splits a log, are either records that keep every rule
// or lines that are not records; the summary of them is text and JSON that
// show nothing unprintable of what was read.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "log_record.h"
#include "summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sccio::diagnose;
    static RecordReader reader;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Summary summary;
    std::uint64_t lines = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        ++lines;
        LogRecord record;
        if (!reader.read(line, record)) continue;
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
            if (f.component == sccio::diagnose::Component::Scc && f.channels.empty())
                __builtin_trap();
        }
        add_record(summary, record);
    }
    if (summary.board.runs + summary.model.runs > lines) __builtin_trap();
    // The JSON summary parses; the text has no control character but its
    // newlines.
    if (!nlohmann::json::accept(summary_json(summary))) __builtin_trap();
    for (const char c : summary_text(summary))
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) __builtin_trap();
    return 0;
}
