// SPDX-License-Identifier: MIT
// What a booted self-test must give against QEMU's ISA debug console at
// each of the board's ten ports (every byte written is kept, every read
// answers 0xE9): the self-test's run on the board model with that board,
// the bytes written to each port (DIR/0x310.bin ...) and the report lines
// (DIR/report.txt, from line 1).
//   boot_expected DIR
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "checks/run_order.h"
#include "checks/scc_checks.h"
#include "model/board_model.h"
#include "model/simulated_board.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: boot_expected DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::string text;
    for (unsigned n = 0; n < 8; ++n) text += "scc" + std::to_string(n) + ":const=0xE9,";
    text += "binio:unwired=0xE9";
    sccio::model::BoardDescription board;
    if (const std::string error = sccio::model::parse_board_description(text, board);
        !error.empty()) {
        std::fprintf(stderr, "boot_expected: %s\n", error.c_str());
        return 1;
    }
    auto& model = sccio::model::simulated_board();
    model.reset(board);
    model.trace(8'000'000);
    std::string report = "\n";
    for (const sccio::RunEntry& entry : sccio::run_order()) {
        const sccio::MismatchCount count = entry.check(entry.port);
        report += std::string(count == 0 ? entry.ok_text : entry.failure_text) + "\n";
        if (count != 0 && sccio::hint_follows(entry))
            report += std::string(sccio::BINARY_HINT_TEXT) + "\n";
    }
    if (model.traced().size() != model.accesses()) {
        std::fprintf(stderr, "boot_expected: the trace holds %zu of %llu accesses\n",
                     model.traced().size(), static_cast<unsigned long long>(model.accesses()));
        return 1;
    }
    std::map<sccio::PortAddress, std::string> written;
    written[sccio::BINARY_INPUT_PORT];
    written[sccio::BINARY_OUTPUT_PORT];
    for (unsigned n = 0; n < sccio::SCC_CHANNEL_COUNT; ++n) written[sccio::scc_port(n)];
    for (const sccio::model::Access& access : model.traced())
        if (access.write) written[access.port] += static_cast<char>(access.value);
    for (const auto& [port, bytes] : written) {
        char name[16];
        std::snprintf(name, sizeof name, "/0x%03X.bin", port);
        std::ofstream(dir + name, std::ios::binary) << bytes;
    }
    std::ofstream(dir + "/report.txt") << report;
    return 0;
}
