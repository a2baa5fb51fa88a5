// SPDX-License-Identifier: MIT
// One line of a station's log read back: a record of a run, checked against
// every rule of the record (schema/sccio-diagnose.schema.json: every
// member, required or optional, its type, its enum or pattern, integers in
// range, no member the schema does not name, nesting at most five deep),
// and the facts a summary of the logs needs. A line that breaks a rule is
// not a record. Any bytes may come: the reader is a JSON parser made for
// them (simdjson's on-demand API, which validates UTF-8 and every value it
// is asked for), and keys are compared as JSON readers compare them, after
// their escapes.
//
// A station writes much the same line for every sound board: the same
// checks, components and wiring, the same tail from "passes" to the end.
// The reader remembers such parts of lines that kept every rule, and checks
// a part of a later line that is byte for byte one of them by that
// comparison: the same bytes in the same place keep the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diagnose/finding.h"

namespace sccio::summary {

using diagnose::Component;
using diagnose::Kind;
using diagnose::RecordedBoard;
using diagnose::RecordedSignal;
using diagnose::RunError;
using diagnose::RunResult;

// A longer line is not a record, and is passed over without being kept.
inline constexpr std::size_t MAX_RECORD_LINE = std::size_t{1} << 20;
// A record nests five deep (findings, a finding, the places it points at,
// a place).
inline constexpr int MAX_RECORD_DEPTH = 5;
// Bytes that must be readable after a line given to the reader.
inline constexpr std::size_t RECORD_PADDING = 64;

// A date of the (proleptic Gregorian) calendar, in the years of four
// digits that a record's time holds: 0001 to 9999.
constexpr bool calendar_date(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= DAYS[month - 1] + (month == 2 && leap);
}

// A run id (a random UUID) as a number: its 32 hex digits, in order.
struct RunId {
    std::uint64_t high = 0, low = 0;
    friend auto operator<=>(const RunId&, const RunId&) = default;
};

struct RecordedFinding {
    Component component = Component::Board;
    Kind kind = Kind::WrongBits;
    std::vector<unsigned> channels;   // SCC channels at fault
    std::vector<unsigned> bits;       // data bits of a channel
    std::vector<unsigned> wires;      // loopback wires
    std::vector<std::string> places;  // where on the board: "U3", or "U3:12" (a part's pin)
    friend bool operator==(const RecordedFinding&, const RecordedFinding&) = default;
};

struct LogRecord {
    std::string run_id;
    RunId id;                   // run_id as a number
    std::string start, end;     // RFC 3339, UTC, to the millisecond
    std::int64_t start_ms = 0;  // start, in milliseconds since 1970 (UTC)
    std::int64_t end_ms = 0;    // end, likewise
    std::string station;
    std::string serial;     // empty: none was given
    bool repaired = false;  // the board was repaired since its last run
    RecordedBoard board = RecordedBoard::Board;
    RunResult result = RunResult::Pass;
    bool quick = false;
    bool interrupted = false;
    RecordedSignal signal = RecordedSignal::None;
    RunError error = RunError::None;
    std::uint64_t duration_ms = 0;
    std::uint32_t passes_requested = 0, passes_completed = 0;
    std::uint64_t faults = 0;
    std::vector<RecordedFinding> findings;
    // The writer found a torn remnant at the end of the log and cut it off
    // before it appended this record.
    bool log_repaired = false;
    std::uint64_t cut_bytes = 0;
    friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

// Reads lines one at a time, reusing its memory from line to line.
class RecordReader {
public:
    // remember: arrays and tails of lines already read are checked by
    // comparing their bytes (false: every line read whole, for comparison).
    explicit RecordReader(bool remember = true);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // The line at text (size bytes, no newline; readable, though not read,
    // for RECORD_PADDING bytes more) as a record; false when it is not one.
    bool read(const char* text, std::size_t size, LogRecord& record);
    // The same for a line anywhere (copied with its padding).
    bool read(std::string_view line, LogRecord& record);

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

}  // namespace sccio::summary
