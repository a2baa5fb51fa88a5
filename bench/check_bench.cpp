// SPDX-License-Identifier: MIT
// The cost of the checks per port access, side by side with minimal loops
// of our own that make the same access stream, with the same comparison
// and count, and reach the board directly: no seam, the access inlined.
// The checks must cost no more than those loops: ratio 1.05 or below, in
// time and in instructions executed. The loops of both are aligned alike
// (on 64 bytes, see the build), so that where the linker put a loop, which
// some processors' fetch minds and others' do not, weighs on both the same.
//
//   build/sccio-bench          on the board model
//   build/sccio-bench-null     on a board that costs nothing: the checks'
//                              own software
//   build/sccio-bench [--smoke] --summary-scale [PROGRAM [OPTION...]]
//                              only the summary of a million records from
//                              twenty station logs, by PROGRAM
//   build/sccio-bench [--smoke] --summary-scale --keep-logs DIR
//                              only writes those logs, and a million boards
//                              that never passed, into DIR, to profile by hand
//   ... --smoke                one short pass: the table and the access
//                              counts, no verdict on time
//   ... --time-only            the gate in time alone where callgrind
//                              cannot count the instructions
//
// Instructions per access are counted by callgrind (valgrind), which runs
// the program once more with --instructions.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "checks/binio_check.h"
#include "checks/run_order.h"
#include "checks/scc_checks.h"
#include "diagnose/check_loops.h"
#ifdef SCCIO_BENCH_NULL_BOARD
#include "null_board.h"
#else
#include "diagnose/diagnosis.h"
#include "model/simulated_board.h"
#include "station/record.h"
#include "summary/summary.h"
#include "summary_scale.h"
#endif

namespace {

using namespace sccio;

// The accesses each routine makes, from the run order's own table.
constexpr std::uint64_t ADDRESS_CHECK_ACCESSES = check_accesses(RUN_ORDER[0]);
constexpr std::uint64_t DATA_CHECK_ACCESSES = check_accesses(RUN_ORDER[8]);
constexpr std::uint64_t PAIR_CHECK_ACCESSES = check_accesses(RUN_ORDER[16]);
constexpr std::uint64_t BINARY_CHECK_ACCESSES = check_accesses(RUN_ORDER[20]);
constexpr std::uint64_t WHOLE_RUN_ACCESSES = whole_run_accesses();

constexpr double BUS_ACCESS_NS = 1000.0;  // a real ISA bus: about 1 us per byte access
constexpr double MAX_RATIO = 1.05;

// The board, reached directly.
#ifdef SCCIO_BENCH_NULL_BOARD
inline void out(PortAddress port, Byte value) noexcept {
    bench::null_write(port, value);
}
inline Byte in(PortAddress port) noexcept {
    return bench::null_read(port);
}
void fresh_board() {
    bench::null_accesses = 0;
}
std::uint64_t accesses_made() {
    return bench::null_accesses;
}
#else
inline void out(PortAddress port, Byte value) noexcept {
    model::simulated_board().write(port, value);
}
inline Byte in(PortAddress port) noexcept {
    return model::simulated_board().read(port);
}
void fresh_board() {
    model::simulated_board().reset({});
}
std::uint64_t accesses_made() {
    return model::simulated_board().accesses();
}
#endif

[[gnu::noinline]] MismatchCount minimal_address(PortAddress p) noexcept {
    MismatchCount count = 0;
    for (std::uint32_t i = 0; i < 65'535; ++i) {
        out(p, 0x0D);
        out(p, 0xAA);
        out(p, 0x0D);
        count += in(p) != 0xAA;
    }
    return count;
}

// The loops keep the checks' passes (256 of 256 values): the pass
// structure is the checks' algorithm; what is measured is what they add.
[[gnu::noinline]] MismatchCount minimal_data(PortAddress p) noexcept {
    MismatchCount count = 0;
    for (unsigned pass = 0; pass < 256; ++pass) {
        for (unsigned i = 0; i < 256; ++i) {
            const auto v = static_cast<Byte>(i);
            out(p, 0x0D);
            out(p, v);
            out(p, 0x0D);
            count += in(p) != v;
        }
    }
    return count;
}

[[gnu::noinline]] MismatchCount minimal_pair(PortAddress p) noexcept {
    const auto q = static_cast<PortAddress>(p + 1);
    MismatchCount count = 0;
    for (unsigned pass = 0; pass < 256; ++pass) {
        for (unsigned i = 0; i < 255; ++i) {
            const auto v = static_cast<Byte>(i);
            const auto w = static_cast<Byte>(i + 1);
            out(p, 0x0D);
            out(p, v);
            out(q, 0x0D);
            out(q, w);
            out(p, 0x0D);
            count += in(p) != v;
            out(q, 0x0D);
            count += in(q) != w;
        }
    }
    return count;
}

[[gnu::noinline]] MismatchCount minimal_binary(PortAddress) noexcept {
    MismatchCount count = 0;
    for (unsigned pass = 0; pass < 256; ++pass) {
        for (unsigned i = 0; i < 256; ++i) {
            const auto v = static_cast<Byte>(i);
            out(0x30C, v);
            count += in(0x30A) != v;
        }
    }
    return count;
}

MismatchCount binary_check(PortAddress) noexcept {
    return binary_io_check();
}

MismatchCount whole_run(PortAddress) noexcept {
    MismatchCount failures = 0;
    for (const RunEntry& entry : run_order()) failures += entry.check(entry.port) != 0;
    return failures;
}

MismatchCount minimal_whole_run(PortAddress) noexcept {
    MismatchCount failures = 0;
    for (unsigned n = 0; n < 8; ++n)
        failures += minimal_address(static_cast<PortAddress>(0x310 + n)) != 0;
    for (unsigned n = 0; n < 8; ++n)
        failures += minimal_data(static_cast<PortAddress>(0x310 + n)) != 0;
    for (unsigned n = 0; n < 8; n += 2)
        failures += minimal_pair(static_cast<PortAddress>(0x310 + n)) != 0;
    failures += minimal_binary(0) != 0;
    return failures;
}

struct Subject {
    const char* name;
    MismatchCount (*check)(PortAddress) noexcept;
    MismatchCount (*minimal)(PortAddress) noexcept;
    PortAddress port;
    std::uint64_t accesses;
};

const Subject SUBJECTS[] = {
    {"address", scc_address_check, minimal_address, 0x313, ADDRESS_CHECK_ACCESSES},
    {"data", scc_data_check, minimal_data, 0x313, DATA_CHECK_ACCESSES},
    {"pair", scc_pair_check, minimal_pair, 0x312, PAIR_CHECK_ACCESSES},
    {"binary", binary_check, minimal_binary, 0, BINARY_CHECK_ACCESSES},
    {"whole_run", whole_run, minimal_whole_run, 0, WHOLE_RUN_ACCESSES},
};

// The diagnosis's own runs of the checks, which keep the bits that
// differed: held to the self-test's accesses, and their instructions per
// access shown beside the self-test's.
diagnose::CheckTally g_tally;
template <void (*loop)(PortAddress, diagnose::CheckTally&) noexcept>
MismatchCount tallied(PortAddress port) noexcept {
    loop(port, g_tally);
    return g_tally.by_difference[0];
}
const Subject DIAGNOSIS_LOOPS[] = {
    {"address", tallied<diagnose::tally_address_check>, scc_address_check, 0x313,
     ADDRESS_CHECK_ACCESSES},
    {"data", tallied<diagnose::tally_data_check>, scc_data_check, 0x313, DATA_CHECK_ACCESSES},
    {"pair", tallied<diagnose::tally_pair_check>, scc_pair_check, 0x312, PAIR_CHECK_ACCESSES},
    {"binary", tallied<diagnose::tally_binary_check>, binary_check, 0, BINARY_CHECK_ACCESSES},
};

// One benchmark per routine: every iteration runs the check and its minimal
// loop back to back, in turn first, so that a slow phase of the machine
// weighs on both alike. Each is taken at its fastest iteration: what is
// slower than that is the machine's doing, not the code's. The iteration
// time is the check's.
void compare(benchmark::State& state, const Subject& s) {
    using Clock = std::chrono::steady_clock;
    fresh_board();
    double check_s = 1e9, minimal_s = 1e9;
    bool check_first = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(check_first ? s.check(s.port) : s.minimal(s.port));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(check_first ? s.minimal(s.port) : s.check(s.port));
        const auto t2 = Clock::now();
        const double first = std::chrono::duration<double>(t1 - t0).count();
        const double second = std::chrono::duration<double>(t2 - t1).count();
        check_s = std::min(check_s, check_first ? first : second);
        minimal_s = std::min(minimal_s, check_first ? second : first);
        state.SetIterationTime(check_first ? first : second);
        check_first = !check_first;
    }
    const auto steps = static_cast<double>(s.accesses);
    state.counters["check_ns_per_access"] = 1e9 * check_s / steps;
    state.counters["minimal_ns_per_access"] = 1e9 * minimal_s / steps;
    state.counters["ratio"] = check_s / minimal_s;
}

struct Result {
    double check_ns;
    double minimal_ns;
    double ratio;
};

// Keeps the medians of the counters of every routine for the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const auto counter = [&](const char* name) { return run.counters.at(name).value; };
            results[run.run_name.function_name] = {
                counter("check_ns_per_access"), counter("minimal_ns_per_access"), counter("ratio")};
        }
    }
    std::map<std::string, Result> results;
};

// Under callgrind: each routine once, its instructions dumped under its name.
int count_instructions() {
    for (const Subject& s : SUBJECTS) {
        for (const bool minimal : {false, true}) {
            fresh_board();
            const std::string name = std::string(s.name) + (minimal ? ".minimal" : ".check");
            CALLGRIND_ZERO_STATS;
            benchmark::DoNotOptimize(minimal ? s.minimal(s.port) : s.check(s.port));
            CALLGRIND_DUMP_STATS_AT(name.c_str());
        }
    }
    for (const Subject& s : DIAGNOSIS_LOOPS) {
        fresh_board();
        const std::string name = std::string(s.name) + ".diagnosis";
        CALLGRIND_ZERO_STATS;
        benchmark::DoNotOptimize(s.check(s.port));
        CALLGRIND_DUMP_STATS_AT(name.c_str());
    }
    return 0;
}

// Runs this program under callgrind and reads back the instructions of each
// routine; empty when valgrind cannot be run.
std::map<std::string, double> instructions() {
    std::map<std::string, double> found;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return found;
    self[n] = '\0';
    char folder_pattern[] = "/tmp/sccio-bench-XXXXXX";
    if (mkdtemp(folder_pattern) == nullptr) return found;
    const std::filesystem::path folder = folder_pattern;
    const std::string out = "--callgrind-out-file=" + (folder / "cg").string();
    const char* argv[] = {"valgrind", "--tool=callgrind", "-q",   out.c_str(),
                          self,       "--instructions",   nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, "valgrind", &actions, nullptr, const_cast<char**>(argv), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (status == 0) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream file(entry.path());
            std::string line, name;
            double total = -1;
            while (std::getline(file, line)) {
                if (line.rfind("desc: Trigger: Client Request: ", 0) == 0) name = line.substr(31);
                if (line.rfind("totals: ", 0) == 0) total = std::atof(line.c_str() + 8);
            }
            if (!name.empty() && total >= 0) found[name] = total;
        }
    }
    std::filesystem::remove_all(folder);
    return found;
}

// The diagnosis's loops beside the self-test's checks, in instructions per
// access (where callgrind counted them): what keeping the bits costs.
void diagnosis_loops_table(const std::map<std::string, double>& counted) {
    std::printf("\n%-10s %14s %14s\n", "diagnosis", "self-test", "diagnosis loop");
    std::printf("%-10s %14s %14s\n", "", "instr/acc", "instr/acc");
    for (const Subject& s : DIAGNOSIS_LOOPS) {
        const auto per_access = [&](const std::string& key) {
            const auto it = counted.find(key);
            return it == counted.end()
                       ? std::string("n/a")
                       : std::to_string(it->second / static_cast<double>(s.accesses)).substr(0, 5);
        };
        std::printf("%-10s %14s %14s\n", s.name, per_access(std::string(s.name) + ".check").c_str(),
                    per_access(std::string(s.name) + ".diagnosis").c_str());
    }
}
#ifndef SCCIO_BENCH_NULL_BOARD
// The diagnosis's probes, beside the self-test: at most 5% of its accesses.
bool probes_within_budget() {
    fresh_board();
    diagnose::Evidence evidence;
    diagnose::run_probes(evidence, [] { return false; });
    const std::uint64_t probes = model::simulated_board().accesses();
    const double share = 100.0 * static_cast<double>(probes) / WHOLE_RUN_ACCESSES;
    std::printf(
        "port accesses a pass: self-test %llu, diagnosis probes %llu (%.2f%% of the "
        "self-test's; at most 5%%)\n",
        static_cast<unsigned long long>(WHOLE_RUN_ACCESSES),
        static_cast<unsigned long long>(probes), share);
    return probes == diagnose::PROBE_ACCESSES && share <= 5.0;
}

// Analysing one pass's evidence, beside the pass's bus time at 1 us an
// access: at most 1%. The boards: healthy, three faults, and faults no
// three explain on a channel and on the loopback (the whole search).
bool analysis_within_budget() {
    const char* boards[] = {"", "scc2:stuck=1:0,scc5:short=2:6,binio:swap=1:6",
                            "scc3:stuck=1:0,scc3:short=2:5,scc3:short=4:6,scc3:invert,"
                            "binio:open=1:0,binio:swap=2:6,binio:short=3:4,binio:slow=7"};
    bool within = true;
    for (const char* text : boards) {
        model::BoardDescription board;
        model::parse_board_description(text, board);
        model::simulated_board().reset(board);
        diagnose::Evidence evidence;
        diagnose::run_pass(evidence, [] { return false; });
        double best_ms = 1e9;
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const diagnose::Diagnosis d = diagnose::diagnose(evidence);
            benchmark::DoNotOptimize(d.findings.data());
            best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
        }
        const double bus_ms = (WHOLE_RUN_ACCESSES + diagnose::PROBE_ACCESSES) / 1000.0;
        std::printf(
            "analysis of one pass (%s): %.2f ms, %.3f%% of the pass's %.0f ms of bus time\n",
            *text ? text : "healthy", best_ms, 100.0 * best_ms / bus_ms, bus_ms);
        within = within && best_ms <= bus_ms / 100.0;
    }
    return within;
}

// The summary's reading of a log: a million records in seconds. The log is
// read the way sccio-summary reads a file, from a file in memory; each record
// is checked whole against the record's rules.
void summary_speed() {
    model::simulated_board().reset({});
    diagnose::Evidence evidence;
    diagnose::run_pass(evidence, [] { return false; });
    station::RunInfo info;
    info.program = "sccio-diagnose-sim";
    info.version = "1.0.0";
    info.simulated = true;
    info.host = info.station = "bench";
    info.serial = "SN-1";
    info.run_id = station::random_uuid();
    info.start = info.end = station::utc_text(std::chrono::system_clock::now());
    const std::string line =
        station::record_text(info, evidence, diagnose::diagnose(evidence)) + "\n";
    constexpr int RECORDS = 50'000, ROUNDS = 4;
    const int fd = memfd_create("sccio-bench-log", MFD_CLOEXEC);
    std::string chunk;
    for (int i = 0; i < 100; ++i) chunk += line;
    for (int i = 0; i < RECORDS / 100; ++i)
        if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) return;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    double best = 1e9;
    std::uint64_t runs = 0, not_records = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        summary::Summary summary;
        const auto start = std::chrono::steady_clock::now();
        summary::summarise_logs(summary, {path.c_str()}, [] { return false; });
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const summary::SummaryReport report = *summary.report();
        runs = report.model.counts.runs + report.duplicates;  // one run id, read again and again
        not_records = report.not_records;
    }
    close(fd);
    std::printf(
        "the summary reads %d records of %zu bytes in %.3f s (%s): a million in %.1f s\n", RECORDS,
        line.size() - 1, best,
        runs == RECORDS && not_records == 0 ? "every one a record" : "NOT every one a record",
        best * 1e6 / RECORDS);
}

#endif

// The accesses each routine makes on the board, checks and loops alike:
// each as many as the run order's table says.
bool access_counts_right() {
    bool right = true;
    for (const Subject& s : SUBJECTS) {
        for (const bool minimal : {false, true}) {
            fresh_board();
            (minimal ? s.minimal : s.check)(s.port);
            const std::uint64_t made = accesses_made();
            if (made != s.accesses) {
                std::printf("%s (%s): %llu port accesses, not %llu\n", s.name,
                            minimal ? "minimal loop" : "check",
                            static_cast<unsigned long long>(made),
                            static_cast<unsigned long long>(s.accesses));
                right = false;
            }
        }
    }
#ifndef SCCIO_BENCH_NULL_BOARD
    // The diagnosis's loops: the same accesses, in the same order, back to
    // back, as the self-test's check beside them.
    for (const Subject& s : DIAGNOSIS_LOOPS) {
        std::vector<model::Access> streams[2];
        for (const bool self_test : {true, false}) {
            fresh_board();
            model::simulated_board().trace(s.accesses);
            (self_test ? s.minimal : s.check)(s.port);
            streams[self_test] = model::simulated_board().traced();
        }
        const bool same =
            streams[0].size() == s.accesses && streams[1].size() == s.accesses &&
            std::equal(streams[0].begin(), streams[0].end(), streams[1].begin(),
                       [](const model::Access& a, const model::Access& b) {
                           return a.port == b.port && a.write == b.write && a.value == b.value;
                       });
        if (!same) {
            std::printf("%s (diagnosis loop): not the self-test's %llu port accesses\n", s.name,
                        static_cast<unsigned long long>(s.accesses));
            right = false;
        }
    }
#endif
    return right;
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false, time_only = false;
    for (int i = 1; i < argc; ++i) smoke = smoke || std::strcmp(argv[i], "--smoke") == 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--instructions") == 0) return count_instructions();
#ifndef SCCIO_BENCH_NULL_BOARD
        // --summary-scale [PROGRAM [OPTION...]]: only the summary of a line's
        // logs, by this build's sccio-summary, or by another program (with
        // --json, or with the options given); after --smoke, at its scale.
        if (std::strcmp(argv[i], "--summary-scale") == 0) {
            if (i + 1 >= argc) return bench::summary_scale(smoke, SCCIO_BENCH_SUMMARY) ? 0 : 1;
            if (std::strcmp(argv[i + 1], "--keep-logs") == 0)
                return i + 2 < argc && bench::keep_summary_logs(smoke, argv[i + 2]) ? 0 : 1;
            std::vector<std::string> options(argv + i + 2, argv + argc);
            if (options.empty()) options = {"--json"};
            return bench::summary_scale(smoke, argv[i + 1], {options}, {}) ? 0 : 1;
        }
#endif
        if (std::strcmp(argv[i], "--smoke") == 0 || std::strcmp(argv[i], "--time-only") == 0) {
            (argv[i][2] == 's' ? smoke : time_only) = true;
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    for (const Subject& s : SUBJECTS) {
        auto* b = benchmark::RegisterBenchmark(s.name, compare, s)
                      ->Unit(benchmark::kMillisecond)
                      ->UseManualTime();
        if (smoke)
            b->Iterations(2);
        else
            b->Repetitions(5)->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::map<std::string, double> counted = instructions();

    std::printf("\n%-10s %12s %12s %7s %12s %12s %11s\n", "routine", "check", "minimal", "ratio",
                "check", "minimal", "share of a");
    std::printf("%-10s %12s %12s %7s %12s %12s %11s\n", "", "ns/access", "ns/access", "",
                "instr/acc", "instr/acc", "1 us access");
    bool within = true, complete = true, instructions_counted = true;
    for (const Subject& s : SUBJECTS) {
        const auto found = reporter.results.find(s.name);
        if (found == reporter.results.end()) {
            complete = false;
            continue;
        }
        const Result& r = found->second;
        within = within && r.ratio <= MAX_RATIO;
        // The instructions too, where callgrind counted them: a check may
        // execute no more than its loop does, whatever the clock says.
        const auto check_it = counted.find(std::string(s.name) + ".check");
        const auto minimal_it = counted.find(std::string(s.name) + ".minimal");
        if (check_it != counted.end() && minimal_it != counted.end() && minimal_it->second > 0)
            within = within && check_it->second <= MAX_RATIO * minimal_it->second;
        else
            instructions_counted = false;
        const auto per_access = [&](const char* kind) {
            const auto it = counted.find(std::string(s.name) + kind);
            return it == counted.end()
                       ? std::string("n/a")
                       : std::to_string(it->second / static_cast<double>(s.accesses)).substr(0, 5);
        };
        std::printf("%-10s %12.2f %12.2f %7.3f %12s %12s %10.3f%%\n", s.name, r.check_ns,
                    r.minimal_ns, r.ratio, per_access(".check").c_str(),
                    per_access(".minimal").c_str(), 100.0 * r.check_ns / BUS_ACCESS_NS);
    }
    diagnosis_loops_table(counted);
    bool counts = access_counts_right();
    bool scale = true;  // the summary at a line's scale: its figures, and (not smoke) its budget
#ifndef SCCIO_BENCH_NULL_BOARD
    counts = probes_within_budget() && counts;
    const bool analysis = analysis_within_budget();
    summary_speed();
    scale = bench::summary_scale(smoke, SCCIO_BENCH_SUMMARY);
    if (!smoke) within = within && analysis && scale;
#endif
    std::printf("%s\n", counts ? "every routine makes its port accesses, no more, no fewer"
                               : "a routine makes the wrong number of port accesses");
    if (!complete) std::printf("a routine was not measured\n");
    if (smoke) return counts && complete && scale ? 0 : 1;
    // The gate is in time and in instructions; without the instructions
    // (callgrind could not run) it is in time only, and says so, and it
    // passes then only when asked for time alone.
    if (!instructions_counted)
        std::printf(
            "the instructions were not counted (callgrind could not run): the gate is in "
            "time only%s\n",
            time_only ? "" : ", which is not enough (--time-only: time alone)");
    if (!within)
        std::printf("a check costs more than 1.05 times its minimal loop\n");
    else
        std::printf("every check within 1.05 of its minimal loop, %s\n",
                    instructions_counted ? "in time and in instructions" : "in time");
    const bool gate = within && (instructions_counted || time_only);
    return gate && counts && complete ? 0 : 1;
}
