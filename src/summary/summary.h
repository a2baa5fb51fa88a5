// SPDX-License-Identifier: MIT
// A summary of the records in station logs: runs, boards, yield, what
// fails most, and the breakdowns a line's test engineer asks for. The logs
// are read line by line, of any size, in memory that grows with the boards
// and the run ids, never with the records' size; a line that is not one of
// our records is counted and named, never fatal.
//
// The figures do not depend on the order of the files: each board's runs
// are taken in the order of their start (then of their run id), whichever
// file holds them, and a run id read twice (the same log given twice, a
// copied file) is counted once and said. Copies of a run id that say
// different things of it are a conflict, said as one, and the run counted
// as the copy that ranks first: the worst result (fail, error,
// interrupted, pass), then the lesser hash of what it says.
//
// Every figure has one definition (the manual's "FIGURES"): a window
// selects the runs started in it for the run counts and the boards whose
// first complete run, in all the logs given, started in it for the yields
// and the retests; a board's first pass is its first complete run ever,
// whatever the window. The failure tables count runs (a run once per
// failure mode, channel or wire) and boards.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "summary/log_record.h"
#include "summary/rows.h"
#include "summary/summary_line.h"

namespace sccio::summary {

using diagnose::Component;
using diagnose::COMPONENT_NAMES;
using diagnose::Kind;
using diagnose::KIND_NAMES;
using diagnose::RecordedBoard;
using diagnose::RecordedSignal;
using diagnose::RunError;
using diagnose::RunResult;

// DayShift: each shift of each day, a night shift on the day it began.
#define SCCIO_BREAKDOWNS(X) \
    X(Station, "station")   \
    X(Day, "day") X(Shift, "shift") X(Serial, "serial") X(DayShift, "day_shift")
enum class Breakdown : std::uint8_t { SCCIO_BREAKDOWNS(SCCIO_VOCABULARY_ENUMERATOR) };
inline constexpr std::array BREAKDOWN_NAMES = {SCCIO_BREAKDOWNS(SCCIO_VOCABULARY_NAME)};

enum class SummaryFormat : std::uint8_t { Text, Json, Csv };

struct SummaryOptions {
    SummaryFormat format = SummaryFormat::Text;
    bool runs = false;           // --csv --runs: one row per run instead of the tables
    const char* html = nullptr;  // --html FILE: the report to look at, as well
    std::vector<Breakdown> by;   // --by, each once, in the order asked
    std::vector<int> shifts = {6 * 60, 14 * 60, 22 * 60};  // local minutes after midnight, rising
    std::optional<std::int64_t> since_ms, until_ms;        // UTC: runs started in [since, until)
    std::vector<std::string> serials;   // --serial: the boards whose timeline is asked for
    const char* serial_file = nullptr;  // --serial-file: more of them, one a line
    std::optional<bool> trend_hourly;   // --trend hour|day; none: by the span of the runs
    std::optional<double> target;       // --target: the first-pass yield aimed at, in percent
    char separator = ',';               // --csv-separator
};

// A failure mode: a component and a kind.
struct Mode {
    Component component = Component::Board;
    Kind kind = Kind::WrongBits;
    friend auto operator<=>(const Mode&, const Mode&) = default;
};
inline constexpr std::size_t MODE_COUNT = COMPONENT_NAMES.size() * KIND_NAMES.size();
constexpr std::size_t mode_index(Mode m) {
    return static_cast<std::size_t>(m.component) * KIND_NAMES.size() +
           static_cast<std::size_t>(m.kind);
}
constexpr Mode mode_at(std::size_t i) {
    return {static_cast<Component>(i / KIND_NAMES.size()),
            static_cast<Kind>(i % KIND_NAMES.size())};
}
using ModeSet = std::bitset<MODE_COUNT>;

struct RunCounts {
    std::uint64_t runs = 0, passed = 0, failed = 0, interrupted = 0, errors = 0;
    void add(RunResult r) {
        ++runs;
        passed += r == RunResult::Pass;
        failed += r == RunResult::Fail;
        interrupted += r == RunResult::Incomplete;
        errors += r == RunResult::Error;
    }
};

// One row of a breakdown: the runs in it, and the boards whose first
// complete run is in it (a cohort): how many passed that first run, and
// how many passed their last.
struct GroupRow {
    std::string key;  // a station, a local day "2026-12-23", a shift "06:00", a serial
    RunCounts counts;
    std::uint64_t boards = 0, first_passed = 0, final_passed = 0;
};

struct FailureRow {
    Mode mode;
    std::uint64_t runs = 0;    // runs that showed this mode
    std::uint64_t boards = 0;  // boards that showed it at least once
};

struct NeverPassed {
    std::string serial;
    std::uint64_t runs = 0;
    // Its last failing run.
    std::int64_t last_ms = 0;
    std::string run_id, station;
    std::vector<Mode> modes;
};

// The first-pass yield of one station over time.
struct YieldPoint {
    std::int64_t bucket = 0;  // local hours or days since 1970
    std::uint64_t boards = 0, passed = 0;
};
struct YieldSeries {
    std::string station;
    std::vector<YieldPoint> points;  // in time order, only where boards were first tested
};

struct SectionReport {
    RunCounts counts;
    std::uint64_t boards = 0;  // boards with a serial
    std::uint64_t judged = 0;  // of them, with a complete run
    std::uint64_t first_passed = 0, final_passed = 0;
    std::uint64_t without_serial = 0;                              // runs
    std::int64_t first_ms = 0, last_ms = 0;                        // the runs' starts
    std::vector<FailureRow> failures;                              // most runs first
    std::array<std::uint64_t, 8> channels{}, wires{};              // runs that named each
    std::vector<std::pair<std::uint64_t, std::uint64_t>> retests;  // retests, boards; rising
    Rows<NeverPassed> never_passed;                                // latest failure first
    std::vector<std::pair<Breakdown, Rows<GroupRow>>> breakdowns;
    bool hourly = false;  // the yield series in hours (a short span, or --trend hour), else in days
    std::vector<YieldSeries> yield_over_time;
    LineReport line;                  // by station: modes, parts, false fails, cycle times
    std::vector<Timeline> timelines;  // --serial's boards, in the order asked
    // The boards that never passed, latest failure first, the first of them.
    std::vector<Timeline> never_passed_timelines;
};

// The timelines of never-passed boards kept for the page.
inline constexpr std::size_t NEVER_PASSED_TIMELINES = 50;

struct FileLine {
    std::string file;
    std::uint64_t line = 0;
};

struct Duplicate {
    std::string run_id;
    FileLine where;          // the copy passed over
    std::string first_file;  // where the run was read first
    bool conflict = false;   // the copies say different things of the run
};

struct SummaryReport {
    SummaryOptions options;
    SectionReport board;  // the real board's runs
    SectionReport model;  // the board model's, kept apart
    std::uint64_t not_records = 0;
    std::vector<FileLine> not_record_lines;  // the first of them
    // Records appended after their writer cut a torn remnant off the log.
    std::uint64_t log_repairs = 0;
    std::uint64_t cut_bytes = 0;
    std::uint64_t duplicates = 0;           // copies read again, the conflicts among them
    std::uint64_t conflicts = 0;            // copies that differ from the run's first copy
    std::vector<Duplicate> duplicate_runs;  // the first of them
    // Files that could not be read: the name, and the errno.
    std::vector<std::pair<std::string, int>> unreadable;
};

// One run for --csv --runs.
struct RunView {
    std::int64_t start_ms = 0;
    const RunId* id = nullptr;
    std::string_view station, serial;  // serial empty: none
    RecordedBoard board = RecordedBoard::Board;
    RunResult result = RunResult::Pass;
    int status = 0;  // the program's exit status for the run
    std::uint64_t faults = 0;
    ModeSet modes;
    std::int64_t end_ms = 0;
    std::uint64_t duration_ms = 0;
    std::uint32_t attempt = 0;  // 1: the board's first run; 0: no serial
    bool repaired = false;
    // Where the findings point, each a list with spaces: "2 5", "2.5"
    // (a channel's bit), "5", "U3:4 J1".
    std::string_view channels, bits, wires, places;
};

// A run id as its record writes it, "8-4-4-4-12" hex digits: 36 characters
// at out, made without a format call (a million of them it may be).
void run_id_chars(const RunId& id, char* out);

// The exit status a run ended with, from its record.
int run_status(RunResult result, RecordedSignal signal, RunError error);

// The summary as it is read: records go in one by one, in any order.
class Summary {
public:
    explicit Summary(SummaryOptions options = {});
    ~Summary();
    Summary(const Summary&) = delete;
    Summary& operator=(const Summary&) = delete;

    const SummaryOptions& options() const;
    // A log, by name; its number for the calls below. The calls for
    // different files may come from different threads at once, once every
    // file is added.
    std::uint32_t add_file(std::string name);
    // Keeps one record of file's line (counted once per run id).
    void add(const LogRecord& record, std::uint32_t file, std::uint64_t line);
    void not_a_record(std::uint32_t file, std::uint64_t line);
    void unreadable(std::uint32_t file, int error);

    // The figures, counted by a worker per processor; nothing (nullopt)
    // once stop() says so. The rows by serial and the boards that never
    // passed are made, when asked for, from what the summary keeps: the
    // report is used while the summary lives.
    std::optional<SummaryReport> report(bool (*stop)() = nullptr) const;
    // With options().runs: every run counted in the window, in the order of
    // start and run id, in parts made at once: row(slot, run) for each run
    // of a part, in order, by a worker that has the slot (below
    // run_slots()) while it makes the part; then done(slot) for the parts
    // made, in order, one at a time. False when done does, or stop() says so.
    bool each_run(const std::function<void(std::size_t, const RunView&)>& row,
                  const std::function<bool(std::size_t)>& done, bool (*stop)() = nullptr) const;
    std::size_t run_slots() const;

    struct State;  // what is counted, as it is read

private:
    std::unique_ptr<State> state_;
};

// Reads every log ("-": standard input) until stop() says so, a worker
// per log, as many at once as there are processors; false when it
// stopped. A worker waiting for a log is woken with the signal
// stopped_by() names (none: 0).
bool summarise_logs(Summary& summary, const std::vector<const char*>& files, bool (*stop)(),
                    int (*stopped_by)() = nullptr);

// The summary as text (in the language and the character set of the
// messages), as JSON, as CSV (RFC 4180), as one self-contained HTML page
// (UTF-8, in the language of the messages), each in blocks handed to flush
// as it is made (false: not delivered): none is ever whole in memory.
bool summary_text(const SummaryReport& report, const std::function<bool(std::string&)>& flush);
bool summary_json(const SummaryReport& report, const std::function<bool(std::string&)>& flush);
bool summary_csv(const SummaryReport& report, const std::function<bool(std::string&)>& flush);
bool summary_html(const SummaryReport& report, const std::function<bool(std::string&)>& flush);
// The runs, in blocks handed to flush (false: not delivered).
bool summary_runs_csv(const Summary& summary, const std::function<bool(std::string&)>& flush);
// The page's mark, in its head: a file without it is not one of our pages.
inline constexpr std::string_view PAGE_GENERATOR =
    "<meta name=\"generator\" content=\"sccio summary\">";

// Local time, as the summary groups runs: the offset from UTC at an
// instant, and the day and minute of the day there.
struct LocalTime {
    std::int64_t day = 0;  // days since 1970-01-01, local
    int minute = 0;        // minutes after local midnight
    std::int64_t local_ms = 0;
};
LocalTime local_time(std::int64_t utc_ms);
// "2026-12-23" for a day since 1970; "2026-12-23T15:16:23.085Z" for UTC ms.
std::string day_text(std::int64_t day);
std::string utc_ms_text(std::int64_t ms);
// A bucket of the yield over time: "2026-12-23", or "2026-12-23 14:00".
std::string bucket_text(bool hourly, std::int64_t bucket);
// "14:00" for 840 minutes.
std::string minute_text(int minute);
// The shift (an index into shifts) that a local minute of the day falls in.
std::size_t shift_of(const std::vector<int>& shifts, int minute);
// The local day that shift began on: the day before, for the minutes of a
// night shift after midnight.
std::int64_t shift_day(const std::vector<int>& shifts, const LocalTime& local);

// The summary of the logs: prints it (and writes the HTML file); 0, 4
// when a log could not be read or the summary not written, or 128 + the
// signal that ended it early.
int summarise(const std::vector<const char*>& files, const SummaryOptions& options, bool (*stop)(),
              int (*stopped_by)());

}  // namespace sccio::summary
