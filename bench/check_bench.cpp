// The cost of the checks per port access on the board model, side by side
// with minimal loops of our own that make the same access stream, with the
// same comparison and count, on the same model. The checks must cost no
// more than those loops: ratio 1.05 or below.
//
//   build/sccio-bench                      the table of ratios at the end
//   build/sccio-bench --benchmark_filter=whole_run
//   build/sccio-bench-null                 the same on a board that costs
//                                          nothing: the checks' own software
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "binio_check.h"
#include "run.h"
#include "scc_checks.h"
#ifndef SCCIO_BENCH_NULL_BOARD
#include "simulated_board.h"
#endif

namespace {

using namespace sccio;

constexpr double BUS_ACCESS_NS = 1000.0;  // a real ISA bus: about 1 us per byte access
constexpr double MAX_RATIO = 1.05;

MismatchCount minimal_address(PortAddress p) noexcept {
    MismatchCount count = 0;
    for (std::uint32_t i = 0; i < 65'535; ++i) {
        port_write(p, 0x0D);
        port_write(p, 0xAA);
        port_write(p, 0x0D);
        count += port_read(p) != 0xAA;
    }
    return count;
}

MismatchCount minimal_data(PortAddress p) noexcept {
    MismatchCount count = 0;
    for (unsigned i = 0; i < 65'536; ++i) {
        const auto v = static_cast<Byte>(i);
        port_write(p, 0x0D);
        port_write(p, v);
        port_write(p, 0x0D);
        count += port_read(p) != v;
    }
    return count;
}

MismatchCount minimal_pair(PortAddress p) noexcept {
    const auto q = static_cast<PortAddress>(p + 1);
    MismatchCount count = 0;
    for (unsigned pass = 0; pass < 256; ++pass) {
        for (unsigned i = 0; i < 255; ++i) {
            const auto v = static_cast<Byte>(i);
            const auto w = static_cast<Byte>(i + 1);
            port_write(p, 0x0D);
            port_write(p, v);
            port_write(q, 0x0D);
            port_write(q, w);
            port_write(p, 0x0D);
            count += port_read(p) != v;
            port_write(q, 0x0D);
            count += port_read(q) != w;
        }
    }
    return count;
}

MismatchCount minimal_binary(PortAddress) noexcept {
    MismatchCount count = 0;
    for (unsigned i = 0; i < 65'536; ++i) {
        const auto v = static_cast<Byte>(i);
        port_write(0x30C, v);
        count += port_read(0x30A) != v;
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
    {"address", scc_address_check, minimal_address, 0x313, 262'140},
    {"data", scc_data_check, minimal_data, 0x313, 262'144},
    {"pair", scc_pair_check, minimal_pair, 0x312, 522'240},
    {"binary", binary_check, minimal_binary, 0, 131'072},
    {"whole_run", whole_run, minimal_whole_run, 0, 6'414'304},
};

// One benchmark per routine: every iteration runs the check and its minimal
// loop back to back, in turn first, so that a slow phase of the machine
// weighs on both alike. The iteration time is the check's.
void compare(benchmark::State& state, const Subject& s) {
    using Clock = std::chrono::steady_clock;
#ifndef SCCIO_BENCH_NULL_BOARD
    model::simulated_board().reset({});
#endif
    double check_s = 0, minimal_s = 0;
    bool check_first = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(check_first ? s.check(s.port) : s.minimal(s.port));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(check_first ? s.minimal(s.port) : s.check(s.port));
        const auto t2 = Clock::now();
        const double first = std::chrono::duration<double>(t1 - t0).count();
        const double second = std::chrono::duration<double>(t2 - t1).count();
        check_s += check_first ? first : second;
        minimal_s += check_first ? second : first;
        state.SetIterationTime(check_first ? first : second);
        check_first = !check_first;
    }
    const double steps = static_cast<double>(state.iterations()) * static_cast<double>(s.accesses);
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

}  // namespace

int main(int argc, char** argv) {
    for (const Subject& s : SUBJECTS) {
        benchmark::RegisterBenchmark(s.name, compare, s)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-10s %14s %14s %7s %22s\n", "routine", "check ns/acc", "minimal ns/acc",
                "ratio", "share of a 1 us access");
    bool within = true;
    for (const Subject& s : SUBJECTS) {
        const auto found = reporter.results.find(s.name);
        if (found == reporter.results.end()) continue;
        const Result& r = found->second;
        within = within && r.ratio <= MAX_RATIO;
        std::printf("%-10s %14.2f %14.2f %7.3f %21.3f%%\n", s.name, r.check_ns, r.minimal_ns,
                    r.ratio, 100.0 * r.check_ns / BUS_ACCESS_NS);
    }
    std::printf("%s\n", within ? "every check within 1.05 of its minimal loop"
                               : "a check costs more than 1.05 times its minimal loop");
    return within ? 0 : 1;
}
