// SPDX-License-Identifier: MIT
// libFuzzer target for SCCIO_SIM, the one text the project parses. Any input
// either describes a board that then answers accesses, or is refused with a
// one-line message that shows nothing unprintable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/board_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    sccio::model::BoardDescription board;
    const std::string error = sccio::model::parse_board_description(text, board);
    if (!error.empty()) {
        for (const char c : error)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                __builtin_trap();
        if (error.size() > 300) __builtin_trap();
        return 0;
    }
    for (const std::uint8_t target : board.register_of)
        if (target >= sccio::model::CHANNELS) __builtin_trap();
    for (const std::uint8_t source : board.binio.wiring)
        if (source >= 8) __builtin_trap();
    if (board.delay_us > sccio::model::MAX_DELAY_US) __builtin_trap();
    for (const auto& scc : board.scc)
        for (const auto& pair : scc.shorts)
            if (pair[0] >= 8 || pair[1] >= 8 || pair[0] == pair[1]) __builtin_trap();
    for (const auto& pair : board.binio.shorts)
        if (pair[0] >= 8 || pair[1] >= 8 || pair[0] == pair[1]) __builtin_trap();
    // A short stretch of a run on the board described, without its delay.
    board.delay_us = 0;
    board.break_requested = false;
    sccio::model::BoardModel model(std::move(board));
    for (unsigned n = 0; n < 8; ++n) {
        const auto port = static_cast<sccio::PortAddress>(0x310 + n);
        for (unsigned v = 0; v < 4; ++v) {
            model.write(port, 0x0D);
            model.write(port, static_cast<sccio::Byte>(v * 0x55));
            model.write(port, 0x0D);
            model.read(port);
        }
    }
    model.write(0x30C, 0x5A);
    model.read(0x30A);
    if (model.violation_count() != 0) __builtin_trap();
    return 0;
}
