// SPDX-License-Identifier: MIT
// What the line asks of its logs beyond the yield: which station shows
// which failure mode and on which part (wire, bit, channel) far more often
// than the rest of the line; the boards that failed at a station and
// passed their next run with no repair recorded (false fails); how long a
// run takes at each station; and one board's runs, in order.
//
// A station stands out in a cell (a mode, or a mode on one part) when its
// runs show the cell far more often than the other stations' runs do: k of
// its n runs against k0 of the others' n0, the one-sided binomial test
// P(X >= k) for X ~ B(n, p0), p0 = (k0 + 0.5) / (n0 + 1), below
// OUTLIER_ALPHA divided by the cells tested (Bonferroni), with k at least
// OUTLIER_LEAST and k / n at least twice p0.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "summary/log_record.h"

namespace sccio::summary {

using diagnose::RunResult;

inline constexpr double OUTLIER_ALPHA = 0.001;
inline constexpr std::uint64_t OUTLIER_LEAST = 3;

// A part of a component a finding names: an SCC channel, a data bit of
// one, a loopback wire.
enum class PartKind : std::uint8_t { Channel, Bit, Wire };
inline constexpr std::array<std::string_view, 3> PART_KIND_NAMES = {"channel", "bit", "wire"};
struct Part {
    PartKind kind = PartKind::Channel;
    unsigned channel = 0;  // Channel, Bit
    unsigned number = 0;   // Bit: the bit; Wire: the wire
    friend auto operator<=>(const Part&, const Part&) = default;
};
// "scc2", "scc2.bit5", "wire5": the same in every language.
std::string part_name(const Part& part);

// Runs of a station that showed a mode (on a part, when part_given).
struct StationCell {
    std::string station;
    std::uint8_t component = 0, kind = 0;
    bool part_given = false;
    Part part;
    std::uint64_t runs = 0;          // its runs that showed it
    std::uint64_t station_runs = 0;  // all its runs
};

struct Outlier {
    StationCell cell;
    std::uint64_t line_runs = 0;   // runs of every station that showed it
    std::uint64_t other_runs = 0;  // runs of the other stations that showed it ...
    std::uint64_t others = 0;      // ... in so many
    double p_value = 1;
};

struct FalseFails {
    std::string station;
    std::uint64_t failures = 0;       // its failed runs of a board that ran again
    std::uint64_t retest_passes = 0;  // of them, the next run passed with no repair
    std::uint64_t repaired = 0;       // of them, the next run passed after a repair
    std::vector<std::string> boards;  // the boards of its retest passes
};

struct CycleTime {
    std::string station;
    std::uint64_t runs = 0;
    std::uint64_t median_ms = 0, p90_ms = 0;  // of duration_ms (nearest rank)
    std::uint64_t hours = 0;                  // clock hours in which it started a run
    double per_hour = 0;                      // runs / hours
    std::uint64_t boards = 0;                 // boards with a complete run at it
    double boards_per_hour = 0;               // boards / hours
};

struct TimelineRun {
    std::int64_t start_ms = 0;
    std::string end;  // as recorded
    std::string station, run_id;
    RunResult result = RunResult::Pass;
    std::uint64_t duration_ms = 0;
    std::uint32_t attempt = 0;  // 1: the board's first run in the logs
    bool repaired = false;
    std::vector<RecordedFinding> findings;
};
struct Timeline {
    std::string serial;
    bool model = false;
    std::vector<TimelineRun> runs;  // in the order of start and run id
};

struct LineReport {
    std::vector<StationCell> modes;  // by station, then mode
    std::vector<StationCell> parts;  // by station, then mode, then part
    std::vector<Outlier> outliers;   // the least likely first
    std::vector<FalseFails> false_fails;
    std::vector<CycleTime> cycle;
};

// A run of a board as the false fails see it.
struct BoardRun {
    std::uint32_t station = 0;
    RunResult result = RunResult::Pass;
    bool repaired = false;
};

// The cells a run's findings name, each once: a mode (mode << 8), a mode
// on a part (mode << 8 | part code, with PART_CELL).
inline constexpr std::uint32_t PART_CELL = 1u << 16;

// Counts one section's runs in the window (the board's or the model's) for
// the line's tables. Each worker counts a share of the runs, every run of
// a board in the same share, and the shares are merged.
class LineTally {
public:
    // A run: its station, result, duration and start, and its cells.
    void add_run(std::uint32_t station, RunResult result, std::uint32_t duration_ms,
                 std::int64_t ms, const std::vector<std::uint32_t>& cells);
    // One board's runs, in the order of start and run id.
    void add_board(const std::vector<BoardRun>& runs, std::string_view serial);
    void merge(LineTally& other);
    // The tables; station names a station's number.
    LineReport report(const std::function<const std::string&(std::uint32_t)>& station) const;

private:
    struct Station {
        std::uint64_t runs = 0;  // 0: none in the window
        std::uint64_t failures = 0, retest_passes = 0, repaired = 0;
        std::vector<std::string_view> retested;  // boards, in no order
        std::vector<std::uint32_t> durations;    // of its complete runs
        std::uint64_t boards = 0;                // with a complete run at it
    };
    Station& at(std::uint32_t station);
    std::vector<Station> stations_;
    // Runs of a station with a cell: station << 32 | cell.
    std::unordered_map<std::uint64_t, std::uint64_t> cell_runs_;
    // The UTC hours a station started a run in: station << 32 | hour.
    std::unordered_set<std::uint64_t> station_hours_;
};

// The cells of a run's findings, each once, rising.
std::vector<std::uint32_t> line_cells(const std::vector<RecordedFinding>& findings);

// P(X >= k) for X ~ B(n, p).
double binomial_tail(std::uint64_t k, std::uint64_t n, double p);

// The nearest-rank percentile q (1 to 100) of sorted values.
std::uint64_t percentile(const std::vector<std::uint32_t>& sorted, unsigned q);

}  // namespace sccio::summary
