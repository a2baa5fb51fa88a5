// SPDX-License-Identifier: MIT
// Register 13 of the board's eight SCC channels and the three SCC checks.
#pragma once

#include <cstdint>

#include "board/board_ports.h"

namespace sccio {

inline constexpr unsigned SCC_CHANNEL_COUNT = 8;
inline constexpr Byte SCC_SELECT_R13 = 0x0D;  // makes the next access reach register 13
inline constexpr Byte ADDRESS_PATTERN = 0xAA;
inline constexpr std::uint32_t ADDRESS_REPEAT_COUNT = 0xFFFF;  // 65,535 steps, not 65,536
inline constexpr unsigned DATA_PASS_COUNT = 256;
inline constexpr unsigned PAIR_PASS_COUNT = 256;
inline constexpr unsigned PAIR_LAST_VALUE = 0xFE;  // the odd channel then gets 0xFF

constexpr PortAddress scc_port(unsigned channel) {
    return static_cast<PortAddress>(SCC_BASE_PORT + channel);
}

// Every access to register 13 has its own select byte right before it, on
// the same port; nothing else stands between the two.
inline void scc_write_r13(PortAddress port, Byte value) noexcept {
    port_write(port, SCC_SELECT_R13);
    port_write(port, value);
}

inline Byte scc_read_r13(PortAddress port) noexcept {
    port_write(port, SCC_SELECT_R13);
    return port_read(port);
}

// 65,535 times: write 0xAA into register 13 and read it back.
MismatchCount scc_address_check(PortAddress port) noexcept;

// 256 passes over the values 0 to 255: write each, read it back.
MismatchCount scc_data_check(PortAddress port) noexcept;

// The pair at even_port and even_port + 1: 256 passes over v = 0 to 254, v
// into the even channel and v + 1 into the odd one, then both read back.
MismatchCount scc_pair_check(PortAddress even_port) noexcept;

// What each check counts in one run on a channel that answers
// deterministically, from the check's own pattern: read(v) is what the
// channel reads back after v was written into its register 13. For the
// pair, read(v, w) gives what the even and the odd channel read back
// after v went into the even one and then w into the odd one.
template <typename Read>
constexpr std::uint64_t address_check_count(Read read) {
    return read(ADDRESS_PATTERN) != ADDRESS_PATTERN ? ADDRESS_REPEAT_COUNT : 0;
}

template <typename Read>
constexpr std::uint64_t data_check_count(Read read) {
    std::uint64_t wrong = 0;
    for (unsigned v = 0; v < 256; ++v) wrong += read(static_cast<Byte>(v)) != v;
    return wrong * DATA_PASS_COUNT;
}

template <typename Read>
constexpr std::uint64_t pair_check_count(Read read) {
    std::uint64_t wrong = 0;
    for (unsigned v = 0; v <= PAIR_LAST_VALUE; ++v) {
        const auto [even, odd] = read(static_cast<Byte>(v), static_cast<Byte>(v + 1));
        wrong += even != v;
        wrong += odd != v + 1;
    }
    return wrong * PAIR_PASS_COUNT;
}

}  // namespace sccio
