// SPDX-License-Identifier: MIT
// The summary counted as records are read, its figures, and its reading of logs.
#include "summary/summary.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/write_all.h"
#include "station/exit_status.h"
#include "station/record.h"
#include "station/wording.h"
#include "summary/summary_words.h"

namespace sccio::diagnose {
namespace {

constexpr std::size_t NAMED_LINES = 20;
constexpr std::uint32_t NONE = UINT32_MAX;
constexpr std::int64_t HOUR_MS = 3'600'000, DAY_MS = 24 * HOUR_MS;

bool complete(RunResult result) {
    return result == RunResult::Pass || result == RunResult::Fail;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Storage that grows by blocks: nothing is moved, and no block is copied
// as it grows (a vector's doubling would hold both).
template <typename T>
class Blocks {
public:
    static constexpr std::size_t BLOCK = 1 << 14;
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return blocks_[i / BLOCK][i % BLOCK]; }
    const T& operator[](std::size_t i) const { return blocks_[i / BLOCK][i % BLOCK]; }
    T& push_back(const T& value) {
        if (size_ % BLOCK == 0) blocks_.push_back(std::make_unique<T[]>(BLOCK));
        T& slot = (*this)[size_++];
        slot = value;
        return slot;
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// An open-addressing index of numbered entries: each slot holds an
// entry's number (or NONE) and its hash, at most half of them used.
class Index {
public:
    // The entry that same(n) finds for hash, or NONE; where to add one.
    template <typename Same>
    std::uint32_t find(std::uint64_t hash, Same same, std::size_t& where) const {
        if (slots_.empty()) {
            where = SIZE_MAX;
            return NONE;
        }
        const std::size_t mask = slots_.size() - 1;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.entry == NONE) {
                where = i;
                return NONE;
            }
            if (s.tag == tag && same(s.entry)) return s.entry;
        }
    }
    // Adds entry at where (from find), growing when half full; hash_of(n)
    // gives an entry's hash again.
    template <typename HashOf>
    void add(std::uint64_t hash, std::uint32_t entry, std::size_t where, HashOf hash_of) {
        if ((used_ + 1) * 2 > slots_.size()) {
            grow(hash_of);
            where = free_slot(hash);
        }
        slots_[where] = {entry, static_cast<std::uint32_t>(hash >> 32)};
        ++used_;
    }

private:
    struct Slot {
        std::uint32_t entry = NONE, tag = 0;
    };
    std::size_t free_slot(std::uint64_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i].entry != NONE) i = (i + 1) & mask;
        return i;
    }
    template <typename HashOf>
    void grow(HashOf hash_of) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(1024, old.size() * 2), Slot{});
        for (const Slot& s : old)
            if (s.entry != NONE) {
                const std::uint64_t h = hash_of(s.entry);
                slots_[free_slot(h)] = {s.entry, static_cast<std::uint32_t>(h >> 32)};
            }
    }
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
}

std::uint64_t text_hash(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return mix(h);
}

// When a run happened, as the summary orders runs: its start, then its id.
struct RunKey {
    std::int64_t ms = 0;
    std::uint32_t run = NONE;  // into the runs read
};

struct Board {
    std::int64_t first_ms = 0, last_ms = 0;
    std::uint32_t serial_at = 0;
    std::uint32_t first_run = NONE, last_run = NONE;
    std::uint32_t first_station = 0;
    std::uint32_t runs = 0, passed = 0, failed = 0, interrupted = 0, errors = 0;
    std::uint32_t failing = NONE;  // into the boards that failed
    std::uint8_t serial_size = 0;
    RunResult first = RunResult::Error, last = RunResult::Error;
};

// What is kept of a board that failed, or showed a failure mode.
struct FailingBoard {
    ModeSet modes;       // every mode it showed
    ModeSet last_modes;  // those of its last failing run
    std::int64_t last_ms = 0;
    std::uint32_t last_run = NONE, last_station = 0;
    bool failed = false;
};

// One run kept for --csv --runs.
struct RunRow {
    std::int64_t ms = 0, end_ms = 0;
    std::uint64_t faults = 0;
    std::uint32_t duration_ms = 0;  // at most UINT32_MAX
    std::uint32_t run = 0, station = 0, board = NONE;
    std::uint32_t detail = NONE;  // its modes and places, into the details kept; NONE: none
    RecordedBoard section = RecordedBoard::Board;
    RunResult result = RunResult::Pass;
    std::uint8_t status = 0;
    bool repaired = false;
};

// The places of a run's findings, as RunView has them, separated by US.
std::string run_detail(const std::vector<RecordedFinding>& findings) {
    std::set<unsigned> channels, wires;
    std::set<std::pair<unsigned, unsigned>> bits;
    std::set<std::string> places;
    for (const RecordedFinding& f : findings) {
        channels.insert(f.channels.begin(), f.channels.end());
        wires.insert(f.wires.begin(), f.wires.end());
        for (const unsigned c : f.channels)
            for (const unsigned b : f.bits) bits.emplace(c, b);
        places.insert(f.places.begin(), f.places.end());
    }
    std::string out;
    if (channels.empty() && wires.empty() && bits.empty() && places.empty()) return out;
    const auto list = [&](const auto& items, auto text) {
        bool first = true;
        for (const auto& i : items) {
            if (!first) out += ' ';
            out += text(i);
            first = false;
        }
        out += '\x1f';
    };
    list(channels, [](unsigned c) { return std::to_string(c); });
    list(bits, [](const std::pair<unsigned, unsigned>& b) {
        return std::to_string(b.first) + "." + std::to_string(b.second);
    });
    list(wires, [](unsigned w) { return std::to_string(w); });
    list(places, [](const std::string& p) { return p; });
    return out;
}

struct Section {
    RunCounts counts;
    std::uint64_t without_serial = 0;
    std::int64_t first_ms = INT64_MAX, last_ms = INT64_MIN;
    Blocks<Board> boards;
    Index board_index;
    std::string serials;  // every board's serial, one after another
    std::vector<FailingBoard> failing;
    std::array<std::uint64_t, MODE_COUNT> mode_runs{};
    std::array<std::uint64_t, 8> channels{}, wires{};
    std::vector<RunCounts> by_station;
    std::map<std::int64_t, RunCounts> by_day;
    std::vector<RunCounts> by_shift;
    std::map<std::pair<std::int64_t, std::size_t>, RunCounts> by_day_shift;
    LineTally line;

    std::string_view serial(const Board& b) const {
        return {serials.data() + b.serial_at, b.serial_size};
    }

    std::uint32_t board(std::string_view serial) {
        const std::uint64_t h = text_hash(serial);
        std::size_t where = 0;
        const std::uint32_t found = board_index.find(
            h, [&](std::uint32_t n) { return this->serial(boards[n]) == serial; }, where);
        if (found != NONE) return found;
        Board b;
        b.serial_at = static_cast<std::uint32_t>(serials.size());
        b.serial_size = static_cast<std::uint8_t>(serial.size());
        serials.append(serial);
        const auto n = static_cast<std::uint32_t>(boards.size());
        boards.push_back(b);
        board_index.add(h, n, where,
                        [&](std::uint32_t k) { return text_hash(this->serial(boards[k])); });
        return n;
    }
};

}  // namespace

int run_status(RunResult result, RecordedSignal signal, RunError error) {
    switch (result) {
    case RunResult::Pass:
        return NO_FAULT;
    case RunResult::Fail:
        return FAULT_FOUND;
    case RunResult::Incomplete:
        return ENDED_BY_SIGNAL + SIGNAL_NUMBERS[static_cast<std::size_t>(signal)];
    case RunResult::Error:
        return error == RunError::LogUnusable ? LOG_FAILED : NO_ACCESS;
    }
    return NO_FAULT;
}

struct Summary::State {
    SummaryOptions options;
    std::vector<std::string> files;
    std::vector<std::string> stations;
    std::unordered_map<std::string, std::uint32_t> station_index;
    std::uint32_t last_station = NONE;
    Blocks<RunId> runs;
    Blocks<std::uint32_t> run_files;
    Index run_index;
    Section board, model;
    Blocks<RunRow> rows;
    // The modes and places of the rows, each told once: a million runs show
    // a few of them over and over.
    struct Detail {
        ModeSet modes;
        std::string places;  // channels, bits, wires, places, each ended by US
    };
    std::vector<Detail> details;
    std::unordered_map<std::string, std::uint32_t> detail_index;
    std::unordered_set<std::string> followed;  // --serial
    // The runs of the boards followed: the section, the run and what is shown.
    std::vector<std::tuple<RecordedBoard, std::uint32_t, std::string, TimelineRun>> timeline_runs;
    SummaryReport out;  // what is said as it is read

    bool earlier(const RunKey& a, const RunKey& b) const {
        if (a.ms != b.ms) return a.ms < b.ms;
        return runs[a.run] < runs[b.run];
    }

    std::uint32_t station(const std::string& name) {
        if (last_station != NONE && stations[last_station] == name) return last_station;
        auto [it, added] =
            station_index.try_emplace(name, static_cast<std::uint32_t>(stations.size()));
        if (added) stations.push_back(name);
        return last_station = it->second;
    }

    // The run's number, or NONE when it was read before.
    std::uint32_t run(const RunId& id, std::uint32_t file, std::uint32_t& first_file) {
        const std::uint64_t h = mix(id.high ^ mix(id.low));
        std::size_t where = 0;
        const std::uint32_t found = run_index.find(
            h, [&](std::uint32_t n) { return runs[n] == id; }, where);
        if (found != NONE) {
            first_file = run_files[found];
            return NONE;
        }
        const auto n = static_cast<std::uint32_t>(runs.size());
        runs.push_back(id);
        run_files.push_back(file);
        run_index.add(h, n, where,
                      [&](std::uint32_t k) { return mix(runs[k].high ^ mix(runs[k].low)); });
        return n;
    }
};

Summary::Summary(SummaryOptions options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    if (state_->options.shifts.empty()) state_->options.shifts = {0};
    state_->out.options = state_->options;
    for (const std::string& serial : state_->options.serials) state_->followed.insert(serial);
}

Summary::~Summary() = default;

const SummaryOptions& Summary::options() const {
    return state_->options;
}

std::uint32_t Summary::add_file(std::string name) {
    state_->files.push_back(std::move(name));
    return static_cast<std::uint32_t>(state_->files.size() - 1);
}

void Summary::not_a_record(std::uint32_t file, std::uint64_t line) {
    SummaryReport& out = state_->out;
    ++out.not_records;
    if (out.not_record_lines.size() < NAMED_LINES)
        out.not_record_lines.push_back({state_->files.at(file), line});
}

void Summary::unreadable(std::uint32_t file, int error) {
    state_->out.unreadable.emplace_back(state_->files.at(file), error);
}

void Summary::add(const LogRecord& r, std::uint32_t file, std::uint64_t line) {
    State& st = *state_;
    const SummaryOptions& o = st.options;
    if ((o.since_ms && r.start_ms < *o.since_ms) || (o.until_ms && r.start_ms >= *o.until_ms))
        return;
    std::uint32_t first_file = 0;
    const std::uint32_t run = st.run(r.id, file, first_file);
    if (run == NONE) {
        ++st.out.duplicates;
        if (st.out.duplicate_runs.size() < NAMED_LINES)
            st.out.duplicate_runs.push_back(
                {r.run_id, {st.files.at(file), line}, st.files.at(first_file)});
        return;
    }
    Section& s = r.board == RecordedBoard::Model ? st.model : st.board;
    const RunResult result = r.result;
    s.counts.add(result);
    s.first_ms = std::min(s.first_ms, r.start_ms);
    s.last_ms = std::max(s.last_ms, r.start_ms);
    const std::uint32_t station = st.station(r.station);
    if (s.by_station.size() <= station) s.by_station.resize(station + 1);
    s.by_station[station].add(result);
    const LocalTime local = local_time(r.start_ms);
    s.by_day[local.day].add(result);
    if (s.by_shift.size() < o.shifts.size()) s.by_shift.resize(o.shifts.size());
    const std::size_t shift = shift_of(o.shifts, local.minute);
    s.by_shift[shift].add(result);
    s.by_day_shift[{shift_day(o.shifts, local), shift}].add(result);

    ModeSet modes;
    for (const RecordedFinding& f : r.findings) {
        const std::size_t m = mode_index({f.component, f.kind});
        ++s.mode_runs[m];
        modes.set(m);
        if (f.component == Component::Scc)
            for (const unsigned c : f.channels) ++s.channels[c & 7];
        if (f.component == Component::Binio)
            for (const unsigned w : f.wires) ++s.wires[w & 7];
    }
    if (r.log_repaired) {
        ++st.out.log_repairs;
        st.out.cut_bytes += r.cut_bytes;
    }

    std::uint32_t board = NONE;
    if (r.serial.empty()) {
        ++s.without_serial;
    } else {
        board = s.board(r.serial);
        Board& b = s.boards[board];
        ++b.runs;
        b.passed += result == RunResult::Pass;
        b.failed += result == RunResult::Fail;
        b.interrupted += result == RunResult::Incomplete;
        b.errors += result == RunResult::Error;
        const RunKey key{r.start_ms, run};
        if (complete(result)) {
            if (b.first_run == NONE || st.earlier(key, {b.first_ms, b.first_run})) {
                b.first_ms = key.ms;
                b.first_run = run;
                b.first = result;
                b.first_station = station;
            }
            if (b.last_run == NONE || st.earlier({b.last_ms, b.last_run}, key)) {
                b.last_ms = key.ms;
                b.last_run = run;
                b.last = result;
            }
        }
        if (result == RunResult::Fail || modes.any()) {
            if (b.failing == NONE) {
                b.failing = static_cast<std::uint32_t>(s.failing.size());
                s.failing.emplace_back();
            }
            FailingBoard& f = s.failing[b.failing];
            f.modes |= modes;
            if (result == RunResult::Fail &&
                (!f.failed || st.earlier({f.last_ms, f.last_run}, key))) {
                f.failed = true;
                f.last_ms = key.ms;
                f.last_run = run;
                f.last_station = station;
                f.last_modes = modes;
            }
        }
    }
    LineRun line_run;
    line_run.ms = r.start_ms;
    line_run.run = run;
    line_run.station = station;
    line_run.board = board;
    line_run.duration_ms =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(r.duration_ms, UINT32_MAX));
    line_run.result = result;
    line_run.repaired = r.repaired;
    // The per-run CSV alone draws none of the line's tables.
    if (!o.runs || o.html != nullptr) s.line.add(line_run, r.findings);
    if (!r.serial.empty() && st.followed.count(r.serial) != 0) {
        TimelineRun t;
        t.start_ms = r.start_ms;
        t.end = r.end;
        t.station = r.station;
        t.run_id = r.run_id;
        t.result = result;
        t.duration_ms = r.duration_ms;
        t.repaired = r.repaired;
        t.findings = r.findings;
        st.timeline_runs.emplace_back(r.board, run, r.serial, std::move(t));
    }
    if (o.runs) {
        RunRow row;
        row.duration_ms = line_run.duration_ms;
        row.end_ms = r.end_ms;
        row.repaired = r.repaired;
        if (std::string places = run_detail(r.findings); modes.any() || !places.empty()) {
            std::string key = modes.to_string() + places;
            const auto [at, added] = st.detail_index.try_emplace(
                std::move(key), static_cast<std::uint32_t>(st.details.size()));
            if (added) st.details.push_back({modes, std::move(places)});
            row.detail = at->second;
        }
        row.ms = r.start_ms;
        row.faults = r.faults;
        row.run = run;
        row.station = station;
        row.board = board;
        row.section = r.board;
        row.result = result;
        row.status = static_cast<std::uint8_t>(run_status(result, r.signal, r.error));
        st.rows.push_back(row);
    }
}

namespace {

std::string run_id_text(const RunId& id) {
    char hex[33];
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(id.high),
                  static_cast<unsigned long long>(id.low));
    const std::string h(hex);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

std::vector<Mode> modes_of(const ModeSet& set) {
    std::vector<Mode> out;
    for (std::size_t i = 0; i < MODE_COUNT; ++i)
        if (set.test(i)) out.push_back(mode_at(i));
    return out;
}

// Names in the order of their bytes: the same in every language.
template <typename Row>
void by_key(std::vector<Row>& rows) {
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
}

// The station tables and the timelines of the section.
void line_tables(const Summary::State& st, const Section& s, SectionReport& r) {
    const LineNames names{
        [&](std::uint32_t i) -> const std::string& { return st.stations[i]; },
        [&](std::uint32_t b) { return s.serial(s.boards[b]); },
        [&](std::uint32_t a, std::uint32_t b) { return st.runs[a] < st.runs[b]; }};
    r.line = s.line.report(names);
    const bool model = &s == &st.model;

    // The boards followed, in the order asked, each run numbered.
    std::map<std::string_view,
             std::vector<const std::tuple<RecordedBoard, std::uint32_t, std::string, TimelineRun>*>>
        followed;
    for (const auto& t : st.timeline_runs)
        if ((std::get<0>(t) == RecordedBoard::Model) == model)
            followed[std::get<2>(t)].push_back(&t);
    for (const std::string& serial : st.options.serials) {
        const auto found = followed.find(serial);
        if (found == followed.end()) {
            // Said once, in the board's section, when no section has a run of it.
            const bool anywhere =
                std::any_of(st.timeline_runs.begin(), st.timeline_runs.end(),
                            [&](const auto& t) { return std::get<2>(t) == serial; });
            const bool said = std::any_of(r.timelines.begin(), r.timelines.end(),
                                          [&](const Timeline& t) { return t.serial == serial; });
            if (!model && !anywhere && !said) r.timelines.push_back({serial, model, {}});
            continue;
        }
        auto& runs = found->second;
        std::sort(runs.begin(), runs.end(), [&](const auto* a, const auto* b) {
            const std::int64_t x = std::get<3>(*a).start_ms, y = std::get<3>(*b).start_ms;
            return x != y ? x < y : st.runs[std::get<1>(*a)] < st.runs[std::get<1>(*b)];
        });
        Timeline t{serial, model, {}};
        for (const auto* run : runs) {
            t.runs.push_back(std::get<3>(*run));
            t.runs.back().attempt = static_cast<std::uint32_t>(t.runs.size());
        }
        r.timelines.push_back(std::move(t));
        followed.erase(found);  // a serial asked twice is shown once
    }

    // The first boards that never passed, as the page shows them.
    std::unordered_map<std::string_view, std::size_t> wanted;
    for (std::size_t i = 0; i < r.never_passed.size() && i < NEVER_PASSED_TIMELINES; ++i) {
        wanted.emplace(r.never_passed[i].serial, i);
        r.never_passed_timelines.push_back({r.never_passed[i].serial, model, {}});
    }
    if (wanted.empty()) return;
    for (const std::uint32_t i : s.line.board_order(names)) {
        const LineRun& run = s.line.run(i);
        const auto found = wanted.find(s.serial(s.boards[run.board]));
        if (found == wanted.end()) continue;
        Timeline& t = r.never_passed_timelines[found->second];
        TimelineRun& shown = t.runs.emplace_back();
        shown.start_ms = run.ms;
        shown.station = st.stations[run.station];
        shown.run_id = run_id_text(st.runs[run.run]);
        shown.result = run.result;
        shown.duration_ms = run.duration_ms;
        shown.repaired = run.repaired;
        shown.attempt = static_cast<std::uint32_t>(t.runs.size());
        for (const std::size_t m : s.line.modes_of(run)) {
            const Mode mode = mode_at(m);
            shown.findings.push_back({mode.component, mode.kind, {}, {}, {}, {}});
        }
    }
}

// The section's figures, tables and series, from what was counted.
SectionReport section_report(const Summary::State& st, const Section& s) {
    const SummaryOptions& o = st.options;
    SectionReport r;
    r.counts = s.counts;
    r.without_serial = s.without_serial;
    r.boards = s.boards.size();
    if (s.counts.runs != 0) {
        r.first_ms = s.first_ms;
        r.last_ms = s.last_ms;
    }
    for (std::size_t m = 0; m < MODE_COUNT; ++m)
        if (s.mode_runs[m] != 0) r.failures.push_back({mode_at(m), s.mode_runs[m], 0});
    std::array<std::uint64_t, MODE_COUNT> mode_boards{};
    for (const FailingBoard& f : s.failing)
        for (std::size_t m = 0; m < MODE_COUNT; ++m) mode_boards[m] += f.modes.test(m);
    for (FailureRow& f : r.failures) f.boards = mode_boards[mode_index(f.mode)];
    // Most first; ties in the order of the record's names, the same in every language.
    const auto names = [](const Mode& m) {
        return std::pair(component_name(m.component), kind_name(m.kind));
    };
    std::sort(r.failures.begin(), r.failures.end(), [&](const FailureRow& a, const FailureRow& b) {
        return a.runs != b.runs ? a.runs > b.runs : names(a.mode) < names(b.mode);
    });
    r.channels = s.channels;
    r.wires = s.wires;

    // The boards: yield, retests, the cohorts of their first runs.
    std::map<std::uint64_t, std::uint64_t> retests;
    std::vector<GroupRow> stations(st.stations.size()), shifts(o.shifts.size()), serials;
    std::map<std::int64_t, GroupRow> days;
    std::map<std::pair<std::int64_t, std::size_t>, GroupRow> day_shifts;
    r.hourly = o.trend_hourly.value_or(s.counts.runs != 0 && s.last_ms - s.first_ms <= 3 * DAY_MS);
    std::map<std::pair<std::uint32_t, std::int64_t>, YieldPoint> points;
    const bool by_serial = std::find(o.by.begin(), o.by.end(), Breakdown::Serial) != o.by.end();
    for (std::size_t n = 0; n < s.boards.size(); ++n) {
        const Board& b = s.boards[n];
        ++retests[b.runs - 1];
        GroupRow* serial_row = nullptr;
        if (by_serial) {
            serials.push_back({std::string(s.serial(b)), {}, 0, 0, 0});
            serial_row = &serials.back();
            RunCounts& c = serial_row->counts;
            c.runs = b.runs;
            c.passed = b.passed;
            c.failed = b.failed;
            c.interrupted = b.interrupted;
            c.errors = b.errors;
        }
        if (b.first_run != NONE) {
            const bool first = b.first == RunResult::Pass, last = b.last == RunResult::Pass;
            ++r.judged;
            r.first_passed += first;
            r.final_passed += last;
            const LocalTime local = local_time(b.first_ms);
            const auto cohort = [&](GroupRow& g) {
                ++g.boards;
                g.first_passed += first;
                g.final_passed += last;
            };
            cohort(stations[b.first_station]);
            cohort(days[local.day]);
            const std::size_t shift = shift_of(o.shifts, local.minute);
            cohort(shifts[shift]);
            cohort(day_shifts[{shift_day(o.shifts, local), shift}]);
            if (serial_row != nullptr) cohort(*serial_row);
            YieldPoint& p = points[{b.first_station,
                                    r.hourly ? floor_div(local.local_ms, HOUR_MS) : local.day}];
            ++p.boards;
            p.passed += first;
        }
        if (b.failing != NONE && b.passed == 0) {
            const FailingBoard& f = s.failing[b.failing];
            if (f.failed)
                r.never_passed.push_back({std::string(s.serial(b)), b.runs, f.last_ms,
                                          run_id_text(st.runs[f.last_run]),
                                          st.stations[f.last_station], modes_of(f.last_modes)});
        }
    }
    for (const auto& [n, boards] : retests) r.retests.emplace_back(n, boards);
    std::sort(r.never_passed.begin(), r.never_passed.end(),
              [](const NeverPassed& a, const NeverPassed& b) {
                  return a.last_ms != b.last_ms ? a.last_ms > b.last_ms : a.serial < b.serial;
              });
    for (const auto& [key, p] : points) {
        const std::string& name = st.stations[key.first];
        if (r.yield_over_time.empty() || r.yield_over_time.back().station != name)
            r.yield_over_time.push_back({name, {}});
        r.yield_over_time.back().points.push_back({key.second, p.boards, p.passed});
    }
    std::sort(r.yield_over_time.begin(), r.yield_over_time.end(),
              [](const YieldSeries& a, const YieldSeries& b) { return a.station < b.station; });

    for (const Breakdown by : o.by) {
        std::vector<GroupRow> rows;
        switch (by) {
        case Breakdown::Station:
            for (std::size_t i = 0; i < st.stations.size(); ++i) {
                if (i >= s.by_station.size() || s.by_station[i].runs == 0) continue;
                GroupRow g = stations[i];
                g.key = st.stations[i];
                g.counts = s.by_station[i];
                rows.push_back(std::move(g));
            }
            by_key(rows);
            break;
        case Breakdown::Day:
            for (const auto& [day, counts] : s.by_day) {
                GroupRow g = days[day];
                g.key = day_text(day);
                g.counts = counts;
                rows.push_back(std::move(g));
            }
            break;
        case Breakdown::Shift:
            for (std::size_t i = 0; i < o.shifts.size(); ++i) {
                GroupRow g = shifts[i];
                g.key = minute_text(o.shifts[i]);
                if (i < s.by_shift.size()) g.counts = s.by_shift[i];
                rows.push_back(std::move(g));
            }
            break;
        case Breakdown::Serial:
            rows = std::move(serials);
            by_key(rows);
            break;
        case Breakdown::DayShift:
            for (const auto& [key, counts] : s.by_day_shift) {
                GroupRow g = day_shifts[key];
                g.key = day_text(key.first) + " " + minute_text(o.shifts[key.second]);
                g.counts = counts;
                rows.push_back(std::move(g));
            }
            break;
        }
        r.breakdowns.emplace_back(by, std::move(rows));
    }
    line_tables(st, s, r);
    return r;
}

}  // namespace

SummaryReport Summary::report() const {
    SummaryReport r = state_->out;
    r.board = section_report(*state_, state_->board);
    r.model = section_report(*state_, state_->model);
    return r;
}

void Summary::release_report_state() {
    state_->board.line.release();
    state_->model.line.release();
}

void Summary::each_run(const std::function<void(const RunView&)>& visit) const {
    const State& st = *state_;
    // The order sorted by keys at hand: a run id is looked up only for a
    // tie of the start.
    struct Key {
        std::int64_t ms;
        std::uint32_t run, row;
    };
    std::vector<Key> order(st.rows.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = {st.rows[i].ms, st.rows[i].run, static_cast<std::uint32_t>(i)};
    const auto earlier = [&](const Key& a, const Key& b) {
        return a.ms != b.ms ? a.ms < b.ms : st.runs[a.run] < st.runs[b.run];
    };
    std::sort(order.begin(), order.end(), earlier);
    // Each run's number among its board's runs, counted as they come in
    // that order.
    std::vector<std::uint32_t> board_runs(st.board.boards.size(), 0),
        model_runs(st.model.boards.size(), 0);
    for (const Key& key : order) {
        const RunRow& row = st.rows[key.row];
        const Section& s = row.section == RecordedBoard::Model ? st.model : st.board;
        RunView v;
        v.start_ms = row.ms;
        v.id = &st.runs[row.run];
        v.station = st.stations[row.station];
        if (row.board != NONE) v.serial = s.serial(s.boards[row.board]);
        v.board = row.section;
        v.result = row.result;
        v.status = row.status;
        v.faults = row.faults;
        v.end_ms = row.end_ms;
        v.duration_ms = row.duration_ms;
        if (row.board != NONE)
            v.attempt =
                ++(row.section == RecordedBoard::Model ? model_runs : board_runs)[row.board];
        v.repaired = row.repaired;
        if (row.detail != NONE) {
            const State::Detail& d = st.details[row.detail];
            v.modes = d.modes;
            std::string_view detail = d.places;
            for (std::string_view* part : {&v.channels, &v.bits, &v.wires, &v.places}) {
                const std::size_t end = detail.find('\x1f');
                *part = detail.substr(0, end);
                detail.remove_prefix(end + 1);
            }
        }
        visit(v);
    }
}

// Local time --------------------------------------------------------------

LocalTime local_time(std::int64_t utc_ms) {
    // The offset changes at most at an hour's turn in practice; asked of the
    // time zone once per hour of UTC.
    thread_local std::int64_t hour = INT64_MIN, offset_ms = 0;
    const std::int64_t h = floor_div(utc_ms, HOUR_MS);
    if (h != hour) {
        const auto t = static_cast<std::time_t>(h * 3600);
        std::tm tm{};
        offset_ms = localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff * 1000 : 0;
        hour = h;
    }
    LocalTime l;
    l.local_ms = utc_ms + offset_ms;
    l.day = floor_div(l.local_ms, DAY_MS);
    l.minute = static_cast<int>((l.local_ms - l.day * DAY_MS) / 60'000);
    return l;
}

namespace {

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

}  // namespace

std::string day_text(std::int64_t day) {
    const Civil c = civil_from_days(day);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month,
                  c.day);
    return text;
}

std::string utc_ms_text(std::int64_t ms) {
    const std::int64_t day = floor_div(ms, DAY_MS);
    const std::int64_t in_day = ms - day * DAY_MS;
    char text[48];
    std::snprintf(
        text, sizeof text, "%sT%02lld:%02lld:%02lld.%03lldZ", day_text(day).c_str(),
        static_cast<long long>(in_day / HOUR_MS), static_cast<long long>(in_day / 60'000 % 60),
        static_cast<long long>(in_day / 1000 % 60), static_cast<long long>(in_day % 1000));
    return text;
}

std::string bucket_text(bool hourly, std::int64_t bucket) {
    if (!hourly) return day_text(bucket);
    return day_text(floor_div(bucket, 24)) + " " +
           minute_text(static_cast<int>(bucket - floor_div(bucket, 24) * 24) * 60);
}

std::string minute_text(int minute) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", minute / 60 % 100, minute % 60);
    return text;
}

std::size_t shift_of(const std::vector<int>& shifts, int minute) {
    // Before the first shift's start it is still the last shift of the day before.
    std::size_t at = shifts.size() - 1;
    for (std::size_t i = 0; i < shifts.size(); ++i)
        if (shifts[i] <= minute) at = i;
    return at;
}

std::int64_t shift_day(const std::vector<int>& shifts, const LocalTime& local) {
    return local.minute < shifts.front() ? local.day - 1 : local.day;
}

// Reading -----------------------------------------------------------------

namespace {

constexpr std::size_t BUFFER = 4 * MAX_RECORD_LINE;

// One log, line by line, through a buffer of its own size: a line is read
// where it lies, a line too long for a record is passed over unkept. 0, an
// errno, or -1 when stop() said so.
int read_log(int fd, std::uint32_t file, Summary& summary, RecordReader& reader, LogRecord& record,
             std::vector<char>& buffer, bool (*stop)()) {
    std::size_t begin = 0, end = 0;  // the bytes read and not yet taken
    std::uint64_t line = 1;
    bool passing_over = false;  // a line too long, so far
    // The line from..to, followed by whitespace (its newline, or padding).
    const auto take = [&](std::size_t from, std::size_t to) {
        if (passing_over || to - from > MAX_RECORD_LINE) {
            summary.not_a_record(file, line);
        } else if (to > from) {
            if (reader.read(buffer.data() + from, to - from, record))
                summary.add(record, file, line);
            else
                summary.not_a_record(file, line);
        }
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
        }
        if (stop()) return -1;
        if (end - begin > MAX_RECORD_LINE) {
            passing_over = true;
            begin = end;
        }
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
        const ssize_t n = ::read(fd, buffer.data() + end, BUFFER - end);
        if (n < 0 && errno == EINTR) {
            if (stop()) return -1;
            continue;
        }
        if (n < 0) return errno;
        if (n == 0) break;
        end += static_cast<std::size_t>(n);
    }
    // A last line without its newline.
    if (passing_over || end > begin) {
        std::memset(buffer.data() + end, ' ', RECORD_PADDING);
        take(begin, end);
    }
    return 0;
}

}  // namespace

bool summarise_logs(Summary& summary, const std::vector<const char*>& files, bool (*stop)()) {
    std::vector<char> buffer(BUFFER + RECORD_PADDING);
    RecordReader reader;
    LogRecord record;
    for (const char* name : files) {
        const std::uint32_t file = summary.add_file(name);
        const bool standard_input = std::strcmp(name, "-") == 0;
        int fd = STDIN_FILENO;
        if (!standard_input) {
            while ((fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR)
                if (stop()) return false;
            if (fd < 0) {
                summary.unreadable(file, errno);
                continue;
            }
            posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        const int error = read_log(fd, file, summary, reader, record, buffer, stop);
        if (!standard_input) ::close(fd);
        if (error < 0) return false;
        if (error > 0) summary.unreadable(file, error);
    }
    return true;
}

namespace {

// Says that standard output (or the HTML file) refused what was for it.
void say_undelivered(const std::string& what, int error) {
    write_all(STDERR_FILENO, std::string(program_invocation_short_name) + ": " +
                                 summary_undelivered_text(what, std::strerror(error)) + "\n");
}

}  // namespace

// --serial-file's serials, one a line (blank lines and surrounding blanks
// passed over) after --serial's; false with errno when it cannot be read.
bool read_serial_file(SummaryOptions& options) {
    if (options.serial_file == nullptr) return true;
    const int fd = ::open(options.serial_file, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    std::string text;
    char block[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, block, sizeof block)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(block, static_cast<std::size_t>(n));
    const int error = errno;
    ::close(fd);
    if (n < 0) {
        errno = error;
        return false;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        if (!line.empty()) options.serials.emplace_back(line);
        at = end + 1;
    }
    return true;
}

int summarise(const std::vector<const char*>& files, const SummaryOptions& given, bool (*stop)(),
              int (*stopped_by)()) {
    SummaryOptions options = given;
    if (!read_serial_file(options)) {
        write_all(STDERR_FILENO, std::string(program_invocation_short_name) + ": --serial-file " +
                                     shown_name(options.serial_file) + ": " + std::strerror(errno) +
                                     "\n");
        return LOG_FAILED;
    }
    Summary summary(options);
    if (!summarise_logs(summary, files, stop)) return ENDED_BY_SIGNAL + stopped_by();
    const SummaryReport report = summary.report();
    summary.release_report_state();
    const std::string program = program_invocation_short_name;
    for (const auto& [file, error] : report.unreadable)
        write_all(STDERR_FILENO,
                  program + ": " + shown_name(file) + ": " + std::strerror(error) + "\n");
    int status = report.unreadable.empty() ? NO_FAULT : LOG_FAILED;
    if (options.html != nullptr) {
        const std::string page = summary_html(report);
        const int fd =
            ::open(options.html, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        const bool written = fd >= 0 && write_all(fd, page);
        const int error = errno;
        if (fd >= 0 && ::close(fd) != 0 && written) {
            say_undelivered("--html " + shown_name(options.html), errno);
            status = LOG_FAILED;
        } else if (!written) {
            say_undelivered("--html " + shown_name(options.html), error);
            status = LOG_FAILED;
        }
    }
    std::string out;
    bool delivered = true;
    switch (options.format) {
    case SummaryFormat::Text:
        out = summary_text(report);
        break;
    case SummaryFormat::Json:
        out = summary_json(report);
        break;
    case SummaryFormat::Csv:
        if (options.runs)
            delivered = summary_runs_csv(
                summary, [](std::string& block) { return write_all(STDOUT_FILENO, block); });
        else
            out = summary_csv(report);
        break;
    }
    if (!delivered || !write_all(STDOUT_FILENO, out)) {
        say_undelivered("", errno);
        return LOG_FAILED;
    }
    return status;
}

}  // namespace sccio::diagnose
