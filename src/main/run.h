// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <string_view>

#include "board_ports.h"

namespace sccio {

// One entry of the run order: the check, the port it is called with and the
// two texts of its verdict line.
struct RunEntry {
    MismatchCount (*check)(PortAddress port) noexcept;
    PortAddress port;
    std::string_view ok_text;
    std::string_view failure_text;
};

inline constexpr std::string_view BINARY_HINT_TEXT =
    "Pro test IN/OUT nutno propojit 8bin. vstupu s vystupy!";

inline constexpr std::size_t RUN_ORDER_SIZE = 21;

// The fixed order of the 21 checks, with their report texts.
const std::array<RunEntry, RUN_ORDER_SIZE>& run_order() noexcept;

// The entry's check as the report names it: its OK text without the verdict.
std::string_view check_name(const RunEntry& entry) noexcept;

// True for the entry after whose failure text the hint line follows.
bool hint_follows(const RunEntry& entry) noexcept;

// Writes the OK text when count is zero, the failure text otherwise.
void report_verdict(MismatchCount count, std::string_view ok_text,
                    std::string_view failure_text) noexcept;

// The whole self-test on the console; returns the exit status (0). A break
// ends the program from inside with status 255.
int run_self_test() noexcept;

}  // namespace sccio
