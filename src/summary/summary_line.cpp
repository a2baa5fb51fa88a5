// SPDX-License-Identifier: MIT
#include "summary/summary_line.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_set>

#include "summary/summary.h"

namespace sccio::summary {

using diagnose::Component;
using diagnose::Kind;
using diagnose::RunResult;
namespace {

// Counts runs, boards and failure modes per station, then turns the counts into tables, outliers,
// false fails and cycle times. A run's findings are first packed into integer cells by line_cells;
// add_run counts those cells under the station's number, while add_board looks at one board's runs
// in order to judge its failures. Tallies filled apart are joined by merge, and report reads the
// finished tally without changing it. Station numbers become names only in report, which sorts by
// name so that the output doesn't depend on hash order. The serials are held as views, so their
// text must outlive the tally.
constexpr std::int64_t HOUR_MS = 3'600'000;
constexpr std::uint32_t NO_MODES = 0xffffff;

// Packs a part into one byte: the kind in the top two bits, then three bits each for channel and
// number. Bit 5 of channel 2 gives 1 << 6 | 2 << 3 | 5 = 85. Codes therefore sort by kind, channel
// and number, and a channel or number above 7 would fold onto a lower one.
std::uint8_t part_code(const Part& p) {
    return static_cast<std::uint8_t>(static_cast<unsigned>(p.kind) << 6 | (p.channel & 7) << 3 |
                                     (p.number & 7));
}

// The inverse of part_code: 85 gives kind 1, channel 85 >> 3 & 7 = 2 and number 5.
Part part_of(std::uint8_t code) {
    return {static_cast<PartKind>(code >> 6), (code >> 3) & 7u, code & 7u};
}

// The parts a finding names.
void parts_of(const RecordedFinding& f, std::set<std::uint8_t>& out) {
    // Bits are paired with each channel of the finding, so channel 2 with bit 5 adds both the
    // channel's code 16 and the bit's code 85. Bits without a channel add nothing.
    for (const unsigned c : f.channels) {
        out.insert(part_code({PartKind::Channel, c, 0}));
        for (const unsigned b : f.bits) out.insert(part_code({PartKind::Bit, c, b}));
    }
    for (const unsigned w : f.wires) out.insert(part_code({PartKind::Wire, 0, w}));
}

// Rounds towards minus infinity where C++ division rounds towards zero. A start 1 ms before the
// epoch thus falls in hour -1, not in hour 0 with the hour after it.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

}  // namespace

std::string part_name(const Part& p) {
    switch (p.kind) {
    case PartKind::Channel:
        return "scc" + std::to_string(p.channel);
    case PartKind::Bit:
        return "scc" + std::to_string(p.channel) + ".bit" + std::to_string(p.number);
    case PartKind::Wire:
        return "wire" + std::to_string(p.number);
    }
    return {};
}

// Adds the terms relative to the first one and multiplies that one in through its logarithm, so
// that large n neither overflows the factorials nor underflows the powers. The edge cases come
// first because log(p) and log1p(-p) need p strictly between 0 and 1.
double binomial_tail(std::uint64_t k, std::uint64_t n, double p) {
    if (k == 0) return 1;
    if (k > n) return 0;
    if (p <= 0) return 0;
    if (p >= 1) return 1;
    const double nn = static_cast<double>(n), lp = std::log(p), lq = std::log1p(-p);
    // The log of P(X = i).
    const auto log_term = [&](std::uint64_t i) {
        const double ii = static_cast<double>(i);
        return std::lgamma(nn + 1) - std::lgamma(ii + 1) - std::lgamma(nn - ii + 1) + ii * lp +
               (nn - ii) * lq;
    };
    // Each sum starts at its largest term, at the mean's side, and falls
    // away from it: above the mean the upper tail, below it the lower one.
    double sum = 0, term = 1;
    // The term starts at 1 and each step multiplies it by P(i + 1) / P(i). The loop ends once a
    // term is too small to change a double's sum.
    if (static_cast<double>(k) > nn * p) {
        for (std::uint64_t i = k; i <= n && term > 1e-17 * sum; ++i) {
            sum += term;
            term *= static_cast<double>(n - i) / static_cast<double>(i + 1) * p / (1 - p);
        }
        return std::min(1.0, std::exp(log_term(k) + std::log(sum)));
    }
    // Sums P(X <= k - 1) downwards and takes the complement. The index is unsigned, so the loop
    // must leave at 0 before the decrement; k is at least 1 here.
    for (std::uint64_t i = k - 1;; --i) {
        sum += term;
        if (i == 0) break;
        term *= static_cast<double>(i) / static_cast<double>(n - i + 1) * (1 - p) / p;
        if (term <= 1e-17 * sum) break;
    }
    return std::max(0.0, 1 - std::exp(log_term(k - 1) + std::log(sum)));
}

// The values must already be sorted. For five values and q = 90 the rank is (450 + 99) / 100 = 5,
// the largest; for four and q = 50 it is 2. An empty list gives 0.
std::uint64_t percentile(const std::vector<std::uint32_t>& sorted, unsigned q) {
    if (sorted.empty()) return 0;
    const std::size_t rank = (sorted.size() * q + 99) / 100;  // ceil(q/100 * n), at least 1
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

std::vector<std::uint32_t> line_cells(const std::vector<RecordedFinding>& findings) {
    // A run counts once per mode, and once per mode and part.
    std::set<std::uint32_t> cells;
    std::set<std::uint8_t> named;
    for (const RecordedFinding& f : findings) {
        // The mode's index must fit in eight bits, as report reads it back with 0xff. Index 3
        // gives the cell 3 << 8 = 768, and with part 85 the cell 65536 + 768 + 85 = 66389.
        const auto m = static_cast<std::uint32_t>(mode_index({f.component, f.kind}));
        cells.insert(m << 8);
        named.clear();
        parts_of(f, named);
        for (const std::uint8_t p : named) cells.insert(PART_CELL | m << 8 | p);
    }
    return {cells.begin(), cells.end()};
}

// Grows the list to reach the station, leaving blank entries for numbers not seen yet. Growth
// moves the entries, so a reference from an earlier call must not be used after it.
LineTally::Station& LineTally::at(std::uint32_t station) {
    if (station >= stations_.size()) stations_.resize(station + 1);
    return stations_[station];
}

void LineTally::add_run(std::uint32_t station, RunResult result, std::uint32_t duration_ms,
                        std::int64_t ms, const std::vector<std::uint32_t>& cells) {
    Station& s = at(station);
    ++s.runs;
    // The cells must hold no duplicates, as from line_cells, or one run would count twice. They
    // are counted for incomplete runs too, in step with s.runs, which is the denominator in
    // report.
    for (const std::uint32_t cell : cells) ++cell_runs_[std::uint64_t{station} << 32 | cell];
    if (result == RunResult::Pass || result == RunResult::Fail) s.durations.push_back(duration_ms);
    // A set, so that many runs started in one hour leave a single entry for the station.
    station_hours_.insert(std::uint64_t{station} << 32 |
                          static_cast<std::uint32_t>(floor_div(ms, HOUR_MS)));
}

void LineTally::add_board(const std::vector<BoardRun>& runs, std::string_view serial) {
    const auto complete = [&](std::size_t i) {
        return runs[i].result == RunResult::Pass || runs[i].result == RunResult::Fail;
    };
    // A failed run and the board's next complete run: a false fail when
    // it passed with no repair between.
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        if (runs[i].result != RunResult::Fail) continue;
        // Runs that neither passed nor failed are stepped over. If no complete run follows, the
        // failure can't be judged and is left out of the failures as well.
        std::size_t k = i + 1;
        while (k < runs.size() && !complete(k)) ++k;
        if (k == runs.size()) continue;
        // The failure belongs to the station that failed the board, wherever the retest ran. Fail,
        // Fail, Pass at one station without repair counts two failures and one retest pass: the
        // first failure was confirmed by the second.
        Station& s = at(runs[i].station);
        ++s.failures;
        bool repaired = false;
        // A repair recorded on an incomplete run between the two counts as well, and so does one
        // recorded on the passing run itself.
        for (std::size_t j = i + 1; j <= k; ++j) repaired = repaired || runs[j].repaired;
        if (runs[k].result != RunResult::Pass) continue;
        if (repaired) {
            ++s.repaired;
        } else {
            ++s.retest_passes;
            if (s.retested.empty() || s.retested.back() != serial) s.retested.push_back(serial);
        }
    }
    // The stations it had a complete run at, each once.
    std::vector<std::uint32_t> at_stations;
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (complete(i)) at_stations.push_back(runs[i].station);
    std::sort(at_stations.begin(), at_stations.end());
    at_stations.erase(std::unique(at_stations.begin(), at_stations.end()), at_stations.end());
    // A board counts once per station however often it ran there. Adding these counts in merge is
    // right only because all runs of a board are in one share.
    for (const std::uint32_t station : at_stations) ++at(station).boards;
}

// Adds other to this tally and leaves it empty, so merging it again adds nothing. The two must be
// different objects.
void LineTally::merge(LineTally& other) {
    for (std::uint32_t i = 0; i < other.stations_.size(); ++i) {
        Station &to = at(i), &from = other.stations_[i];
        to.runs += from.runs;
        to.failures += from.failures;
        to.retest_passes += from.retest_passes;
        to.repaired += from.repaired;
        to.boards += from.boards;
        to.retested.insert(to.retested.end(), from.retested.begin(), from.retested.end());
        to.durations.insert(to.durations.end(), from.durations.begin(), from.durations.end());
        from = Station{};
    }
    for (const auto& [key, runs] : other.cell_runs_) cell_runs_[key] += runs;
    // Moves the entries across; an hour both tallies know stays behind and goes with the reset
    // below, so it isn't counted twice.
    station_hours_.merge(other.station_hours_);
    other = LineTally{};
}

LineReport LineTally::report(
    const std::function<const std::string&(std::uint32_t)>& station_name) const {
    LineReport r;
    std::uint64_t all_runs = 0;
    for (const Station& s : stations_) all_runs += s.runs;
    // The cells, in the order of the station's name, then of mode and part.
    const auto cells = [&](bool parts) {
        std::vector<StationCell> out;
        std::vector<std::uint64_t> keys;
        for (const auto& [key, runs] : cell_runs_)
            if (((key & PART_CELL) != 0) == parts) keys.push_back(key);
        const auto station_of = [](std::uint64_t key) {
            return static_cast<std::uint32_t>(key >> 32);
        };
        // The map has no order of its own. The low 16 bits are the mode's index above the part's
        // code, so one comparison sorts by both.
        std::sort(keys.begin(), keys.end(), [&](std::uint64_t a, std::uint64_t b) {
            const std::string &x = station_name(station_of(a)), &y = station_name(station_of(b));
            return x != y ? x < y : (a & 0xffff) < (b & 0xffff);
        });
        for (const std::uint64_t key : keys) {
            StationCell c;
            c.station = station_name(station_of(key));
            const Mode m = mode_at((key >> 8) & 0xff);
            c.component = static_cast<std::uint8_t>(m.component);
            c.kind = static_cast<std::uint8_t>(m.kind);
            c.part_given = parts;
            if (parts) c.part = part_of(static_cast<std::uint8_t>(key & 0xff));
            c.runs = cell_runs_.at(key);
            c.station_runs = stations_[station_of(key)].runs;
            out.push_back(std::move(c));
        }
        return out;
    };
    r.modes = cells(false);
    r.parts = cells(true);

    // The cells far above the line: each tested against the other stations.
    const auto line_totals = [](const std::vector<StationCell>& table) {
        std::map<std::uint32_t, std::uint64_t> totals;  // mode << 8 | part
        for (const StationCell& c : table)
            totals[static_cast<std::uint32_t>(
                       mode_index({static_cast<Component>(c.component), static_cast<Kind>(c.kind)}))
                       << 8 |
                   (c.part_given ? part_code(c.part) : 0)] += c.runs;
        return totals;
    };
    std::vector<Outlier> candidates;
    std::size_t tested = 0;
    for (const auto* table : {&r.modes, &r.parts}) {
        // Each table needs its own totals: channel 0 has part code 0, the same key that a mode
        // without a part gets.
        const auto totals = line_totals(*table);
        for (const StationCell& c : *table) {
            const std::uint64_t line =
                totals.at(static_cast<std::uint32_t>(mode_index(
                              {static_cast<Component>(c.component), static_cast<Kind>(c.kind)}))
                              << 8 |
                          (c.part_given ? part_code(c.part) : 0));
            Outlier o;
            o.cell = c;
            o.line_runs = line;
            o.other_runs = line - c.runs;
            o.others = all_runs - c.station_runs;
            // Counted before the cheap checks below, so that the threshold allows for every cell
            // looked at, not just the candidates.
            ++tested;
            // The added half keeps p0 above zero when no other station showed the cell. With 2 of
            // 299 other runs p0 is 2.5 / 300 = 0.0083, so a station with 100 runs needs at least
            // 1.67 by the factor of two, and then OUTLIER_LEAST asks for 3.
            const double p0 =
                (static_cast<double>(o.other_runs) + 0.5) / (static_cast<double>(o.others) + 1);
            if (c.runs < OUTLIER_LEAST ||
                static_cast<double>(c.runs) < 2 * p0 * static_cast<double>(c.station_runs))
                continue;
            o.p_value = binomial_tail(c.runs, c.station_runs, p0);
            candidates.push_back(std::move(o));
        }
    }
    // With 20 cells tested the limit is 0.001 / 20 = 0.00005. With none tested there are no
    // candidates to compare with it.
    const double alpha = OUTLIER_ALPHA / static_cast<double>(tested);
    // A mode that stands out on a part is named with it, once.
    const auto same_mode = [](const StationCell& a, const StationCell& b) {
        return a.station == b.station && a.component == b.component && a.kind == b.kind;
    };
    for (Outlier& o : candidates) {
        if (o.p_value >= alpha) continue;
        // Searches the candidates rather than r.outliers, because the modes come before the parts
        // and a part's outlier would not be there yet.
        const bool on_a_part =
            !o.cell.part_given &&
            std::any_of(candidates.begin(), candidates.end(), [&](const Outlier& p) {
                return p.cell.part_given && p.p_value < alpha && same_mode(p.cell, o.cell);
            });
        if (!on_a_part) r.outliers.push_back(o);
    }
    // The least likely first.
    std::stable_sort(r.outliers.begin(), r.outliers.end(),
                     [](const Outlier& a, const Outlier& b) { return a.p_value < b.p_value; });

    // False fails and cycle times, by the station's name.
    std::vector<std::uint32_t> order;
    for (std::uint32_t i = 0; i < stations_.size(); ++i)
        if (stations_[i].runs != 0 || stations_[i].failures != 0) order.push_back(i);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return station_name(a) < station_name(b); });
    std::unordered_map<std::uint32_t, std::uint64_t> hours;
    // The entries are distinct hours, so counting them per station gives its hours with at least
    // one start.
    for (const std::uint64_t h : station_hours_) ++hours[static_cast<std::uint32_t>(h >> 32)];
    for (const std::uint32_t i : order) {
        const Station& s = stations_[i];
        if (s.failures != 0) {
            FalseFails& f = r.false_fails.emplace_back();
            f.station = station_name(i);
            f.failures = s.failures;
            f.retest_passes = s.retest_passes;
            f.repaired = s.repaired;
            for (const std::string_view b : s.retested) f.boards.emplace_back(b);
            // Sorted and reduced to one entry per board, so the list doesn't depend on how the
            // runs were shared out.
            std::sort(f.boards.begin(), f.boards.end());
            f.boards.erase(std::unique(f.boards.begin(), f.boards.end()), f.boards.end());
        }
        if (s.runs == 0) continue;
        // A copy, as report is const and percentile needs sorted values.
        std::vector<std::uint32_t> d = s.durations;
        std::sort(d.begin(), d.end());
        CycleTime c;
        c.station = station_name(i);
        // Only complete runs, unlike the station_runs of a cell. The hours below include those
        // with incomplete runs alone: 30 complete runs over 4 hours give 7.5 an hour.
        c.runs = d.size();
        c.median_ms = percentile(d, 50);
        c.p90_ms = percentile(d, 90);
        c.hours = hours[i];
        c.boards = s.boards;
        const auto per_hour = [&](std::uint64_t n) {
            return c.hours == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(c.hours);
        };
        c.per_hour = per_hour(c.runs);
        c.boards_per_hour = per_hour(c.boards);
        r.cycle.push_back(std::move(c));
    }
    return r;
}

}  // namespace sccio::summary
