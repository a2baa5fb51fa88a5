// SPDX-License-Identifier: MIT
// The summary counted as records are read, its figures, and its reading of logs.
#include "summary/summary.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/write_all.h"
#include "station/exit_status.h"
#include "station/record.h"
#include "station/wording.h"
#include "summary/summary_words.h"

namespace sccio::summary {

using diagnose::Component;
using diagnose::component_name;
using diagnose::kind_name;
using diagnose::RecordedBoard;
using diagnose::RecordedSignal;
using diagnose::RunError;
using diagnose::RunResult;
using diagnose::SIGNAL_NUMBERS;
using station::ENDED_BY_SIGNAL;
using station::FAULT_FOUND;
using station::LOG_FAILED;
using station::NO_ACCESS;
using station::NO_FAULT;
using station::shown_name;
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

// A run as it was read, all the summary keeps of it: about 100 bytes.
struct Entry {
    std::int64_t ms = 0;  // its start
    RunId id;
    std::uint64_t content = 0;  // a hash of what the record says of the run
    ModeSet modes;
    std::uint64_t line = 0, faults = 0;
    std::uint32_t serial_at = 0;  // in its file's texts
    std::uint32_t station = 0;    // its file's station, then the summary's
    std::uint32_t cut_bytes = 0;
    std::int64_t end_ms = 0;
    std::uint32_t duration_ms = 0;         // at most UINT32_MAX
    std::uint32_t detail = NONE;           // its findings, into its file's details; NONE: none
    std::uint8_t serial_size = 0;          // 0: none
    std::uint8_t channels = 0, wires = 0;  // a bit for each the findings named
    RecordedBoard section = RecordedBoard::Board;
    RunResult result = RunResult::Pass;
    std::uint8_t status = 0;
    bool log_repaired = false;  // its log was mended before it
    bool repaired = false;      // the board was repaired before the run
    bool counted = true;        // false: a copy of a run read before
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

// What a run's findings say, each told once in its file: a million runs
// show a few of them over and over.
struct Detail {
    ModeSet modes;
    std::string places;                     // channels, bits, wires, places, each ended by US
    std::vector<RecordedFinding> findings;  // as the line's tables count them (no text)
};

// What is read of one log, by its worker.
struct FileRuns {
    std::string name;
    Blocks<Entry> entries;
    std::string texts;  // the serials, one after another
    std::vector<std::string> stations;
    std::unordered_map<std::string, std::uint32_t> station_index;
    std::uint32_t last_station = NONE;
    std::uint64_t not_records = 0;
    std::vector<std::uint64_t> not_record_lines;  // the first of them
    int error = 0;                                // could not be read
    std::vector<Detail> details;
    std::unordered_map<std::string, std::uint32_t> detail_index;
    // The runs of the boards followed (--serial): the entry and what is shown.
    std::vector<std::pair<std::uint32_t, TimelineRun>> timeline_runs;

    std::uint32_t station(const std::string& text) {
        if (last_station != NONE && stations[last_station] == text) return last_station;
        auto [it, added] =
            station_index.try_emplace(text, static_cast<std::uint32_t>(stations.size()));
        if (added) stations.push_back(text);
        return last_station = it->second;
    }
    std::string_view serial(const Entry& e) const {
        return {texts.data() + e.serial_at, e.serial_size};
    }
};

// A hash of what a record says of its run, to tell copies that differ.
std::uint64_t content_hash(const LogRecord& r) {
    std::uint64_t h = text_hash(r.start) ^ mix(text_hash(r.end) + 1);
    const auto add = [&](std::uint64_t v) { h = mix(h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6))); };
    add(text_hash(r.station));
    add(text_hash(r.serial));
    add(static_cast<std::uint64_t>(r.board) | static_cast<std::uint64_t>(r.result) << 8 |
        static_cast<std::uint64_t>(r.quick) << 16 |
        static_cast<std::uint64_t>(r.interrupted) << 17 |
        static_cast<std::uint64_t>(r.signal) << 24 | static_cast<std::uint64_t>(r.error) << 32 |
        static_cast<std::uint64_t>(r.log_repaired) << 40 |
        static_cast<std::uint64_t>(r.repaired) << 41);
    add(r.duration_ms);
    add(static_cast<std::uint64_t>(r.passes_requested) << 32 | r.passes_completed);
    add(r.faults);
    add(r.cut_bytes);
    for (const RecordedFinding& f : r.findings) {
        add(static_cast<std::uint64_t>(f.component) << 8 | static_cast<std::uint64_t>(f.kind));
        for (const unsigned c : f.channels) add(c);
        add(0x100);
        for (const unsigned w : f.wires) add(w);
        add(0x200);
        for (const unsigned b : f.bits) add(b);
        add(0x300);
        for (const std::string& place : f.places) add(text_hash(place));
        add(0x400);
    }
    return h;
}

// Which copy of a run counts when copies differ: the worst result, then
// the lesser hash. The same whatever the order of the files.
bool ranks_before(const Entry& a, const Entry& b) {
    // In the order of RunResult: pass, fail, incomplete, error.
    constexpr int RANK[] = {3, 0, 2, 1};
    const int ra = RANK[static_cast<int>(a.result)], rb = RANK[static_cast<int>(b.result)];
    return ra != rb ? ra < rb : a.content < b.content;
}

// A board of one section, over every run counted of it: 72 bytes.
struct Board {
    const char* serial = nullptr;                   // in a file's texts
    const Entry *first = nullptr, *last = nullptr;  // its first and last complete runs
    const Entry* last_failed = nullptr;
    std::uint32_t runs = 0, passed = 0;
    // Its runs started in the window: all, passed, failed, interrupted, errors.
    std::array<std::uint32_t, 5> window{};
    std::uint32_t modes = NONE;  // the modes its runs in the window showed, when any
    std::uint8_t serial_size = 0;

    std::string_view serial_text() const { return {serial, serial_size}; }
    RunCounts window_counts() const {
        return {window[0], window[1], window[2], window[3], window[4]};
    }
};

}  // namespace

void run_id_chars(const RunId& id, char* out) {
    constexpr char HEX[] = "0123456789abcdef";
    for (int k = 0, at = 0; k < 32; ++k, ++at) {
        if (at == 8 || at == 13 || at == 18 || at == 23) out[at++] = '-';
        const std::uint64_t half = k < 16 ? id.high : id.low;
        out[at] = HEX[(half >> (60 - 4 * (k % 16))) & 15];
    }
}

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
    std::vector<std::unique_ptr<FileRuns>> files;
    std::unordered_set<std::string> followed;  // --serial

    // Made from the files once they are read (by resolve).
    mutable bool resolved = false;
    mutable std::vector<std::string> stations;
    mutable std::vector<std::vector<std::uint32_t>> station_of;  // a file's station: the summary's
    mutable SummaryReport out;                                   // what is said of the reading

    bool in_window(std::int64_t ms) const {
        return !(options.since_ms && ms < *options.since_ms) &&
               !(options.until_ms && ms >= *options.until_ms);
    }

    // Picks the copy of each run that counts, and the summary's stations.
    void resolve() const;
};

namespace {

// When a run happened, as the summary orders runs: its start, then its id.
bool earlier(const Entry& a, const Entry& b) {
    return a.ms != b.ms ? a.ms < b.ms : a.id < b.id;
}

std::string run_id_text(const RunId& id) {
    std::string text(36, '-');
    run_id_chars(id, text.data());
    return text;
}

}  // namespace

void Summary::State::resolve() const {
    if (resolved) return;
    resolved = true;
    std::unordered_map<std::string, std::uint32_t> station_index;
    for (const auto& f : files) {
        std::vector<std::uint32_t>& of = station_of.emplace_back();
        for (const std::string& name : f->stations) {
            auto [it, added] =
                station_index.try_emplace(name, static_cast<std::uint32_t>(stations.size()));
            if (added) stations.push_back(name);
            of.push_back(it->second);
        }
    }
    // Every copy of a run, in the order of the files and their lines: the
    // first is where the run was read first.
    struct Copy {
        Entry* entry;
        std::uint32_t file;
    };
    std::vector<Copy> copies;
    Index index;
    const auto hash = [](const RunId& id) { return mix(id.high ^ mix(id.low)); };
    for (std::uint32_t n = 0; n < files.size(); ++n) {
        FileRuns& f = *files[n];
        for (std::uint64_t line : f.not_record_lines)
            if (out.not_record_lines.size() < NAMED_LINES)
                out.not_record_lines.push_back({f.name, line});
        out.not_records += f.not_records;
        if (f.error != 0) out.unreadable.emplace_back(f.name, f.error);
        for (std::size_t i = 0; i < f.entries.size(); ++i) {
            Entry& e = f.entries[i];
            e.station = station_of[n][e.station];
            std::size_t where = 0;
            const std::uint32_t found = index.find(
                hash(e.id), [&](std::uint32_t k) { return copies[k].entry->id == e.id; }, where);
            if (found == NONE) {
                const auto k = static_cast<std::uint32_t>(copies.size());
                copies.push_back({&e, n});
                index.add(hash(e.id), k, where,
                          [&](std::uint32_t j) { return hash(copies[j].entry->id); });
                continue;
            }
            Copy& kept = copies[found];
            const bool conflict = kept.entry->content != e.content;
            ++out.duplicates;
            out.conflicts += conflict;
            if (out.duplicate_runs.size() < NAMED_LINES)
                out.duplicate_runs.push_back(
                    {run_id_text(e.id), {f.name, e.line}, files[kept.file]->name, conflict});
            if (conflict && ranks_before(e, *kept.entry)) {
                kept.entry->counted = false;
                kept = {&e, n};
            } else {
                e.counted = false;
            }
        }
    }
}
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
    auto f = std::make_unique<FileRuns>();
    f->name = std::move(name);
    state_->files.push_back(std::move(f));
    state_->resolved = false;
    return static_cast<std::uint32_t>(state_->files.size() - 1);
}

void Summary::not_a_record(std::uint32_t file, std::uint64_t line) {
    FileRuns& f = *state_->files.at(file);
    ++f.not_records;
    if (f.not_record_lines.size() < NAMED_LINES) f.not_record_lines.push_back(line);
}

void Summary::unreadable(std::uint32_t file, int error) {
    state_->files.at(file)->error = error;
}

void Summary::add(const LogRecord& r, std::uint32_t file, std::uint64_t line) {
    FileRuns& f = *state_->files.at(file);
    Entry e;
    e.ms = r.start_ms;
    e.id = r.id;
    e.content = content_hash(r);
    e.line = line;
    e.faults = r.faults;
    e.station = f.station(r.station);
    e.cut_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.cut_bytes, UINT32_MAX));
    e.log_repaired = r.log_repaired;
    e.repaired = r.repaired;
    e.end_ms = r.end_ms;
    e.duration_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.duration_ms, UINT32_MAX));
    e.section = r.board;
    e.result = r.result;
    e.status = static_cast<std::uint8_t>(run_status(r.result, r.signal, r.error));
    if (!r.serial.empty()) {
        e.serial_at = static_cast<std::uint32_t>(f.texts.size());
        e.serial_size = static_cast<std::uint8_t>(r.serial.size());
        f.texts.append(r.serial);
    }
    for (const RecordedFinding& finding : r.findings) {
        e.modes.set(mode_index({finding.component, finding.kind}));
        if (finding.component == Component::Scc)
            for (const unsigned c : finding.channels)
                e.channels = static_cast<std::uint8_t>(e.channels | 1u << (c & 7));
        if (finding.component == Component::Binio)
            for (const unsigned w : finding.wires)
                e.wires = static_cast<std::uint8_t>(e.wires | 1u << (w & 7));
    }
    if (!r.findings.empty()) {
        // Told apart by what the line's tables and the per-run rows read of them.
        std::string places = run_detail(r.findings);
        std::string key = places;
        for (const RecordedFinding& finding : r.findings) {
            key += static_cast<char>(finding.component);
            key += static_cast<char>(finding.kind);
            for (const auto* numbers : {&finding.channels, &finding.bits, &finding.wires}) {
                for (const unsigned n : *numbers) key += static_cast<char>('0' + (n & 63));
                key += '\x1e';
            }
        }
        const auto [at, added] = f.detail_index.try_emplace(
            std::move(key), static_cast<std::uint32_t>(f.details.size()));
        if (added) {
            Detail& d = f.details.emplace_back();
            d.modes = e.modes;
            d.places = std::move(places);
            for (const RecordedFinding& finding : r.findings) {
                RecordedFinding& kept = d.findings.emplace_back();
                kept.component = finding.component;
                kept.kind = finding.kind;
                kept.channels = finding.channels;
                kept.bits = finding.bits;
                kept.wires = finding.wires;
            }
        }
        e.detail = at->second;
    }
    if (!r.serial.empty() && state_->followed.count(r.serial) != 0) {
        TimelineRun t;
        t.start_ms = r.start_ms;
        t.end = r.end;
        t.station = r.station;
        t.run_id = r.run_id;
        t.result = r.result;
        t.duration_ms = r.duration_ms;
        t.repaired = r.repaired;
        t.findings = r.findings;
        f.timeline_runs.emplace_back(static_cast<std::uint32_t>(f.entries.size()), std::move(t));
    }
    f.entries.push_back(e);
}

namespace {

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

// The station tables and the timelines of the section, from the window's
// runs counted in tally (line_runs: their entries, by their numbers).
void line_tables(const Summary::State& st, RecordedBoard which, const LineTally& tally,
                 const LineNames& names, const std::vector<const Entry*>& line_runs,
                 SectionReport& r) {
    r.line = tally.report(names);
    const bool model = which == RecordedBoard::Model;

    // The boards followed, in the order asked, each run numbered: the runs
    // counted in the window.
    std::map<std::string_view, std::vector<std::pair<const Entry*, const TimelineRun*>>> followed;
    std::unordered_set<std::string_view> seen;
    for (const auto& file : st.files)
        for (const auto& [at, t] : file->timeline_runs) {
            const Entry& e = file->entries[at];
            if (!e.counted || !st.in_window(e.ms)) continue;
            seen.insert(file->serial(e));
            if (e.section == which) followed[file->serial(e)].emplace_back(&e, &t);
        }
    for (const std::string& serial : st.options.serials) {
        const auto found = followed.find(serial);
        if (found == followed.end()) {
            // Said once, in the board's section, when no section has a run of it.
            const bool anywhere = seen.count(serial) != 0;
            const bool said = std::any_of(r.timelines.begin(), r.timelines.end(),
                                          [&](const Timeline& t) { return t.serial == serial; });
            if (!model && !anywhere && !said) r.timelines.push_back({serial, model, {}});
            continue;
        }
        auto& runs = found->second;
        std::sort(runs.begin(), runs.end(),
                  [](const auto& a, const auto& b) { return earlier(*a.first, *b.first); });
        Timeline t{serial, model, {}};
        for (const auto& run : runs) {
            t.runs.push_back(*run.second);
            t.runs.back().attempt = static_cast<std::uint32_t>(t.runs.size());
        }
        r.timelines.push_back(std::move(t));
        followed.erase(found);  // a serial asked twice is shown once
    }

    // The first boards that never passed, as the page shows them.
    std::unordered_map<std::string, std::size_t> wanted;
    for (std::size_t i = 0; i < r.never_passed.size() && i < NEVER_PASSED_TIMELINES; ++i) {
        const NeverPassed b = r.never_passed[i];
        wanted.emplace(b.serial, i);
        r.never_passed_timelines.push_back({b.serial, model, {}});
    }
    if (wanted.empty()) return;
    for (const std::uint32_t i : tally.board_order(names)) {
        const LineRun& run = tally.run(i);
        const auto found = wanted.find(std::string(names.serial(run.board)));
        if (found == wanted.end()) continue;
        Timeline& t = r.never_passed_timelines[found->second];
        TimelineRun& shown = t.runs.emplace_back();
        shown.start_ms = run.ms;
        shown.station = st.stations[run.station];
        shown.run_id = run_id_text(line_runs[run.run]->id);
        shown.result = run.result;
        shown.duration_ms = run.duration_ms;
        shown.repaired = run.repaired;
        shown.attempt = static_cast<std::uint32_t>(t.runs.size());
        for (const std::size_t m : tally.modes_of(run)) {
            const Mode mode = mode_at(m);
            shown.findings.push_back({mode.component, mode.kind, {}, {}, {}, {}});
        }
    }
}

// How often the figures look whether to stop.
constexpr std::size_t STOP_EVERY = 1 << 16;

// The section's figures, tables and series, from the runs counted; false
// when stop() said so.
bool section_report(const Summary::State& st, RecordedBoard which, SectionReport& r,
                    bool (*stop)()) {
    const SummaryOptions& o = st.options;
    std::size_t looked = 0;
    const auto stopping = [&] { return stop != nullptr && ++looked % STOP_EVERY == 0 && stop(); };
    // The boards, over all their runs; the window's runs.
    Blocks<Board> boards;
    Index board_index;
    const auto serial_of = [](const Board& b) { return b.serial_text(); };
    std::vector<ModeSet> window_modes;  // of the boards whose runs in the window showed a mode
    std::array<std::uint64_t, MODE_COUNT> mode_runs{};
    std::vector<RunCounts> by_station(st.stations.size());
    std::map<std::int64_t, RunCounts> by_day;
    std::vector<RunCounts> by_shift(o.shifts.size());
    std::map<std::pair<std::int64_t, std::size_t>, RunCounts> by_day_shift;
    std::int64_t first_ms = INT64_MAX, last_ms = INT64_MIN;
    // The line's tables, of the window's runs (the per-run CSV alone draws
    // none of them); a run's number there is into line_runs.
    const bool line = !o.runs || o.html != nullptr;
    LineTally tally;
    std::vector<const Entry*> line_runs;
    static const std::vector<RecordedFinding> NO_FINDINGS;
    const auto count_in_line = [&](const FileRuns& file, const Entry& e, std::uint32_t board) {
        if (!line) return;
        LineRun run;
        run.ms = e.ms;
        run.run = static_cast<std::uint32_t>(line_runs.size());
        run.station = e.station;
        run.board = board;
        run.duration_ms = e.duration_ms;
        run.result = e.result;
        run.repaired = e.repaired;
        line_runs.push_back(&e);
        tally.add(run, e.detail == NONE ? NO_FINDINGS : file.details[e.detail].findings);
    };
    for (const auto& file : st.files)
        for (std::size_t i = 0; i < file->entries.size(); ++i) {
            if (stopping()) return false;
            const Entry& e = file->entries[i];
            if (!e.counted || e.section != which) continue;
            const bool in = st.in_window(e.ms);
            if (in) {
                r.counts.add(e.result);
                first_ms = std::min(first_ms, e.ms);
                last_ms = std::max(last_ms, e.ms);
                by_station[e.station].add(e.result);
                const LocalTime local = local_time(e.ms);
                by_day[local.day].add(e.result);
                const std::size_t shift = shift_of(o.shifts, local.minute);
                by_shift[shift].add(e.result);
                by_day_shift[{shift_day(o.shifts, local), shift}].add(e.result);
                for (std::size_t m = e.modes._Find_first(); m < MODE_COUNT;
                     m = e.modes._Find_next(m))
                    ++mode_runs[m];
                for (unsigned k = 0; k < 8; ++k) {
                    r.channels[k] += (e.channels >> k) & 1u;
                    r.wires[k] += (e.wires >> k) & 1u;
                }
            }
            if (e.serial_size == 0) {
                r.without_serial += in;
                if (in) count_in_line(*file, e, UINT32_MAX);
                continue;
            }
            const std::string_view serial = file->serial(e);
            const std::uint64_t h = text_hash(serial);
            std::size_t where = 0;
            std::uint32_t n = board_index.find(
                h, [&](std::uint32_t k) { return serial_of(boards[k]) == serial; }, where);
            if (n == NONE) {
                n = static_cast<std::uint32_t>(boards.size());
                Board fresh;
                fresh.serial = serial.data();
                fresh.serial_size = e.serial_size;
                boards.push_back(fresh);
                board_index.add(h, n, where,
                                [&](std::uint32_t k) { return text_hash(serial_of(boards[k])); });
            }
            Board& b = boards[n];
            ++b.runs;
            b.passed += e.result == RunResult::Pass;
            if (complete(e.result)) {
                if (b.first == nullptr || earlier(e, *b.first)) b.first = &e;
                if (b.last == nullptr || earlier(*b.last, e)) b.last = &e;
            }
            if (e.result == RunResult::Fail &&
                (b.last_failed == nullptr || earlier(*b.last_failed, e)))
                b.last_failed = &e;
            if (in) {
                count_in_line(*file, e, n);
                ++b.window[0];
                ++b.window[1 + static_cast<int>(e.result)];  // in the order of RunResult
                if (e.modes.any()) {
                    if (b.modes == NONE) {
                        b.modes = static_cast<std::uint32_t>(window_modes.size());
                        window_modes.emplace_back();
                    }
                    window_modes[b.modes] |= e.modes;
                }
            }
        }
    if (r.counts.runs != 0) {
        r.first_ms = first_ms;
        r.last_ms = last_ms;
    }
    r.hourly = o.trend_hourly.value_or(r.counts.runs != 0 && last_ms - first_ms <= 3 * DAY_MS);

    // The boards: those tested in the window, and the cohort of those whose
    // first complete run is in it.
    std::array<std::uint64_t, MODE_COUNT> mode_boards{};
    std::map<std::uint64_t, std::uint64_t> retests;
    std::vector<GroupRow> stations(st.stations.size()), shifts(o.shifts.size()), serials;
    std::map<std::int64_t, GroupRow> days;
    std::map<std::pair<std::int64_t, std::size_t>, GroupRow> day_shifts;
    std::map<std::pair<std::uint32_t, std::int64_t>, YieldPoint> points;
    std::vector<NeverPassed> never_passed;
    const bool by_serial = std::find(o.by.begin(), o.by.end(), Breakdown::Serial) != o.by.end();
    for (std::size_t n = 0; n < boards.size(); ++n) {
        if (stopping()) return false;
        const Board& b = boards[n];
        const bool tested = b.window[0] != 0;
        const bool cohort = b.first != nullptr && st.in_window(b.first->ms);
        if (!tested && !cohort) continue;
        GroupRow* serial_row = nullptr;
        if (tested) {
            ++r.boards;
            if (b.modes != NONE) {
                const ModeSet& shown = window_modes[b.modes];
                for (std::size_t m = shown._Find_first(); m < MODE_COUNT; m = shown._Find_next(m))
                    ++mode_boards[m];
            }
            if (b.passed == 0 && b.last_failed != nullptr) {
                const Entry& f = *b.last_failed;
                never_passed.push_back({std::string(serial_of(b)), b.runs, f.ms,
                                          run_id_text(f.id), st.stations[f.station],
                                          modes_of(f.modes)});
            }
        }
        if (by_serial) {
            serials.push_back({std::string(serial_of(b)), b.window_counts(), 0, 0, 0});
            serial_row = &serials.back();
        }
        if (!cohort) continue;
        ++retests[b.runs - 1];
        const bool first = b.first->result == RunResult::Pass;
        const bool last = b.last->result == RunResult::Pass;
        ++r.judged;
        r.first_passed += first;
        r.final_passed += last;
        const LocalTime local = local_time(b.first->ms);
        const auto count = [&](GroupRow& g) {
            ++g.boards;
            g.first_passed += first;
            g.final_passed += last;
        };
        count(stations[b.first->station]);
        count(days[local.day]);
        const std::size_t shift = shift_of(o.shifts, local.minute);
        count(shifts[shift]);
        count(day_shifts[{shift_day(o.shifts, local), shift}]);
        if (serial_row != nullptr) count(*serial_row);
        YieldPoint& p =
            points[{b.first->station, r.hourly ? floor_div(local.local_ms, HOUR_MS) : local.day}];
        ++p.boards;
        p.passed += first;
    }
    for (std::size_t m = 0; m < MODE_COUNT; ++m)
        if (mode_runs[m] != 0) r.failures.push_back({mode_at(m), mode_runs[m], mode_boards[m]});
    // Most first; ties in the order of the record's names, the same in every language.
    const auto names = [](const Mode& m) {
        return std::pair(component_name(m.component), kind_name(m.kind));
    };
    std::sort(r.failures.begin(), r.failures.end(), [&](const FailureRow& a, const FailureRow& b) {
        return a.runs != b.runs ? a.runs > b.runs : names(a.mode) < names(b.mode);
    });
    for (const auto& [n, count] : retests) r.retests.emplace_back(n, count);
    std::sort(never_passed.begin(), never_passed.end(),
              [](const NeverPassed& a, const NeverPassed& b) {
                  return a.last_ms != b.last_ms ? a.last_ms > b.last_ms : a.serial < b.serial;
              });
    r.never_passed = std::move(never_passed);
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
                if (by_station[i].runs == 0 && stations[i].boards == 0) continue;
                GroupRow g = stations[i];
                g.key = st.stations[i];
                g.counts = by_station[i];
                rows.push_back(std::move(g));
            }
            by_key(rows);
            break;
        case Breakdown::Day:
            for (auto& [day, g] : days) g.key = day_text(day);
            for (const auto& [day, counts] : by_day) {
                GroupRow& g = days[day];
                g.key = day_text(day);
                g.counts = counts;
            }
            for (auto& [day, g] : days) rows.push_back(std::move(g));
            break;
        case Breakdown::Shift:
            for (std::size_t i = 0; i < o.shifts.size(); ++i) {
                GroupRow g = shifts[i];
                g.key = minute_text(o.shifts[i]);
                g.counts = by_shift[i];
                rows.push_back(std::move(g));
            }
            break;
        case Breakdown::Serial:
            rows = std::move(serials);
            by_key(rows);
            break;
        case Breakdown::DayShift:
            for (const auto& [key, counts] : by_day_shift) {
                GroupRow g = day_shifts[key];
                g.key = day_text(key.first) + " " + minute_text(o.shifts[key.second]);
                g.counts = counts;
                rows.push_back(std::move(g));
            }
            break;
        }
        r.breakdowns.emplace_back(by, std::move(rows));
    }
    if (line) {
        const LineNames line_names{
            [&](std::uint32_t i) -> const std::string& { return st.stations[i]; },
            [&](std::uint32_t b) { return serial_of(boards[b]); },
            [&](std::uint32_t a, std::uint32_t b) { return line_runs[a]->id < line_runs[b]->id; }};
        line_tables(st, which, tally, line_names, line_runs, r);
    }
    return true;
}

}  // namespace

std::optional<SummaryReport> Summary::report(bool (*stop)()) const {
    state_->resolve();
    SummaryReport r = state_->out;
    for (const auto& f : state_->files)
        for (std::size_t i = 0; i < f->entries.size(); ++i) {
            const Entry& e = f->entries[i];
            if (!e.counted || !e.log_repaired) continue;
            ++r.log_repairs;
            r.cut_bytes += e.cut_bytes;
        }
    if (!section_report(*state_, RecordedBoard::Board, r.board, stop) ||
        !section_report(*state_, RecordedBoard::Model, r.model, stop))
        return std::nullopt;
    return r;
}

bool Summary::each_run(const std::function<bool(const RunView&)>& visit, bool (*stop)()) const {
    const State& st = *state_;
    st.resolve();
    std::vector<std::pair<const Entry*, const FileRuns*>> order;
    for (const auto& f : st.files)
        for (std::size_t i = 0; i < f->entries.size(); ++i) {
            const Entry& e = f->entries[i];
            if (e.counted && st.in_window(e.ms)) order.emplace_back(&e, f.get());
        }
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return earlier(*a.first, *b.first); });
    // Each run's number among its board's runs, counted as they come in
    // that order: the board's section and serial, and its runs so far.
    struct Attempts {
        RecordedBoard section;
        std::string_view serial;
        std::uint32_t runs;
    };
    std::vector<Attempts> attempts;
    Index attempt_index;
    const auto board_hash = [](RecordedBoard section, std::string_view serial) {
        return text_hash(serial) ^ static_cast<std::uint64_t>(section);
    };
    std::size_t n = 0;
    for (const auto& run : order) {
        const Entry* e = run.first;
        const FileRuns* file = run.second;
        if (stop != nullptr && ++n % STOP_EVERY == 0 && stop()) return false;
        RunView v;
        v.start_ms = e->ms;
        v.id = &e->id;
        v.station = st.stations[e->station];
        v.board = e->section;
        v.result = e->result;
        v.status = e->status;
        v.faults = e->faults;
        v.modes = e->modes;
        v.end_ms = e->end_ms;
        v.duration_ms = e->duration_ms;
        v.repaired = e->repaired;
        if (e->serial_size != 0) {
            v.serial = file->serial(*e);
            const auto section = e->section;  // a lambda may not name a structured binding
            const std::uint64_t h = board_hash(section, v.serial);
            std::size_t where = 0;
            std::uint32_t k = attempt_index.find(
                h,
                [&](std::uint32_t j) {
                    return attempts[j].section == section && attempts[j].serial == v.serial;
                },
                where);
            if (k == NONE) {
                k = static_cast<std::uint32_t>(attempts.size());
                attempts.push_back({e->section, v.serial, 0});
                attempt_index.add(h, k, where, [&](std::uint32_t j) {
                    return board_hash(attempts[j].section, attempts[j].serial);
                });
            }
            v.attempt = ++attempts[k].runs;
        }
        if (e->detail != NONE) {
            std::string_view detail = file->details[e->detail].places;
            for (std::string_view* part : {&v.channels, &v.bits, &v.wires, &v.places}) {
                const std::size_t end = detail.find('\x1f');
                if (end == std::string_view::npos) break;
                *part = detail.substr(0, end);
                detail.remove_prefix(end + 1);
            }
        }
        if (!visit(v)) return false;
    }
    return true;
}

// Local time --------------------------------------------------------------

LocalTime local_time(std::int64_t utc_ms) {
    // The zone's rules, asked once per hour of UTC: the offset at its start
    // and at its last second, and when they differ, the second it changes
    // (found by halving; no zone changes twice in an hour). Right for every
    // instant, in half-hour and quarter-hour zones too.
    thread_local std::int64_t hour = INT64_MIN, before_ms = 0, after_ms = 0, change_s = 3600;
    const std::int64_t h = floor_div(utc_ms, HOUR_MS);
    if (h != hour) {
        const auto offset_at = [](std::int64_t s) -> std::int64_t {
            const auto t = static_cast<std::time_t>(s);
            std::tm tm{};
            return localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff * 1000 : 0;
        };
        before_ms = offset_at(h * 3600);
        after_ms = offset_at(h * 3600 + 3599);
        change_s = 3600;
        if (before_ms != after_ms) {
            std::int64_t low = 0, high = 3599;  // before at low, after at high
            while (high - low > 1) {
                const std::int64_t mid = (low + high) / 2;
                (offset_at(h * 3600 + mid) == before_ms ? low : high) = mid;
            }
            change_s = high;
        }
        hour = h;
    }
    const std::int64_t second = floor_div(utc_ms, 1000) - h * 3600;
    LocalTime l;
    l.local_ms = utc_ms + (second < change_s ? before_ms : after_ms);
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

constexpr std::size_t BUFFER = 2 * MAX_RECORD_LINE;
// An editor's byte order mark, which a log may begin with.
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// One log, line by line, through a buffer of its own size: a line is read
// where it lies, a line too long for a record is passed over unkept. 0, an
// errno, or -1 when stop() said so.
template <typename Stop>
int read_log(int fd, std::uint32_t file, Summary& summary, RecordReader& reader, LogRecord& record,
             std::vector<char>& buffer, const Stop& stop) {
    std::size_t begin = 0, end = 0;  // the bytes read and not yet taken
    std::uint64_t line = 1;
    bool passing_over = false;  // a line too long, so far
    bool at_start = true;       // the log's first bytes are still to be looked at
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
    // Once the log's first bytes are there (or all of it, when shorter).
    const auto skip_bom = [&](bool all) {
        if (!at_start || (end < BOM.size() && !all)) return;
        if (end >= BOM.size() && std::memcmp(buffer.data(), BOM.data(), BOM.size()) == 0)
            begin = BOM.size();
        at_start = false;
    };
    for (;;) {
        skip_bom(false);
        while (!at_start && begin < end) {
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
    skip_bom(true);
    // A last line without its newline.
    if (passing_over || end > begin) {
        std::memset(buffer.data() + end, ' ', RECORD_PADDING);
        take(begin, end);
    }
    return 0;
}

}  // namespace

bool summarise_logs(Summary& summary, const std::vector<const char*>& files, bool (*stop)(),
                    int (*stopped_by)()) {
    std::vector<std::uint32_t> numbers;
    for (const char* name : files) numbers.push_back(summary.add_file(name));
    if (files.empty()) return !stop();
    const std::size_t workers =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::size_t running = workers;
    std::mutex lock;
    std::condition_variable finished;
    const auto stopping = [&] { return stopped.load(std::memory_order_relaxed) || stop(); };
    const auto work = [&] {
        std::vector<char> buffer(BUFFER + RECORD_PADDING);
        RecordReader reader;
        LogRecord record;
        for (std::size_t i; (i = next++) < files.size() && !stopped;) {
            const char* name = files[i];
            const std::uint32_t file = numbers[i];
            const bool standard_input = std::strcmp(name, "-") == 0;
            int fd = STDIN_FILENO;
            if (!standard_input) {
                while ((fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR)
                    if (stopping()) break;
                if (fd < 0 && errno == EINTR) {
                    stopped = true;
                    break;
                }
                if (fd < 0) {
                    summary.unreadable(file, errno);
                    continue;
                }
                posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            }
            const int error = read_log(fd, file, summary, reader, record, buffer, stopping);
            if (!standard_input) ::close(fd);
            if (error < 0) stopped = true;
            if (error > 0) summary.unreadable(file, error);
        }
        const std::lock_guard hold(lock);
        --running;
        finished.notify_all();
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
    {
        std::unique_lock hold(lock);
        while (running != 0) {
            finished.wait_for(hold, std::chrono::milliseconds(50));
            if (running != 0 && stop()) {
                // A worker may wait in open or read (a fifo): the signal
                // again wakes it.
                stopped = true;
                if (stopped_by != nullptr && stopped_by() != 0)
                    for (std::thread& t : threads) pthread_kill(t.native_handle(), stopped_by());
            }
        }
    }
    for (std::thread& t : threads) t.join();
    return !stopped && !stop();
}

namespace {

// Says that standard output (or the HTML file) refused what was for it.
void say_undelivered(const std::string& what, const char* why) {
    write_all(STDERR_FILENO, std::string(program_invocation_short_name) + ": " +
                                 summary_undelivered_text(what, why) + "\n");
}

}  // namespace

namespace {

// Writes text to fd, looking whether to stop between blocks and whenever a
// signal breaks a write off (a reader that does not read blocks it): 0, an
// errno, or -1 when stop() said so.
int write_blocks(int fd, std::string_view text, bool (*stop)()) {
    constexpr std::size_t BLOCK = std::size_t{1} << 20;
    for (std::size_t at = 0; at < text.size();) {
        if (stop()) return -1;
        const ssize_t n = ::write(fd, text.data() + at, std::min(BLOCK, text.size() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        at += static_cast<std::size_t>(n);
    }
    return 0;
}

// Why the page may not be written where it was asked for, before anything
// is read: it is one of the logs (the same file), or a file that exists
// and is not one of our pages (a log named where the page's name was
// left out). An empty text: it may.
std::string page_refusal(const char* page, const std::vector<const char*>& files) {
    struct stat target {};
    if (::stat(page, &target) != 0) return {};
    for (const char* name : files) {
        struct stat log {};
        const bool found = std::strcmp(name, "-") == 0 ? ::fstat(STDIN_FILENO, &log) == 0
                                                       : ::stat(name, &log) == 0;
        if (found && log.st_dev == target.st_dev && log.st_ino == target.st_ino)
            return page_refused_text(true);
    }
    if (!S_ISREG(target.st_mode)) return page_refused_text(false);
    const int fd = ::open(page, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {};  // the write says why
    char head[512];
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    const std::string_view start(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (target.st_size == 0 || start.find(PAGE_GENERATOR) != std::string_view::npos) return {};
    return page_refused_text(false);
}

// The page, through a temporary file beside it renamed into place: 0, an
// errno, or -1 when stop() said so (no file is left behind).
int write_page(const char* page, const std::string& text, bool (*stop)()) {
    std::string temporary = std::string(page) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int error = ::fchmod(fd, 0666 & ~mask) == 0 ? write_blocks(fd, text, stop) : errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && stop()) error = -1;
    if (error == 0 && ::rename(temporary.c_str(), page) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    return error;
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
    const auto ended = [&] { return ENDED_BY_SIGNAL + stopped_by(); };
    SummaryOptions options = given;
    if (options.html != nullptr) {
        // The page is none of what is read: the logs and the serials' file.
        std::vector<const char*> inputs = files;
        if (options.serial_file != nullptr) inputs.push_back(options.serial_file);
        const std::string refusal = page_refusal(options.html, inputs);
        if (!refusal.empty()) {
            say_undelivered("--html " + shown_name(options.html), refusal.c_str());
            return LOG_FAILED;
        }
    }
    if (!read_serial_file(options)) {
        write_all(STDERR_FILENO, std::string(program_invocation_short_name) + ": --serial-file " +
                                     shown_name(options.serial_file) + ": " + std::strerror(errno) +
                                     "\n");
        return LOG_FAILED;
    }
    Summary summary(options);
    if (!summarise_logs(summary, files, stop, stopped_by)) return ended();
    const std::optional<SummaryReport> read = summary.report(stop);
    if (!read) return ended();
    const SummaryReport& report = *read;
    const std::string program = program_invocation_short_name;
    for (const auto& [file, error] : report.unreadable)
        write_all(STDERR_FILENO,
                  program + ": " + shown_name(file) + ": " + std::strerror(error) + "\n");
    int status = report.unreadable.empty() ? NO_FAULT : LOG_FAILED;
    if (options.html != nullptr) {
        const std::string page = summary_html(report);
        const int error = stop() ? -1 : write_page(options.html, page, stop);
        if (error < 0) return ended();
        if (error > 0) {
            say_undelivered("--html " + shown_name(options.html), std::strerror(error));
            status = LOG_FAILED;
        }
    }
    // Every output to standard output in blocks, none held whole.
    int error = 0;
    const std::function<bool(std::string&)> flush = [&](std::string& block) {
        error = write_blocks(STDOUT_FILENO, block, stop);
        return error == 0;
    };
    bool whole = false;
    switch (options.format) {
    case SummaryFormat::Text:
        whole = summary_text(report, flush);
        break;
    case SummaryFormat::Json:
        whole = summary_json(report, flush);
        break;
    case SummaryFormat::Csv:
        whole = options.runs ? summary_runs_csv(summary, flush) : summary_csv(report, flush);
        break;
    }
    if (!whole && error == 0) error = -1;
    if (error == 0 && stop()) error = -1;
    if (error < 0) return ended();
    if (error > 0) {
        say_undelivered("", std::strerror(error));
        return LOG_FAILED;
    }
    return status;
}

}  // namespace sccio::summary
