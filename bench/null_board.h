// SPDX-License-Identifier: MIT
// A board that costs nothing: each port access is only what the compiler
// cannot drop (the port and the value in registers, the access kept in
// program order, a read whose value it cannot foresee), so that what is
// measured on it is the checks' own software. Each access also counts
// itself, one add, the same for a check and for its minimal loop, so that
// the accesses they make are checked here too.
#pragma once

#include <cstdint>

#include "board/board_ports.h"

namespace sccio::bench {

inline Byte null_latch = 0;  // what the board answers: the last byte written
inline std::uint64_t null_accesses = 0;

inline void null_write(PortAddress port, Byte value) noexcept {
    asm volatile("" : : "r"(port), "r"(value));
    null_latch = value;
    ++null_accesses;
}

inline Byte null_read(PortAddress port) noexcept {
    ++null_accesses;
    Byte value = null_latch;
    asm volatile("" : "+r"(value) : "r"(port));
    return value;
}

}  // namespace sccio::bench
