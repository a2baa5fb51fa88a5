// SPDX-License-Identifier: MIT
// A summary of the records in station logs: runs, boards, yield, and what
// fails most. The logs are read line by line, of any size, in bounded
// memory; a line that is not one of our records is counted and named,
// never fatal.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "log_record.h"

namespace sccio::diagnose {

struct SummarySection {
    std::uint64_t runs = 0;
    std::uint64_t interrupted = 0;
    std::uint64_t errors = 0;
    // Each board (serial): the results of its first and last complete runs.
    struct BoardRuns {
        RunResult first = RunResult::Error, last = RunResult::Error;
        bool judged = false;  // a complete run was seen
    };
    std::map<std::string, BoardRuns> boards;
    std::map<std::pair<Component, Kind>, std::uint64_t> failures;
    std::map<unsigned, std::uint64_t> channels;
    std::map<unsigned, std::uint64_t> wires;
};

struct NotARecord {
    std::string file;
    std::uint64_t line;
};

struct Summary {
    SummarySection board;  // the real board's runs
    SummarySection model;  // the board model's, kept apart
    std::uint64_t not_records = 0;
    std::vector<NotARecord> not_record_lines;  // the first of them
    // Records appended after their writer cut a torn remnant off the log.
    std::uint64_t log_repairs = 0;
    std::uint64_t cut_bytes = 0;
    // Files that could not be read: the name, and the errno.
    std::vector<std::pair<std::string, int>> unreadable;
};

// Counts one record.
void add_record(Summary& summary, const LogRecord& record);

// Adds one line of a log; false when it is not one of our records.
bool add_record_line(Summary& summary, RecordReader& reader, std::string_view line);

// Reads every log ("-": standard input) until stop() says so; false when
// it stopped.
bool summarise_logs(Summary& summary, const std::vector<const char*>& files, bool (*stop)());

// The summary as text (in the language and the character set of the
// messages) or as JSON.
std::string summary_text(const Summary& summary);
std::string summary_json(const Summary& summary);

// --summary: prints it; 0, 4 when a log could not be read or the summary
// not written, or 128 + the signal that ended it early.
int summarise(const std::vector<const char*>& files, bool json, bool (*stop)(),
              int (*stopped_by)());

}  // namespace sccio::diagnose
