// SPDX-License-Identifier: MIT
// A summary of the records in station logs: runs, boards, yield, and what
// fails most. The logs are read line by line, of any size; a line that is
// not one of our records is counted and named, never fatal.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sccio::diagnose {

struct SummarySection {
    std::uint64_t runs = 0;
    std::uint64_t interrupted = 0;
    std::uint64_t errors = 0;
    // Each board (serial): the results of its first and last complete runs.
    struct BoardRuns {
        std::string first, last;
    };
    std::map<std::string, BoardRuns> boards;
    std::map<std::pair<std::string, std::string>, std::uint64_t> failures;  // (component, kind)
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
    std::vector<std::string> unreadable;       // files that could not be read, with why
};

// Adds one line of a log; false when it is not one of our records.
bool add_record_line(Summary& summary, const std::string& line);

// Reads every log; the summary so far.
Summary summarise_logs(const std::vector<const char*>& files);

// The summary as text (in the language of the messages) or as JSON.
std::string summary_text(const Summary& summary);
std::string summary_json(const Summary& summary);

// --summary: prints it; 0, or 4 when a log could not be read.
int summarise(const std::vector<const char*>& files, bool json);

}  // namespace sccio::diagnose
