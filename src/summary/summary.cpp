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
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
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
        std::size_t i = static_cast<std::size_t>(hash) & mask;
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

// A run as it was read, all the summary keeps of it: 88 bytes.
struct Entry {
    std::int64_t ms = 0;  // its start
    std::int64_t end_ms = 0;
    RunId id;
    std::uint64_t content = 0;  // a hash of what the record says of the run
    std::uint64_t line = 0, faults = 0;
    std::uint32_t serial_at = 0;  // in its file's texts
    std::uint32_t station = 0;    // its file's station, then the summary's
    std::uint32_t cut_bytes = 0;
    std::uint32_t duration_ms = 0;  // at most UINT32_MAX
    std::uint32_t detail = NONE;    // its findings, into its file's details; NONE: none
    // Its number among its board's runs in the window (1: the first), once counted.
    std::uint32_t attempt = 0;
    std::uint8_t serial_size = 0;  // 0: none
    RecordedBoard section = RecordedBoard::Board;
    RunResult result = RunResult::Pass;
    std::uint8_t status = 0;
    bool log_repaired : 1 = false;  // its log was mended before it
    bool repaired : 1 = false;      // the board was repaired before the run
    bool counted : 1 = true;        // false: a copy of a run read before
};
static_assert(sizeof(Entry) <= 88);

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
    std::uint8_t channels = 0, wires = 0;  // a bit for each the findings named
    std::string places;                    // channels, bits, wires, places, each ended by US
    std::vector<std::uint32_t> cells;      // as the line's tables count them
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

namespace {

// A run of a file: the file's number, the run's place there.
struct Ref {
    std::uint32_t file = 0, index = 0;
};

}  // namespace

struct Summary::State {
    SummaryOptions options;
    std::vector<std::unique_ptr<FileRuns>> files;
    std::unordered_set<std::string> followed;  // --serial

    // Made from the files once they are read (by resolve).
    mutable bool resolved = false;
    mutable std::vector<std::string> stations;
    mutable SummaryReport out;  // what is said of the reading
    // Every run counted has its attempt (by report, or by each_run).
    mutable bool numbered = false;

    bool in_window(std::int64_t ms) const {
        return !(options.since_ms && ms < *options.since_ms) &&
               !(options.until_ms && ms >= *options.until_ms);
    }
    const Entry& entry(Ref r) const { return files[r.file]->entries[r.index]; }
    Entry& entry(Ref r) { return files[r.file]->entries[r.index]; }
    const FileRuns& file(Ref r) const { return *files[r.file]; }
    std::string_view serial(Ref r) const { return file(r).serial(entry(r)); }
    const Detail* detail(Ref r) const {
        const Entry& e = entry(r);
        return e.detail == NONE ? nullptr : &file(r).details[e.detail];
    }

    // Picks the copy of each run that counts, and the summary's stations;
    // false when stop() said so.
    bool resolve(bool (*stop)()) const;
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

// The summary's workers: one per processor.
std::size_t worker_count() {
    return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

// work(worker, i) for every i below n, each worker taking the next i in
// turn; false when stop() said so (work is then not given the rest).
template <typename Work>
bool in_parallel(std::size_t most, std::size_t n, bool (*stop)(), const Work& work) {
    const std::size_t workers = std::min(most, std::max<std::size_t>(n, 1));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    const auto run = [&](std::size_t worker) {
        for (std::size_t i; !stopped.load(std::memory_order_relaxed) && (i = next++) < n;) {
            if (stop != nullptr && stop()) {
                stopped = true;
                break;
            }
            work(worker, i);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(run, w);
    run(0);
    for (std::thread& t : threads) t.join();
    return !stopped;
}

// The runs of every file, numbered one after another, in parts for the
// workers: part k is the runs from first_of(k) to first_of(k + 1).
struct Parts {
    std::vector<std::size_t> file_starts;  // each file's first run, and the end
    std::size_t count = 0;
    // The workers that count them: one per processor, or one alone for a
    // few runs (threads would cost more than they save).
    std::size_t workers = 1;
    std::size_t runs() const { return file_starts.back(); }
    std::size_t first_of(std::size_t k) const {
        return static_cast<std::size_t>(std::uint64_t{runs()} * k / count);
    }
    // Each run of part k, as its file and place, in order.
    template <typename Visit>
    void each(std::size_t k, const Visit& visit) const {
        const std::size_t from = first_of(k), to = first_of(k + 1);
        auto file = static_cast<std::uint32_t>(
            std::upper_bound(file_starts.begin(), file_starts.end(), from) - file_starts.begin() -
            1);
        for (std::size_t n = from; n < to; ++n) {
            while (n >= file_starts[file + 1]) ++file;
            visit(Ref{file, static_cast<std::uint32_t>(n - file_starts[file])});
        }
    }
};

Parts parts_of(const std::vector<std::unique_ptr<FileRuns>>& files) {
    Parts p;
    p.file_starts.push_back(0);
    for (const auto& f : files) p.file_starts.push_back(p.file_starts.back() + f->entries.size());
    p.workers = p.runs() < 16384 ? 1 : worker_count();
    p.count = std::max<std::size_t>(1, std::min(p.runs() / 4096, p.workers * 4));
    return p;
}

// Runs in shards: shard s holds refs[starts[s]] to refs[starts[s + 1]],
// in the order of the files and their lines.
constexpr std::size_t SHARDS = 256;
struct Shards {
    std::vector<Ref> refs;
    std::array<std::size_t, SHARDS + 1> starts{};
    std::size_t size(std::size_t s) const { return starts[s + 1] - starts[s]; }
    const Ref* begin(std::size_t s) const { return refs.data() + starts[s]; }
};

// The runs that shard_of(ref) gives a shard (below SHARDS; NONE: none),
// in their shards; false when stop() said so.
template <typename ShardOf>
bool in_shards(const Parts& parts, Shards& out, bool (*stop)(), const ShardOf& shard_of) {
    std::vector<std::array<std::size_t, SHARDS>> counts(parts.count);
    if (!in_parallel(parts.workers, parts.count, stop, [&](std::size_t, std::size_t k) {
            counts[k].fill(0);
            parts.each(k, [&](Ref r) {
                const std::uint32_t s = shard_of(r);
                if (s != NONE) ++counts[k][s];
            });
        }))
        return false;
    std::size_t at = 0;
    for (std::size_t s = 0; s < SHARDS; ++s) {
        out.starts[s] = at;
        for (std::size_t k = 0; k < parts.count; ++k) {
            const std::size_t n = counts[k][s];
            counts[k][s] = at;  // where part k's runs of shard s go
            at += n;
        }
    }
    out.starts[SHARDS] = at;
    out.refs.assign(at, Ref{});
    return in_parallel(parts.workers, parts.count, stop, [&](std::size_t, std::size_t k) {
        parts.each(k, [&](Ref r) {
            const std::uint32_t s = shard_of(r);
            if (s != NONE) out.refs[counts[k][s]++] = r;
        });
    });
}

std::uint64_t id_hash(const RunId& id) {
    return mix(id.high ^ mix(id.low));
}

std::uint32_t shard_of_hash(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 56);
}
static_assert(SHARDS == 256);

// The items of parts as one list in the order of less, sorted by the
// workers at once: cut into ranges where a sample of them says, each range
// gathered and sorted on its own. The parts are let go of.
template <typename T, typename Less>
std::vector<T> sorted(std::vector<std::vector<T>>& parts, const Less& less, std::size_t workers) {
    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    const std::size_t ranges =
        std::min<std::size_t>(SHARDS, std::max<std::size_t>(1, total / 4096));
    const std::size_t every = std::max<std::size_t>(1, total / (ranges * 16));
    std::vector<T> sample;
    for (const auto& p : parts)
        for (std::size_t i = 0; i < p.size(); i += every) sample.push_back(p[i]);
    std::sort(sample.begin(), sample.end(), less);
    std::vector<T> splitters;
    for (std::size_t j = 1; j < ranges && !sample.empty(); ++j)
        splitters.push_back(sample[sample.size() * j / ranges]);
    const auto range_of = [&](const T& item) {
        return static_cast<std::size_t>(
            std::upper_bound(splitters.begin(), splitters.end(), item, less) - splitters.begin());
    };
    // Where each part's items of each range go.
    std::vector<std::vector<std::size_t>> at(parts.size(), std::vector<std::size_t>(ranges + 1));
    in_parallel(workers, parts.size(), nullptr, [&](std::size_t, std::size_t k) {
        for (const T& item : parts[k]) ++at[k][range_of(item)];
    });
    std::vector<std::size_t> starts(ranges + 1);
    std::size_t next = 0;
    for (std::size_t r = 0; r < ranges; ++r) {
        starts[r] = next;
        for (auto& counts : at) {
            const std::size_t n = counts[r];
            counts[r] = next;
            next += n;
        }
    }
    starts[ranges] = next;
    std::vector<T> out(total);
    in_parallel(workers, parts.size(), nullptr, [&](std::size_t, std::size_t k) {
        for (T& item : parts[k]) out[at[k][range_of(item)]++] = std::move(item);
        std::vector<T>().swap(parts[k]);
    });
    in_parallel(workers, ranges, nullptr, [&](std::size_t, std::size_t r) {
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(starts[r]),
                  out.begin() + static_cast<std::ptrdiff_t>(starts[r + 1]), less);
    });
    return out;
}

}  // namespace

bool Summary::State::resolve(bool (*stop)()) const {
    if (resolved) return true;
    std::unordered_map<std::string, std::uint32_t> station_index;
    std::vector<std::vector<std::uint32_t>> station_of;  // a file's station: the summary's
    stations.clear();
    for (const auto& f : files) {
        std::vector<std::uint32_t>& of = station_of.emplace_back();
        for (const std::string& name : f->stations) {
            auto [it, added] =
                station_index.try_emplace(name, static_cast<std::uint32_t>(stations.size()));
            if (added) stations.push_back(name);
            of.push_back(it->second);
        }
    }
    for (const auto& f : files) {
        for (std::uint64_t line : f->not_record_lines)
            if (out.not_record_lines.size() < NAMED_LINES)
                out.not_record_lines.push_back({f->name, line});
        out.not_records += f->not_records;
        if (f->error != 0) out.unreadable.emplace_back(f->name, f->error);
    }
    const Parts parts = parts_of(files);
    if (!in_parallel(parts.workers, parts.count, stop, [&](std::size_t, std::size_t k) {
            parts.each(k, [&](Ref r) {
                Entry& e = files[r.file]->entries[r.index];
                e.station = station_of[r.file][e.station];
            });
        }))
        return false;
    // Every copy of a run, by the shard of its id; in a shard, in the order
    // of the files and their lines: the first is where the run was read first.
    Shards shards;
    if (!in_shards(parts, shards, stop, [&](Ref r) { return shard_of_hash(id_hash(entry(r).id)); }))
        return false;
    struct Again {
        Ref copy, kept;
        bool conflict;
    };
    struct Said {
        std::uint64_t duplicates = 0, conflicts = 0;
        std::vector<Again> named;  // the first of each shard
    };
    std::vector<Said> said(parts.workers);
    // The marks of the copies are the files' (held by pointer).
    const auto mark = [&](Ref r) -> Entry& { return files[r.file]->entries[r.index]; };
    if (!in_parallel(parts.workers, SHARDS, stop, [&](std::size_t worker, std::size_t s) {
            Said& w = said[worker];
            std::vector<Ref> kept;
            Index index;
            std::size_t named = 0;
            for (const Ref* r = shards.begin(s); r != shards.begin(s) + shards.size(s); ++r) {
                Entry& e = mark(*r);
                const std::uint64_t h = id_hash(e.id);
                std::size_t where = 0;
                const std::uint32_t found = index.find(
                    h, [&](std::uint32_t k) { return entry(kept[k]).id == e.id; }, where);
                if (found == NONE) {
                    kept.push_back(*r);
                    index.add(h, static_cast<std::uint32_t>(kept.size() - 1), where,
                              [&](std::uint32_t j) { return id_hash(entry(kept[j]).id); });
                    continue;
                }
                Ref& first = kept[found];
                Entry& before = mark(first);
                const bool conflict = before.content != e.content;
                ++w.duplicates;
                w.conflicts += conflict;
                if (named++ < NAMED_LINES) w.named.push_back({*r, first, conflict});
                if (conflict && ranks_before(e, before)) {
                    before.counted = false;
                    first = *r;
                } else {
                    e.counted = false;
                }
            }
        }))
        return false;
    std::vector<Again> named;
    for (const Said& w : said) {
        out.duplicates += w.duplicates;
        out.conflicts += w.conflicts;
        named.insert(named.end(), w.named.begin(), w.named.end());
    }
    std::sort(named.begin(), named.end(), [](const Again& a, const Again& b) {
        return std::pair(a.copy.file, a.copy.index) < std::pair(b.copy.file, b.copy.index);
    });
    for (std::size_t i = 0; i < named.size() && i < NAMED_LINES; ++i) {
        const Again& a = named[i];
        out.duplicate_runs.push_back({run_id_text(entry(a.copy).id),
                                      {files[a.copy.file]->name, entry(a.copy).line},
                                      files[a.kept.file]->name,
                                      a.conflict});
    }
    resolved = true;
    return true;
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
            for (const RecordedFinding& finding : r.findings) {
                d.modes.set(mode_index({finding.component, finding.kind}));
                if (finding.component == Component::Scc)
                    for (const unsigned c : finding.channels)
                        d.channels = static_cast<std::uint8_t>(d.channels | 1u << (c & 7));
                if (finding.component == Component::Binio)
                    for (const unsigned w : finding.wires)
                        d.wires = static_cast<std::uint8_t>(d.wires | 1u << (w & 7));
            }
            d.places = std::move(places);
            d.cells = line_cells(r.findings);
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

// The boards followed (--serial), in the order asked, each run numbered:
// the runs counted in the window.
void followed_timelines(const Summary::State& st, RecordedBoard which, SectionReport& r) {
    const bool model = which == RecordedBoard::Model;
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
}

// The boards of a cohort counted in a row: how many, how many passed their
// first complete run, how many their last.
struct Cohort {
    std::uint64_t boards = 0, first_passed = 0, final_passed = 0;
    void add(bool first, bool last) {
        ++boards;
        first_passed += first;
        final_passed += last;
    }
    void add(const Cohort& c) {
        boards += c.boards;
        first_passed += c.first_passed;
        final_passed += c.final_passed;
    }
    void put(GroupRow& g) const {
        g.boards = boards;
        g.first_passed = first_passed;
        g.final_passed = final_passed;
    }
};

void add_counts(RunCounts& to, const RunCounts& from) {
    to.runs += from.runs;
    to.passed += from.passed;
    to.failed += from.failed;
    to.interrupted += from.interrupted;
    to.errors += from.errors;
}

template <typename Key, typename Value, typename Add>
void add_map(std::map<Key, Value>& to, const std::map<Key, Value>& from, const Add& add) {
    for (const auto& [key, value] : from) add(to[key], value);
}

// A board that never passed: where its last failing run is among the runs
// counted, each board's together.
using NeverItem = std::uint32_t;

// What a worker counts of one section: its share of the window's runs, and
// of the boards (every run of a board in one share). The shares add up.
struct Tally {
    RunCounts counts;
    std::uint64_t without_serial = 0;
    std::vector<RunCounts> by_station;
    std::map<std::int64_t, RunCounts> by_day;
    std::vector<RunCounts> by_shift;
    std::map<std::pair<std::int64_t, std::size_t>, RunCounts> by_day_shift;
    std::array<std::uint64_t, MODE_COUNT> mode_runs{}, mode_boards{};
    std::array<std::uint64_t, 8> channels{}, wires{};
    std::uint64_t boards = 0, judged = 0, first_passed = 0, final_passed = 0;
    std::map<std::uint64_t, std::uint64_t> retests;
    std::vector<Cohort> stations, shifts;
    std::map<std::int64_t, Cohort> days;
    std::map<std::pair<std::int64_t, std::size_t>, Cohort> day_shifts;
    std::map<std::pair<std::uint32_t, std::int64_t>, YieldPoint> points;
    std::vector<NeverItem> never_passed;
    // Its first boards that never passed, as the page shows them: the
    // board and its timeline, the one shown last on top.
    std::vector<std::pair<NeverItem, Timeline>> shown;
    LineTally line;
    std::uint64_t log_repairs = 0, cut_bytes = 0;

    Tally(std::size_t station_count, std::size_t shift_count)
        : by_station(station_count),
          by_shift(shift_count),
          stations(station_count),
          shifts(shift_count) {}

    void add(Tally& t) {
        add_counts(counts, t.counts);
        without_serial += t.without_serial;
        for (std::size_t i = 0; i < by_station.size(); ++i) {
            add_counts(by_station[i], t.by_station[i]);
            stations[i].add(t.stations[i]);
        }
        for (std::size_t i = 0; i < by_shift.size(); ++i) {
            add_counts(by_shift[i], t.by_shift[i]);
            shifts[i].add(t.shifts[i]);
        }
        add_map(by_day, t.by_day, add_counts);
        add_map(by_day_shift, t.by_day_shift, add_counts);
        const auto add_cohort = [](Cohort& a, const Cohort& b) { a.add(b); };
        add_map(days, t.days, add_cohort);
        add_map(day_shifts, t.day_shifts, add_cohort);
        add_map(points, t.points, [](YieldPoint& a, const YieldPoint& b) {
            a.boards += b.boards;
            a.passed += b.passed;
        });
        add_map(retests, t.retests, [](std::uint64_t& a, std::uint64_t b) { a += b; });
        for (std::size_t m = 0; m < MODE_COUNT; ++m) {
            mode_runs[m] += t.mode_runs[m];
            mode_boards[m] += t.mode_boards[m];
        }
        for (std::size_t k = 0; k < 8; ++k) {
            channels[k] += t.channels[k];
            wires[k] += t.wires[k];
        }
        boards += t.boards;
        judged += t.judged;
        first_passed += t.first_passed;
        final_passed += t.final_passed;
        log_repairs += t.log_repairs;
        cut_bytes += t.cut_bytes;
        line.merge(t.line);
    }
};

// The figures of both sections from the runs counted, by the workers.
class Figures {
public:
    Figures(const Summary::State& st, bool (*stop)()) : st_(st), stop_(stop) {}
    bool count(std::array<SectionReport, 2>& sections, SummaryReport& report);

private:
    // The window's runs of a section: their first and last start.
    struct Span {
        std::int64_t first = INT64_MAX, last = INT64_MIN;
    };
    bool spans();
    void count_shard(const std::array<Tally*, 2>& tallies, std::size_t shard);
    void count_run(Tally& t, Ref ref, const Entry& e);
    void count_board(Tally& t, std::size_t shard, const Ref* runs, std::size_t n);
    bool split_serials();
    std::uint32_t serial_shard(std::string_view serial) const;
    bool ranks_first(const NeverItem& a, const NeverItem& b) const;
    void assemble(std::size_t section, std::vector<Tally*>& tallies, SectionReport& r);

    const Summary::State& st_;
    bool (*stop_)();
    std::array<Span, 2> spans_{};
    std::array<bool, 2> hourly_{};
    Parts parts_;
    Shards shards_;
    // The shards' runs once counted, each board's together (for its row).
    std::shared_ptr<const std::vector<Ref>> refs_;
    const Ref* runs_ = nullptr;  // the same runs, while they are counted and after
    bool line_ = false, by_serial_ = false;
    // The serials that part the boards into shards, rising: the shards
    // hold the boards in the order of their serials, one range each.
    std::vector<std::string_view> splitters_;
    // Each section's rows by serial, by shard, each shard's in order: where
    // the board's runs begin in the shards' runs.
    std::array<std::vector<std::vector<std::uint32_t>>, 2> serials_;
};

bool Figures::spans() {
    std::vector<std::array<Span, 2>> found(parts_.count);
    if (!in_parallel(parts_.workers, parts_.count, stop_, [&](std::size_t, std::size_t k) {
            parts_.each(k, [&](Ref r) {
                const Entry& e = st_.entry(r);
                if (!e.counted || !st_.in_window(e.ms)) return;
                Span& s = found[k][static_cast<std::size_t>(e.section)];
                s.first = std::min(s.first, e.ms);
                s.last = std::max(s.last, e.ms);
            });
        }))
        return false;
    for (const auto& f : found)
        for (std::size_t i = 0; i < 2; ++i) {
            spans_[i].first = std::min(spans_[i].first, f[i].first);
            spans_[i].last = std::max(spans_[i].last, f[i].last);
        }
    for (std::size_t i = 0; i < 2; ++i)
        hourly_[i] = st_.options.trend_hourly.value_or(
            spans_[i].first <= spans_[i].last && spans_[i].last - spans_[i].first <= 3 * DAY_MS);
    return true;
}

void Figures::count_run(Tally& t, Ref ref, const Entry& e) {
    const SummaryOptions& o = st_.options;
    const Detail* d = st_.detail(ref);
    t.counts.add(e.result);
    t.by_station[e.station].add(e.result);
    const LocalTime local = local_time(e.ms);
    t.by_day[local.day].add(e.result);
    const std::size_t shift = shift_of(o.shifts, local.minute);
    t.by_shift[shift].add(e.result);
    t.by_day_shift[{shift_day(o.shifts, local), shift}].add(e.result);
    if (d != nullptr) {
        for (std::size_t m = d->modes._Find_first(); m < MODE_COUNT; m = d->modes._Find_next(m))
            ++t.mode_runs[m];
        for (unsigned k = 0; k < 8; ++k) {
            t.channels[k] += (d->channels >> k) & 1u;
            t.wires[k] += (d->wires >> k) & 1u;
        }
    }
    if (line_) {
        static const std::vector<std::uint32_t> NO_CELLS;
        t.line.add_run(e.station, e.result, e.duration_ms, e.ms,
                       d == nullptr ? NO_CELLS : d->cells);
    }
}

bool Figures::ranks_first(const NeverItem& a, const NeverItem& b) const {
    // The latest failure first, then by serial.
    const Entry &x = st_.entry(runs_[a]), &y = st_.entry(runs_[b]);
    if (x.ms != y.ms) return x.ms > y.ms;
    return st_.serial(runs_[a]) < st_.serial(runs_[b]);
}

// One board's runs, in the order of start and run id.
void Figures::count_board(Tally& t, std::size_t shard, const Ref* runs, std::size_t n) {
    const SummaryOptions& o = st_.options;
    const Entry* first = nullptr;
    const Entry* last = nullptr;
    const Ref* last_failed = nullptr;
    std::uint32_t passed = 0;
    std::array<std::uint32_t, 5> window{};
    ModeSet modes;
    thread_local std::vector<BoardRun> line_runs;
    line_runs.clear();
    for (std::size_t i = 0; i < n; ++i) {
        Entry& e = st_.files[runs[i].file]->entries[runs[i].index];
        passed += e.result == RunResult::Pass;
        if (complete(e.result)) {
            if (first == nullptr) first = &e;
            last = &e;
        }
        if (e.result == RunResult::Fail) last_failed = &runs[i];
        e.attempt = 0;
        if (!st_.in_window(e.ms)) continue;
        count_run(t, runs[i], e);
        ++window[0];
        ++window[1 + static_cast<int>(e.result)];  // in the order of RunResult
        e.attempt = window[0];
        if (const Detail* d = st_.detail(runs[i])) modes |= d->modes;
        if (line_) line_runs.push_back({e.station, e.result, e.repaired});
    }
    const std::string_view serial = st_.serial(runs[0]);
    if (line_ && !line_runs.empty()) t.line.add_board(line_runs, serial);
    const bool tested = window[0] != 0;
    const bool cohort = first != nullptr && st_.in_window(first->ms);
    if (!tested && !cohort) return;
    if (tested) {
        ++t.boards;
        for (std::size_t m = modes._Find_first(); m < MODE_COUNT; m = modes._Find_next(m))
            ++t.mode_boards[m];
        if (passed == 0 && last_failed != nullptr) {
            const auto item = static_cast<NeverItem>(last_failed - shards_.refs.data());
            t.never_passed.push_back(item);
            const auto shown_after = [&](const auto& a, const auto& b) {
                return ranks_first(a.first, b.first);
            };
            if (line_ && (t.shown.size() < NEVER_PASSED_TIMELINES ||
                          ranks_first(item, t.shown.front().first))) {
                if (t.shown.size() == NEVER_PASSED_TIMELINES) {
                    std::pop_heap(t.shown.begin(), t.shown.end(), shown_after);
                    t.shown.pop_back();
                }
                const bool model = st_.entry(runs[0]).section == RecordedBoard::Model;
                Timeline timeline{std::string(serial), model, {}};
                for (std::size_t i = 0; i < n; ++i) {
                    const Entry& e = st_.entry(runs[i]);
                    if (!st_.in_window(e.ms)) continue;
                    TimelineRun& shown = timeline.runs.emplace_back();
                    shown.start_ms = e.ms;
                    shown.station = st_.stations[e.station];
                    shown.run_id = run_id_text(e.id);
                    shown.result = e.result;
                    shown.duration_ms = e.duration_ms;
                    shown.repaired = e.repaired;
                    shown.attempt = e.attempt;
                    if (const Detail* d = st_.detail(runs[i]))
                        for (const Mode m : modes_of(d->modes))
                            shown.findings.push_back({m.component, m.kind, {}, {}, {}, {}});
                }
                t.shown.emplace_back(item, std::move(timeline));
                std::push_heap(t.shown.begin(), t.shown.end(), shown_after);
            }
        }
    }
    if (by_serial_)
        serials_[static_cast<std::size_t>(st_.entry(runs[0]).section)][shard].push_back(
            static_cast<std::uint32_t>(runs - shards_.refs.data()));
    if (!cohort) return;
    ++t.retests[n - 1];
    const bool first_pass = first->result == RunResult::Pass;
    const bool last_pass = last->result == RunResult::Pass;
    ++t.judged;
    t.first_passed += first_pass;
    t.final_passed += last_pass;
    const LocalTime local = local_time(first->ms);
    t.stations[first->station].add(first_pass, last_pass);
    t.days[local.day].add(first_pass, last_pass);
    const std::size_t shift = shift_of(o.shifts, local.minute);
    t.shifts[shift].add(first_pass, last_pass);
    t.day_shifts[{shift_day(o.shifts, local), shift}].add(first_pass, last_pass);
    const bool hourly = hourly_[static_cast<std::size_t>(first->section)];
    YieldPoint& p =
        t.points[{first->station, hourly ? floor_div(local.local_ms, HOUR_MS) : local.day}];
    ++p.boards;
    p.passed += first_pass;
}

void Figures::count_shard(const std::array<Tally*, 2>& tallies, std::size_t shard) {
    // The runs without a serial count alone; the others by board, each
    // board's runs together in the order of start and run id.
    Ref* const from = shards_.refs.data() + shards_.starts[shard];
    Ref* const to = from + shards_.size(shard);
    Ref* const alone =
        std::partition(from, to, [&](Ref r) { return st_.entry(r).serial_size != 0; });
    for (const Ref* r = alone; r != to; ++r) {
        Entry& e = st_.files[r->file]->entries[r->index];
        e.attempt = 0;
        if (!st_.in_window(e.ms)) continue;
        Tally& t = *tallies[static_cast<std::size_t>(e.section)];
        ++t.without_serial;
        count_run(t, *r, e);
    }
    // In the order of serial, section, start and run id.
    struct Key {
        std::string_view serial;
        Ref ref;
    };
    thread_local std::vector<Key> keys;
    keys.clear();
    for (const Ref* r = from; r != alone; ++r) keys.push_back({st_.serial(*r), *r});
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.serial != b.serial) return a.serial < b.serial;
        const Entry &x = st_.entry(a.ref), &y = st_.entry(b.ref);
        if (x.section != y.section) return x.section < y.section;
        return earlier(x, y);
    });
    for (std::size_t i = 0; i < keys.size(); ++i) from[i] = keys[i].ref;
    for (std::size_t i = 0; i < keys.size();) {
        const Entry& e = st_.entry(from[i]);
        std::size_t end = i + 1;
        while (end < keys.size() && keys[end].serial == keys[i].serial &&
               st_.entry(from[end]).section == e.section)
            ++end;
        count_board(*tallies[static_cast<std::size_t>(e.section)], shard, from + i, end - i);
        i = end;
    }
}

bool Figures::split_serials() {
    // A sample of the serials, about sixteen for each shard.
    const std::size_t every = std::max<std::size_t>(1, parts_.runs() / (SHARDS * 16));
    std::vector<std::vector<std::string_view>> samples(parts_.count);
    if (!in_parallel(parts_.workers, parts_.count, stop_, [&](std::size_t, std::size_t k) {
            std::size_t n = 0;
            parts_.each(k, [&](Ref r) {
                const Entry& e = st_.entry(r);
                if (e.counted && e.serial_size != 0 && n++ % every == 0)
                    samples[k].push_back(st_.serial(r));
            });
        }))
        return false;
    std::vector<std::string_view> all;
    for (const auto& s : samples) all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (std::size_t j = 1; j < SHARDS && !all.empty(); ++j) {
        const std::string_view split = all[all.size() * j / SHARDS];
        if (splitters_.empty() || splitters_.back() != split) splitters_.push_back(split);
    }
    return true;
}

std::uint32_t Figures::serial_shard(std::string_view serial) const {
    return static_cast<std::uint32_t>(
        std::upper_bound(splitters_.begin(), splitters_.end(), serial) - splitters_.begin());
}

void Figures::assemble(std::size_t section, std::vector<Tally*>& tallies, SectionReport& r) {
    const SummaryOptions& o = st_.options;
    Tally& t = *tallies[0];
    for (std::size_t i = 1; i < tallies.size(); ++i) t.add(*tallies[i]);
    r.counts = t.counts;
    if (r.counts.runs != 0) {
        r.first_ms = spans_[section].first;
        r.last_ms = spans_[section].last;
    }
    r.hourly = hourly_[section];
    r.boards = t.boards;
    r.judged = t.judged;
    r.first_passed = t.first_passed;
    r.final_passed = t.final_passed;
    r.without_serial = t.without_serial;
    r.channels = t.channels;
    r.wires = t.wires;
    for (std::size_t m = 0; m < MODE_COUNT; ++m)
        if (t.mode_runs[m] != 0)
            r.failures.push_back({mode_at(m), t.mode_runs[m], t.mode_boards[m]});
    // Most first; ties in the order of the record's names, the same in every language.
    const auto names = [](const Mode& m) {
        return std::pair(component_name(m.component), kind_name(m.kind));
    };
    std::sort(r.failures.begin(), r.failures.end(), [&](const FailureRow& a, const FailureRow& b) {
        return a.runs != b.runs ? a.runs > b.runs : names(a.mode) < names(b.mode);
    });
    for (const auto& [n, count] : t.retests) r.retests.emplace_back(n, count);
    for (const auto& [key, p] : t.points) {
        const std::string& name = st_.stations[key.first];
        if (r.yield_over_time.empty() || r.yield_over_time.back().station != name)
            r.yield_over_time.push_back({name, {}});
        r.yield_over_time.back().points.push_back({key.second, p.boards, p.passed});
    }
    std::sort(r.yield_over_time.begin(), r.yield_over_time.end(),
              [](const YieldSeries& a, const YieldSeries& b) { return a.station < b.station; });

    // The boards that never passed, and the rows by serial: each row made
    // when it is asked for.
    const Summary::State* st = &st_;
    std::vector<std::vector<NeverItem>> never;
    for (Tally* w : tallies) never.push_back(std::move(w->never_passed));
    auto never_passed = std::make_shared<const std::vector<NeverItem>>(sorted(
        never, [&](const NeverItem& a, const NeverItem& b) { return ranks_first(a, b); },
        parts_.workers));
    const std::shared_ptr<const std::vector<Ref>> runs = refs_;
    r.never_passed = Rows<NeverPassed>(
        never_passed->size(),
        [st, never_passed, runs](std::size_t i) {
            const Ref* const all = runs->data();
            const Ref* const at = all + (*never_passed)[i];
            const Entry& f = st->entry(*at);
            const std::string_view serial = st->serial(*at);
            // The board's runs, around its last failing one.
            const auto same = [&](const Ref* p) {
                return st->entry(*p).section == f.section && st->serial(*p) == serial;
            };
            const Ref *first = at, *end = at + 1;
            while (first != all && same(first - 1)) --first;
            while (end != all + runs->size() && same(end)) ++end;
            const Detail* d = st->detail(*at);
            return NeverPassed{std::string(serial),
                               static_cast<std::uint64_t>(end - first),
                               f.ms,
                               run_id_text(f.id),
                               st->stations[f.station],
                               d == nullptr ? std::vector<Mode>{} : modes_of(d->modes)};
        },
        parts_.workers);
    if (line_) {
        std::vector<std::pair<NeverItem, Timeline>> shown;
        for (Tally* w : tallies)
            for (auto& s : w->shown) shown.push_back(std::move(s));
        std::sort(shown.begin(), shown.end(),
                  [&](const auto& a, const auto& b) { return ranks_first(a.first, b.first); });
        for (std::size_t i = 0; i < shown.size() && i < NEVER_PASSED_TIMELINES; ++i)
            r.never_passed_timelines.push_back(std::move(shown[i].second));
    }

    for (const Breakdown by : o.by) {
        std::vector<GroupRow> rows;
        switch (by) {
        case Breakdown::Station:
            for (std::size_t i = 0; i < st_.stations.size(); ++i) {
                if (t.by_station[i].runs == 0 && t.stations[i].boards == 0) continue;
                GroupRow& g = rows.emplace_back();
                t.stations[i].put(g);
                g.key = st_.stations[i];
                g.counts = t.by_station[i];
            }
            by_key(rows);
            break;
        case Breakdown::Day: {
            std::map<std::int64_t, GroupRow> days;
            for (const auto& [day, c] : t.days) c.put(days[day]);
            for (const auto& [day, counts] : t.by_day) days[day].counts = counts;
            for (auto& [day, g] : days) {
                g.key = day_text(day);
                rows.push_back(std::move(g));
            }
            break;
        }
        case Breakdown::Shift:
            for (std::size_t i = 0; i < o.shifts.size(); ++i) {
                GroupRow& g = rows.emplace_back();
                t.shifts[i].put(g);
                g.key = minute_text(o.shifts[i]);
                g.counts = t.by_shift[i];
            }
            break;
        case Breakdown::Serial:
            break;
        case Breakdown::DayShift:
            for (const auto& [key, counts] : t.by_day_shift) {
                GroupRow& g = rows.emplace_back();
                const auto found = t.day_shifts.find(key);
                if (found != t.day_shifts.end()) found->second.put(g);
                g.key = day_text(key.first) + " " + minute_text(o.shifts[key.second]);
                g.counts = counts;
            }
            break;
        }
        if (by != Breakdown::Serial) {
            r.breakdowns.emplace_back(by, std::move(rows));
            continue;
        }
        // The shards' rows one after another: in the order of serial. Each
        // row made from the board's runs when it is asked for.
        auto shards = std::make_shared<const std::vector<std::vector<std::uint32_t>>>(
            std::move(serials_[section]));
        std::vector<std::size_t> starts = {0};
        for (const auto& rows_of : *shards) starts.push_back(starts.back() + rows_of.size());
        r.breakdowns.emplace_back(
            by, Rows<GroupRow>(
                    starts.back(),
                    [st, shards, starts, runs](std::size_t i) {
                        const auto s = static_cast<std::size_t>(
                            std::upper_bound(starts.begin(), starts.end(), i) - starts.begin() - 1);
                        const Ref* run = runs->data() + (*shards)[s][i - starts[s]];
                        const Ref* const end = runs->data() + runs->size();
                        const std::string_view serial = st->serial(*run);
                        const RecordedBoard board = st->entry(*run).section;
                        GroupRow g{std::string(serial), {}, 0, 0, 0};
                        const Entry *first = nullptr, *last = nullptr;
                        for (; run != end && st->entry(*run).section == board &&
                               st->serial(*run) == serial;
                             ++run) {
                            const Entry& e = st->entry(*run);
                            if (complete(e.result)) {
                                if (first == nullptr) first = &e;
                                last = &e;
                            }
                            if (st->in_window(e.ms)) g.counts.add(e.result);
                        }
                        if (first != nullptr && st->in_window(first->ms))
                            Cohort{1, first->result == RunResult::Pass,
                                   last->result == RunResult::Pass}
                                .put(g);
                        return g;
                    },
                    parts_.workers));
    }
    if (line_)
        r.line =
            t.line.report([&](std::uint32_t i) -> const std::string& { return st_.stations[i]; });
}

bool Figures::count(std::array<SectionReport, 2>& sections, SummaryReport& report) {
    const SummaryOptions& o = st_.options;
    line_ = !o.runs || o.html != nullptr;
    by_serial_ = std::find(o.by.begin(), o.by.end(), Breakdown::Serial) != o.by.end();
    parts_ = parts_of(st_.files);
    if (!spans() || !split_serials()) return false;
    for (auto& rows : serials_) rows.resize(SHARDS);
    // The runs counted, by the shard of their board (or of their id, without a serial).
    if (!in_shards(parts_, shards_, stop_, [&](Ref r) -> std::uint32_t {
            const Entry& e = st_.entry(r);
            if (!e.counted) return NONE;
            return e.serial_size == 0 ? shard_of_hash(id_hash(e.id)) : serial_shard(st_.serial(r));
        }))
        return false;
    runs_ = shards_.refs.data();
    const std::size_t workers = parts_.workers;
    std::vector<std::unique_ptr<Tally>> tallies;
    for (std::size_t i = 0; i < 2 * workers; ++i)
        tallies.push_back(std::make_unique<Tally>(st_.stations.size(), o.shifts.size()));
    std::atomic<std::uint64_t> log_repairs{0}, cut_bytes{0};
    const bool counted =
        in_parallel(parts_.workers, SHARDS, stop_, [&](std::size_t worker, std::size_t shard) {
            count_shard({&*tallies[2 * worker], &*tallies[2 * worker + 1]}, shard);
            std::uint64_t repairs = 0, cut = 0;
            for (const Ref* r = shards_.begin(shard);
                 r != shards_.begin(shard) + shards_.size(shard); ++r) {
                const Entry& e = st_.entry(*r);
                repairs += e.log_repaired;
                cut += e.log_repaired ? e.cut_bytes : 0;
            }
            log_repairs += repairs;
            cut_bytes += cut;
        });
    // The tally of worker w for a section is tallies[2 * w + section].
    static_assert(static_cast<int>(RecordedBoard::Board) == 0 &&
                  static_cast<int>(RecordedBoard::Model) == 1);
    if (!counted) return false;
    // Kept for the rows: the buffer moves, and is where it was.
    refs_ = std::make_shared<const std::vector<Ref>>(std::move(shards_.refs));
    report.log_repairs = log_repairs;
    report.cut_bytes = cut_bytes;
    for (std::size_t section = 0; section < 2; ++section) {
        std::vector<Tally*> of;
        for (std::size_t w = 0; w < workers; ++w) of.push_back(&*tallies[2 * w + section]);
        assemble(section, of, sections[section]);
        for (Tally* t : of) *t = Tally(0, 0);
        if (line_) followed_timelines(st_, static_cast<RecordedBoard>(section), sections[section]);
        if (stop_ != nullptr && stop_()) return false;
    }
    return true;
}

}  // namespace

std::optional<SummaryReport> Summary::report(bool (*stop)()) const {
    if (!state_->resolve(stop)) return std::nullopt;
    SummaryReport r = state_->out;
    std::array<SectionReport, 2> sections;
    if (!Figures(*state_, stop).count(sections, r)) return std::nullopt;
    r.board = std::move(sections[0]);
    r.model = std::move(sections[1]);
    state_->numbered = true;
    return r;
}

std::size_t Summary::run_slots() const {
    return parts_of(state_->files).workers;
}

bool Summary::each_run(const std::function<void(std::size_t, const RunView&)>& row,
                       const std::function<bool(std::size_t)>& done, bool (*stop)()) const {
    const State& st = *state_;
    if (!st.numbered && !report(stop)) return false;
    // The window's runs in parts by ranges of start and run id, cut where
    // a sample of them says: the parts one after another are in order.
    const Parts parts = parts_of(st.files);
    using Key = std::pair<std::int64_t, RunId>;
    const auto key = [&](Ref r) { return Key(st.entry(r).ms, st.entry(r).id); };
    const auto counted = [&](Ref r) {
        const Entry& e = st.entry(r);
        return e.counted && st.in_window(e.ms);
    };
    const std::size_t every = std::max<std::size_t>(1, parts.runs() / (SHARDS * 16));
    std::vector<std::vector<Key>> samples(parts.count);
    if (!in_parallel(parts.workers, parts.count, stop, [&](std::size_t, std::size_t k) {
            std::size_t n = 0;
            parts.each(k, [&](Ref r) {
                if (counted(r) && n++ % every == 0) samples[k].push_back(key(r));
            });
        }))
        return false;
    std::vector<Key> sample;
    for (const auto& s : samples) sample.insert(sample.end(), s.begin(), s.end());
    std::sort(sample.begin(), sample.end());
    std::vector<Key> splitters;
    for (std::size_t j = 1; j < SHARDS && !sample.empty(); ++j) {
        const Key& split = sample[sample.size() * j / SHARDS];
        if (splitters.empty() || splitters.back() != split) splitters.push_back(split);
    }
    Shards ranges;
    if (!in_shards(parts, ranges, stop, [&](Ref r) -> std::uint32_t {
            if (!counted(r)) return NONE;
            return static_cast<std::uint32_t>(
                std::upper_bound(splitters.begin(), splitters.end(), key(r)) - splitters.begin());
        }))
        return false;
    const auto view = [&](Ref ref) {
        const Entry& e = st.entry(ref);
        RunView v;
        v.start_ms = e.ms;
        v.id = &e.id;
        v.station = st.stations[e.station];
        v.board = e.section;
        v.result = e.result;
        v.status = e.status;
        v.faults = e.faults;
        v.end_ms = e.end_ms;
        v.duration_ms = e.duration_ms;
        v.repaired = e.repaired;
        v.attempt = e.attempt;
        if (e.serial_size != 0) v.serial = st.serial(ref);
        if (const Detail* d = st.detail(ref)) {
            v.modes = d->modes;
            std::string_view detail = d->places;
            for (std::string_view* part : {&v.channels, &v.bits, &v.wires, &v.places}) {
                const std::size_t end = detail.find('\x1f');
                if (end == std::string_view::npos) break;
                *part = detail.substr(0, end);
                detail.remove_prefix(end + 1);
            }
        }
        return v;
    };
    // As many ranges at once as there are slots, each sorted and made in
    // its slot; then handed on in order.
    const std::size_t slots = parts.workers;
    for (std::size_t first = 0; first < SHARDS; first += slots) {
        const std::size_t wave = std::min(slots, SHARDS - first);
        if (!in_parallel(slots, wave, stop, [&](std::size_t, std::size_t slot) {
                const std::size_t s = first + slot;
                Ref* from = ranges.refs.data() + ranges.starts[s];
                Ref* to = from + ranges.size(s);
                std::sort(from, to,
                          [&](Ref a, Ref b) { return earlier(st.entry(a), st.entry(b)); });
                for (const Ref* r = from; r != to; ++r) row(slot, view(*r));
            }))
            return false;
        for (std::size_t slot = 0; slot < wave; ++slot)
            if (!done(slot)) return false;
    }
    return true;
}

// Local time --------------------------------------------------------------

LocalTime local_time(std::int64_t utc_ms) {
    // The zone's rules, asked once per hour of UTC and kept (a thousand
    // hours, each in its slot): the offset at its start and at its last
    // second, and when they differ, the second it changes (found by
    // halving; no zone changes twice in an hour). Right for every instant,
    // in half-hour and quarter-hour zones too. The rules are asked under a
    // lock the C library holds: workers that keep their hours seldom wait.
    struct Hour {
        std::int64_t hour = INT64_MIN, before_ms = 0, after_ms = 0, change_s = 3600;
    };
    thread_local std::array<Hour, 1024> hours;
    const std::int64_t h = floor_div(utc_ms, HOUR_MS);
    Hour& kept = hours[static_cast<std::uint64_t>(h) % hours.size()];
    if (kept.hour != h) {
        const auto offset_at = [](std::int64_t s) -> std::int64_t {
            const auto t = static_cast<std::time_t>(s);
            std::tm tm{};
            return localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff * 1000 : 0;
        };
        kept.before_ms = offset_at(h * 3600);
        kept.after_ms = offset_at(h * 3600 + 3599);
        kept.change_s = 3600;
        if (kept.before_ms != kept.after_ms) {
            std::int64_t low = 0, high = 3599;  // before at low, after at high
            while (high - low > 1) {
                const std::int64_t mid = (low + high) / 2;
                (offset_at(h * 3600 + mid) == kept.before_ms ? low : high) = mid;
            }
            kept.change_s = high;
        }
        kept.hour = h;
    }
    const std::int64_t second = floor_div(utc_ms, 1000) - h * 3600;
    LocalTime l;
    l.local_ms = utc_ms + (second < kept.change_s ? kept.before_ms : kept.after_ms);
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

// The page, made by make (which hands it in blocks to the flush it is
// given, false when it is not whole) straight into a temporary file beside
// it, renamed into place once whole: 0, an errno, or -1 when stop() said so.
// No file is left behind, and the page is never whole in memory.
int write_page(const char* page,
               const std::function<bool(const std::function<bool(std::string&)>&)>& make,
               bool (*stop)()) {
    std::string temporary = std::string(page) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int error = ::fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    if (error == 0) {
        const std::function<bool(std::string&)> flush = [&](std::string& block) {
            error = write_blocks(fd, block, stop);
            return error == 0;
        };
        if (!make(flush) && error == 0) error = -1;
    }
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
        const int error = stop() ? -1
                                 : write_page(
                                       options.html,
                                       [&](const std::function<bool(std::string&)>& flush) {
                                           return summary_html(report, flush);
                                       },
                                       stop);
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
