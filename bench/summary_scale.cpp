// SPDX-License-Identifier: MIT
// The summary at the scale of a line: a million records from twenty station
// logs, summarised by the program itself (started as a station's script
// starts it), in one order of the files and in the reverse order. It
// prints the time and the peak memory of each, and whether both orders
// gave the same figures; the budget is 5 s and 200 MB. It fails when fewer
// records were made than asked for, or the summary (as JSON) read fewer.
//
// The logs are made from real records (the writer's own output for a sound
// board and for failing ones), each with its own run id, serial, station
// and time, in files held in memory. A tenth of the boards fail their first
// run and are tested again at another station, a tenth of those fail again
// and again.
#include "summary_scale.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnose/diagnosis.h"
#include "model/simulated_board.h"
#include "station/record.h"

extern char** environ;

namespace sccio::bench {

namespace {

constexpr int STATIONS = 20;
constexpr double BUDGET_SECONDS = 5.0, BUDGET_MB = 200.0;

// A record of the board described, with fields of fixed width to fill in.
struct Template {
    std::string text;
    std::size_t run_id = 0, serial = 0, station = 0, start = 0, end = 0;
};

constexpr const char* RUN_ID = "00000000-0000-4000-8000-000000000000";
constexpr const char* SERIAL = "SN00000000";
constexpr const char* STATION = "station-00";
constexpr const char* TIME = "2026-12-01T00:00:00.000Z";

Template record_of(const char* board) {
    model::BoardDescription description;
    model::parse_board_description(board, description);
    model::simulated_board().reset(description);
    diagnose::Evidence evidence;
    diagnose::run_pass(evidence, [] { return false; });
    station::RunInfo info;
    info.program = "sccio-diagnose";
    info.version = "1.0.0";
    info.simulated = false;
    info.host = "line-pc";
    info.station = STATION;
    info.serial = SERIAL;
    info.run_id = RUN_ID;
    info.start = info.end = TIME;
    info.duration_ms = 6570;
    Template t;
    t.text = station::record_text(info, evidence, diagnose::diagnose(evidence)) + "\n";
    t.run_id = t.text.find(RUN_ID);
    t.serial = t.text.find(SERIAL);
    t.station = t.text.find(STATION);
    t.start = t.text.find(TIME);
    t.end = t.text.find(TIME, t.start + 1);
    return t;
}

void put(std::string& line, std::size_t at, const char* text) {
    std::memcpy(line.data() + at, text, std::strlen(text));
}

// The time text of a second since 2026-12-01T00:00:00Z (within 90 days).
void put_time(std::string& line, std::size_t at, long second, int ms) {
    static constexpr int DAYS[] = {31, 31, 28, 31};
    long day = second / 86400;
    int year = 2026, month = 12, index = 0;
    while (day >= DAYS[index]) {
        day -= DAYS[index++];
        if (++month == 13) {
            month = 1;
            ++year;
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02ldT%02ld:%02ld:%02ld.%03dZ", year, month,
                  day + 1, second / 3600 % 24, second / 60 % 60, second % 60, ms);
    put(line, at, text);
}

struct Logs {
    std::vector<int> fds;
    std::size_t records = 0, bytes = 0;
};

// What the logs hold: a line's boards, most of them passing; or boards
// that never pass, each failing its one run.
enum class Line { Mostly, NeverPassing };

// Twenty logs of records records in all, each in the order it was written,
// into the files fds.
Logs write_logs(std::size_t records, Line kind, const std::vector<int>& fds) {
    const Template sound = record_of(""), stuck = record_of("scc2:stuck=1:0"),
                   swapped = record_of("binio:swap=1:6"), shared = record_of("scc4-5:shared");
    const Template* failing[] = {&stuck, &swapped, &stuck, &shared};
    std::vector<std::string> logs(STATIONS);
    Logs out;
    std::uint64_t run = 0;
    const auto write_run = [&](const Template& t, long board, int station, long second) {
        std::string line = t.text;
        char text[48];
        std::snprintf(text, sizeof text, "%08llx",
                      static_cast<unsigned long long>(run >> 32 & 0xffffffffULL));
        put(line, t.run_id, text);
        std::snprintf(text, sizeof text, "%012llx",
                      static_cast<unsigned long long>(run & 0xffffffffffffULL));
        put(line, t.run_id + 24, text);
        ++run;
        std::snprintf(text, sizeof text, "SN%08ld", board);
        put(line, t.serial, text);
        std::snprintf(text, sizeof text, "station-%02d", station);
        put(line, t.station, text);
        put_time(line, t.start, second, static_cast<int>(board % 1000));
        put_time(line, t.end, second + 6, static_cast<int>(board % 1000));
        logs[static_cast<std::size_t>(station)] += line;
        ++out.records;
        out.bytes += line.size();
    };
    // A board every 4 seconds at each of the stations, in turn; one in ten
    // fails and is tested again at the next station ten minutes later, one
    // in a hundred fails there too, and a third time, a day later.
    for (long board = 0; out.records < records; ++board) {
        const int station = static_cast<int>(board % STATIONS);
        const long second = board / STATIONS * 4;
        if (kind == Line::NeverPassing) {
            write_run(*failing[board % 4], board, station, second);
            continue;
        }
        if (board % 10 != 3) {
            write_run(sound, board, station, second);
            continue;
        }
        const Template& fault = *failing[board / 10 % 4];
        write_run(fault, board, station, second);
        if (out.records >= records) break;
        const bool never = board % 100 == 13;
        write_run(never ? fault : sound, board, (station + 1) % STATIONS, second + 600);
        if (never && out.records < records)
            write_run(fault, board, (station + 2) % STATIONS, second + 86400);
    }
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const std::string& log = logs[i];
        for (std::size_t at = 0; at < log.size();) {
            const ssize_t n = write(fds[i], log.data() + at, log.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
    }
    return out;
}

// The logs, made by a child process into the files fds (none: files in
// memory): the gigabytes it holds on the way are never this process's,
// whose peak a program it starts inherits.
Logs make_logs(std::size_t records, Line kind, std::vector<int> fds = {}) {
    Logs logs;
    logs.fds = std::move(fds);
    while (logs.fds.size() < STATIONS) logs.fds.push_back(memfd_create("sccio-bench-log", 0));
    int told[2];
    if (pipe(told) != 0) return logs;
    const pid_t child = fork();
    if (child == 0) {
        const Logs made = write_logs(records, kind, logs.fds);
        const std::size_t sizes[2] = {made.records, made.bytes};
        _exit(write(told[1], sizes, sizeof sizes) == sizeof sizes ? 0 : 1);
    }
    close(told[1]);
    std::size_t sizes[2] = {0, 0};
    if (child > 0 && read(told[0], sizes, sizeof sizes) == sizeof sizes) {
        logs.records = sizes[0];
        logs.bytes = sizes[1];
    }
    close(told[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return logs;
}

struct Outcome {
    bool ran = false;
    double seconds = 0, peak_mb = 0, user = 0, system = 0;
    // What it printed, as its size and digest (FNV-1a, by words): the output is not
    // kept, or the next program started would inherit its pages as peak;
    // only a run made to be read after the timed ones keeps it.
    std::uint64_t size = 0, digest = 0xcbf29ce484222325ULL;
    std::string out;
};

// What becomes of a program's output: thrown away unread (/dev/null),
// read for its size and digest, or that and kept.
enum class Output { Discarded, Digested, Kept };

// The program's summary of the logs, in the order given.
Outcome summarise(const char* program, const std::vector<std::string>& options,
                  const std::vector<std::string>& files, Output output = Output::Digested) {
    const bool keep = output == Output::Kept;
    std::vector<std::string> args = {program};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    Outcome o;
    if (pipe(out) != 0) return o;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int nowhere = output == Output::Discarded ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    posix_spawn_file_actions_adddup2(&actions, nowhere >= 0 ? nowhere : out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (nowhere >= 0) close(nowhere);
    if (spawned != 0) {
        close(out[0]);
        return o;
    }
    // Read as fast as the program writes: the digest takes the output eight
    // bytes at a time (FNV-1a over words, the last padded with zeros), the
    // same whatever sizes the reads come in.
    alignas(8) char buffer[65536 + 8];
    std::size_t pending = 0;  // bytes at the buffer's start not yet in the digest
    const auto digest_words = [&](std::size_t words) {
        for (std::size_t w = 0; w < words; ++w) {
            std::uint64_t word = 0;
            std::memcpy(&word, buffer + 8 * w, 8);
            o.digest = (o.digest ^ word) * 0x100000001b3ULL;
        }
    };
    for (ssize_t n; (n = read(out[0], buffer + pending, sizeof buffer - 8)) > 0;) {
        o.size += static_cast<std::uint64_t>(n);
        if (keep) o.out.append(buffer + pending, static_cast<std::size_t>(n));
        const std::size_t have = pending + static_cast<std::size_t>(n);
        digest_words(have / 8);
        pending = have % 8;
        std::memmove(buffer, buffer + have - pending, pending);
    }
    if (pending != 0) {
        std::memset(buffer + pending, 0, 8 - pending);
        digest_words(1);
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    o.user = static_cast<double>(usage.ru_utime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    o.system = static_cast<double>(usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    o.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return o;
}

// The records the summary says it read: its runs, of the board and of the
// model, with those read again; -1 when the output is not the summary's
// JSON (another option than --json), or it counts lines that are not
// records.
long long records_read(const std::string& out) {
    const nlohmann::json summary = nlohmann::json::parse(out, nullptr, false);
    if (!summary.is_object()) return -1;
    const auto count = [&](const char* part, const char* field) -> long long {
        const auto found = summary.find(part);
        if (found == summary.end() || !found->contains(field)) return -1;
        return (*found)[field].get<long long>();
    };
    const long long board = count("board", "runs"), model = count("model", "runs"),
                    again = count("duplicates", "count"),
                    not_records = count("not_records", "count");
    if (board < 0 || model < 0 || again < 0 || not_records != 0) return -1;
    return board + model + again;
}

}  // namespace

namespace {

// Each of outputs by program on the logs, in both orders of the files:
// prints its time, peak memory and ratios; false when the orders differ
// or (not smoke) the budget is not kept, in time too where timed.
bool measured(bool smoke, const char* program, const Logs& logs, const char* what, double cat,
              const std::vector<std::vector<std::string>>& outputs, bool timed) {
    std::vector<std::string> files;
    for (const int fd : logs.fds) files.push_back("/proc/self/fd/" + std::to_string(fd));
    const std::vector<std::string> reversed(files.rbegin(), files.rend());
    bool all = true;
    char page[] = "/tmp/sccio-bench-page-XXXXXX";
    const int page_fd = mkstemp(page);
    if (page_fd >= 0) close(page_fd);
    for (const std::vector<std::string>& asked : outputs) {
        std::vector<std::string> options = asked;
        for (std::string& o : options)
            if (o == "PAGE") o = page;
        const Outcome forward = summarise(program, options, files);
        const Outcome backward = summarise(program, options, reversed);
        const bool same = forward.ran && backward.ran && forward.size == backward.size &&
                          forward.digest == backward.digest;
        // A program started inherits the peak of the process that starts it:
        // this one's own, told beside, bounds what is not the program's.
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        const double seconds = std::max(forward.seconds, backward.seconds);
        const bool within = (!timed || seconds <= BUDGET_SECONDS) && forward.peak_mb <= BUDGET_MB &&
                            backward.peak_mb <= BUDGET_MB;
        std::string said;
        for (const std::string& o : asked) said += (said.empty() ? "" : " ") + o;
        if (said.empty()) said = "(text)";
        char budget[64];
        if (timed)
            std::snprintf(budget, sizeof budget, "%.0f s, %.0f MB", BUDGET_SECONDS, BUDGET_MB);
        else
            std::snprintf(budget, sizeof budget, "%.0f MB", BUDGET_MB);
        std::printf(
            "%s of %zu records%s: %.2f s (%.2f s user, %.2f s system) and %.0f MB at most in "
            "one order of the files, %.2f s and %.0f MB in the reverse order (budget %s)%s; "
            "%.1fx cat's time (target 2x), %.2fx DuckDB's; %s (the benchmark's own peak: "
            "%.0f MB)\n",
            said.c_str(), logs.records, what, forward.seconds, forward.user, forward.system,
            forward.peak_mb, backward.seconds, backward.peak_mb, budget,
            smoke    ? ""
            : within ? ": within"
                     : ": OVER",
            seconds / cat, seconds / 0.64,
            !forward.ran || !backward.ran ? "the summary FAILED"
            : same                        ? "the same figures in both orders"
                                          : "DIFFERENT figures in the two orders",
            static_cast<double>(self.ru_maxrss) / 1024.0);
        all = all && same && (smoke || within);
    }
    unlink(page);
    return all;
}

// What reading the logs costs at the least: cat's time, the best of three.
double cat_seconds(const Logs& logs) {
    std::vector<std::string> files;
    for (const int fd : logs.fds) files.push_back("/proc/self/fd/" + std::to_string(fd));
    double cat = 1e9;
    for (int i = 0; i < 3; ++i)
        cat = std::min(cat, summarise("/bin/cat", {}, files, Output::Discarded).seconds);
    return cat;
}

// The boards that never passed in the summary's CSV, and its runs: -1
// each when it is not the summary's CSV.
std::pair<long long, long long> never_passed_read(const std::string& out) {
    long long boards = 0, runs = -1;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string_view line(out.data() + at, end - at);
        if (line.rfind("board,never_passed,", 0) == 0) ++boards;
        // "board,total,,,,,RUNS,...": the board's runs, the seventh field.
        if (line.rfind("board,total,", 0) == 0) {
            std::size_t field = line.find(',', 0);
            for (int i = 0; i < 5 && field != std::string_view::npos; ++i)
                field = line.find(',', field + 1);
            if (field != std::string_view::npos) runs = std::atoll(line.data() + field + 1);
        }
        at = end + 1;
    }
    return runs < 0 ? std::pair{-1LL, -1LL} : std::pair{boards, runs};
}

}  // namespace

bool summary_scale(bool smoke, const char* program,
                   const std::vector<std::vector<std::string>>& outputs,
                   const std::vector<std::vector<std::string>>& never_passed_outputs) {
    const std::size_t records = smoke ? 20'000 : 1'000'000;
    bool all = true, all_read = true;
    {
        const Logs logs = make_logs(records, Line::Mostly);
        const double cat = cat_seconds(logs);
        std::printf(
            "cat of %zu records (%.2f GB) from %d station logs: %.3f s; DuckDB's read_ndjson of "
            "six columns took 0.64 s for 1M records of 3.6 GB on 15 cores (not in Debian: "
            "that figure, as measured)\n",
            logs.records, static_cast<double>(logs.bytes) / 1e9, STATIONS, cat);
        all = measured(smoke, program, logs, "", cat, outputs, true);
        // Nothing measured is no pass: every record asked for made, and every
        // one of them read (the JSON summary's own count, from a run after the
        // timed ones, whatever outputs they were asked for).
        std::vector<std::string> files;
        for (const int fd : logs.fds) files.push_back("/proc/self/fd/" + std::to_string(fd));
        const Outcome counted = summarise(program, {"--json"}, files, Output::Kept);
        const long long read = counted.ran ? records_read(counted.out) : -1;
        all_read = logs.records == records && read == static_cast<long long>(records);
        for (const int fd : logs.fds) close(fd);
        if (all_read)
            std::printf("every record made was read\n");
        else if (read < 0)
            std::printf("NO count of the records read (the summary's JSON is needed)\n");
        else
            std::printf("only %lld records read of %zu made, of %zu asked for\n", read,
                        logs.records, records);
    }
    if (never_passed_outputs.empty()) return all && all_read;
    // A board per record, none of them ever passing: the tables of the
    // boards that never passed hold a row per record.
    const Logs logs = make_logs(records, Line::NeverPassing);
    const double cat = cat_seconds(logs);
    std::printf("cat of %zu records (%.2f GB) of boards that never passed: %.3f s\n", logs.records,
                static_cast<double>(logs.bytes) / 1e9, cat);
    const bool never = measured(smoke, program, logs, " of boards that never passed", cat,
                                never_passed_outputs, false);
    std::vector<std::string> files;
    for (const int fd : logs.fds) files.push_back("/proc/self/fd/" + std::to_string(fd));
    const Outcome counted = summarise(program, {"--csv"}, files, Output::Kept);
    const auto [boards, runs] =
        counted.ran ? never_passed_read(counted.out) : std::pair{-1LL, -1LL};
    for (const int fd : logs.fds) close(fd);
    const bool boards_read =
        logs.records == records && runs == static_cast<long long>(records) && boards == runs;
    if (boards_read)
        std::printf("every board that never passed was read and listed\n");
    else
        std::printf("of %zu boards that never passed, %lld runs read and %lld boards listed\n",
                    logs.records, runs, boards);
    return all && all_read && never && boards_read;
}

bool keep_summary_logs(bool smoke, const char* dir) {
    const std::size_t records = smoke ? 20'000 : 1'000'000;
    const std::string never_dir = std::string(dir) + "/never-passed";
    if (mkdir(dir, 0777) != 0 && errno != EEXIST) {
        std::printf("%s: %s\n", dir, std::strerror(errno));
        return false;
    }
    if (mkdir(never_dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::printf("%s: %s\n", never_dir.c_str(), std::strerror(errno));
        return false;
    }
    for (const auto& [kind, folder] :
         {std::pair{Line::Mostly, std::string(dir)}, std::pair{Line::NeverPassing, never_dir}}) {
        // Made new: a file there already is not ours to write over.
        std::vector<int> fds;
        for (int i = 0; i < STATIONS; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/station-%02d.jsonl", i);
            const std::string path = folder + name;
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                std::printf("%s: %s\n", path.c_str(), std::strerror(errno));
                for (const int made : fds) close(made);
                return false;
            }
            fds.push_back(fd);
        }
        const Logs logs = make_logs(records, kind, fds);
        for (const int fd : logs.fds) close(fd);
        if (logs.records != records) {
            std::printf("%s: only %zu records written of %zu\n", folder.c_str(), logs.records,
                        records);
            return false;
        }
        std::printf("%zu records (%.2f GB) in %s/station-*.jsonl\n", logs.records,
                    static_cast<double>(logs.bytes) / 1e9, folder.c_str());
    }
    return true;
}

}  // namespace sccio::bench
