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

constexpr std::int64_t HOUR_MS = 3'600'000;
constexpr std::uint32_t NO_MODES = 0xffffff;

std::uint8_t part_code(const Part& p) {
    return static_cast<std::uint8_t>(static_cast<unsigned>(p.kind) << 6 | (p.channel & 7) << 3 |
                                     (p.number & 7));
}

Part part_of(std::uint8_t code) {
    return {static_cast<PartKind>(code >> 6), (code >> 3) & 7u, code & 7u};
}

// The parts a finding names.
void parts_of(const RecordedFinding& f, std::set<std::uint8_t>& out) {
    for (const unsigned c : f.channels) {
        out.insert(part_code({PartKind::Channel, c, 0}));
        for (const unsigned b : f.bits) out.insert(part_code({PartKind::Bit, c, b}));
    }
    for (const unsigned w : f.wires) out.insert(part_code({PartKind::Wire, 0, w}));
}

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
    if (static_cast<double>(k) > nn * p) {
        for (std::uint64_t i = k; i <= n && term > 1e-17 * sum; ++i) {
            sum += term;
            term *= static_cast<double>(n - i) / static_cast<double>(i + 1) * p / (1 - p);
        }
        return std::min(1.0, std::exp(log_term(k) + std::log(sum)));
    }
    for (std::uint64_t i = k - 1;; --i) {
        sum += term;
        if (i == 0) break;
        term *= static_cast<double>(i) / static_cast<double>(n - i + 1) * (1 - p) / p;
        if (term <= 1e-17 * sum) break;
    }
    return std::max(0.0, 1 - std::exp(log_term(k - 1) + std::log(sum)));
}

std::uint64_t percentile(const std::vector<std::uint32_t>& sorted, unsigned q) {
    if (sorted.empty()) return 0;
    const std::size_t rank = (sorted.size() * q + 99) / 100;  // ceil(q/100 * n), at least 1
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

std::vector<std::size_t> LineTally::modes_of(const LineRun& run) const {
    std::vector<std::size_t> out;
    if (run.modes == NO_MODES) return out;
    const auto& bits = modes_[run.modes];
    for (std::size_t m = 0; m < MODE_COUNT; ++m)
        if ((bits[m / 64] >> (m % 64) & 1) != 0) out.push_back(m);
    return out;
}

void LineTally::add(const LineRun& given, const std::vector<RecordedFinding>& findings) {
    LineRun& run = runs_.emplace_back(given);
    ++station_runs_[run.station];
    // A run counts once per mode, and once per mode and part.
    std::set<std::size_t> modes;
    std::set<std::pair<std::size_t, std::uint8_t>> parts;
    std::set<std::uint8_t> named;
    for (const RecordedFinding& f : findings) {
        const std::size_t m = mode_index({f.component, f.kind});
        modes.insert(m);
        named.clear();
        parts_of(f, named);
        for (const std::uint8_t p : named) parts.emplace(m, p);
    }
    const std::uint64_t station = std::uint64_t{run.station} << 16;
    if (!modes.empty()) {
        std::array<std::uint64_t, 2> bits{};
        for (const std::size_t m : modes) bits[m / 64] |= std::uint64_t{1} << (m % 64);
        std::vector<std::uint32_t>& same_hash =
            mode_sets_[bits[0] * 0x9e3779b97f4a7c15ULL ^ bits[1]];
        for (const std::uint32_t i : same_hash)
            if (modes_[i] == bits) run.modes = i & NO_MODES;
        if (run.modes == NO_MODES && modes_.size() < NO_MODES) {
            run.modes = static_cast<std::uint32_t>(modes_.size()) & NO_MODES;
            same_hash.push_back(static_cast<std::uint32_t>(modes_.size()));
            modes_.push_back(bits);
        }
    }
    for (const std::size_t m : modes) ++mode_runs_[station | m << 8];
    for (const auto& [m, p] : parts) ++part_runs_[station | m << 8 | p];
}

void LineTally::release() {
    std::deque<LineRun>().swap(runs_);
    std::deque<std::array<std::uint64_t, 2>>().swap(modes_);
    mode_sets_.clear();
}

std::vector<std::uint32_t> LineTally::board_order(const LineNames& names) const {
    std::vector<std::uint32_t> order;
    for (std::size_t i = 0; i < runs_.size(); ++i)
        if (runs_[i].board != UINT32_MAX) order.push_back(static_cast<std::uint32_t>(i));
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const LineRun &x = runs_[a], &y = runs_[b];
        if (x.board != y.board) return x.board < y.board;
        if (x.ms != y.ms) return x.ms < y.ms;
        return names.run_before(x.run, y.run);
    });
    return order;
}

LineReport LineTally::report(const LineNames& names) const {
    LineReport r;
    std::uint64_t all_runs = 0;
    for (const auto& [station, runs] : station_runs_) all_runs += runs;
    // The cells, in the order of the station's name, then of mode and part.
    const auto cells = [&](const std::unordered_map<std::uint64_t, std::uint64_t>& counts,
                           bool parts) {
        std::vector<StationCell> out;
        std::vector<std::uint64_t> keys;
        for (const auto& [key, runs] : counts) keys.push_back(key);
        const auto station_of = [](std::uint64_t key) {
            return static_cast<std::uint32_t>(key >> 16);
        };
        std::sort(keys.begin(), keys.end(), [&](std::uint64_t a, std::uint64_t b) {
            const std::string &x = names.station(station_of(a)), &y = names.station(station_of(b));
            return x != y ? x < y : (a & 0xffff) < (b & 0xffff);
        });
        for (const std::uint64_t key : keys) {
            StationCell c;
            c.station = names.station(station_of(key));
            const Mode m = mode_at((key >> 8) & 0xff);
            c.component = static_cast<std::uint8_t>(m.component);
            c.kind = static_cast<std::uint8_t>(m.kind);
            c.part_given = parts;
            if (parts) c.part = part_of(static_cast<std::uint8_t>(key & 0xff));
            c.runs = counts.at(key);
            c.station_runs = station_runs_.at(station_of(key));
            out.push_back(std::move(c));
        }
        return out;
    };
    r.modes = cells(mode_runs_, false);
    r.parts = cells(part_runs_, true);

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
            ++tested;
            const double p0 =
                (static_cast<double>(o.other_runs) + 0.5) / (static_cast<double>(o.others) + 1);
            if (c.runs < OUTLIER_LEAST ||
                static_cast<double>(c.runs) < 2 * p0 * static_cast<double>(c.station_runs))
                continue;
            o.p_value = binomial_tail(c.runs, c.station_runs, p0);
            candidates.push_back(std::move(o));
        }
    }
    const double alpha = OUTLIER_ALPHA / static_cast<double>(tested);
    // A mode that stands out on a part is named with it, once.
    const auto same_mode = [](const StationCell& a, const StationCell& b) {
        return a.station == b.station && a.component == b.component && a.kind == b.kind;
    };
    for (Outlier& o : candidates) {
        if (o.p_value >= alpha) continue;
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

    // False fails and cycle times, from each board's runs in order.
    std::map<std::string_view, FalseFails> false_fails;
    const std::vector<std::uint32_t> order = board_order(names);
    std::unordered_map<std::uint32_t, std::set<std::string_view>> retested;
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        const LineRun &a = runs_[order[i]], &b = runs_[order[i + 1]];
        if (a.board != b.board || a.result != RunResult::Fail) continue;
        // The next complete run of the board.
        std::size_t k = i + 1;
        while (k < order.size() && runs_[order[k]].board == a.board &&
               runs_[order[k]].result != RunResult::Pass &&
               runs_[order[k]].result != RunResult::Fail)
            ++k;
        if (k == order.size() || runs_[order[k]].board != a.board) continue;
        const LineRun& next = runs_[order[k]];
        FalseFails& f = false_fails[names.station(a.station)];
        ++f.failures;
        bool repaired = false;
        for (std::size_t j = i + 1; j <= k; ++j) repaired = repaired || runs_[order[j]].repaired;
        if (next.result == RunResult::Pass) {
            if (repaired) {
                ++f.repaired;
            } else {
                ++f.retest_passes;
                retested[a.station].insert(names.serial(a.board));
            }
        }
    }
    for (auto& [station, f] : false_fails) {
        f.station = std::string(station);
        r.false_fails.push_back(std::move(f));
    }
    for (auto& [station, boards] : retested) {
        const std::string& name = names.station(station);
        for (FalseFails& f : r.false_fails)
            if (f.station == name)
                for (const std::string_view b : boards) f.boards.emplace_back(b);
    }

    // The cycle time of the complete runs; the hours a station ran, of all.
    std::map<std::string_view, std::vector<std::uint32_t>> durations;
    std::map<std::string_view, std::uint32_t> station_numbers;
    std::unordered_set<std::uint64_t> station_hours;  // station << 32 | UTC hour
    std::vector<std::uint64_t> station_boards;        // station << 32 | board, complete runs
    for (const LineRun& run : runs_) {
        const std::string& name = names.station(run.station);
        std::vector<std::uint32_t>& d = durations[name];  // every station has its row
        if (run.result == RunResult::Pass || run.result == RunResult::Fail) {
            d.push_back(run.duration_ms);
            if (run.board != UINT32_MAX)
                station_boards.push_back(std::uint64_t{run.station} << 32 | run.board);
        }
        station_numbers[name] = run.station;
        station_hours.insert(std::uint64_t{run.station} << 32 |
                             static_cast<std::uint32_t>(floor_div(run.ms, HOUR_MS)));
    }
    std::unordered_map<std::uint32_t, std::uint64_t> hours, boards;
    for (const std::uint64_t h : station_hours) ++hours[static_cast<std::uint32_t>(h >> 32)];
    std::sort(station_boards.begin(), station_boards.end());
    for (std::size_t i = 0; i < station_boards.size(); ++i)
        if (i == 0 || station_boards[i] != station_boards[i - 1])
            ++boards[static_cast<std::uint32_t>(station_boards[i] >> 32)];
    for (auto& [station, d] : durations) {
        std::sort(d.begin(), d.end());
        CycleTime c;
        c.station = std::string(station);
        c.runs = d.size();
        c.median_ms = percentile(d, 50);
        c.p90_ms = percentile(d, 90);
        c.hours = hours[station_numbers[station]];
        c.boards = boards[station_numbers[station]];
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
