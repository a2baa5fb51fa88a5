// SPDX-License-Identifier: MIT
// A board that costs nothing: each port access is only what the compiler
// cannot drop (the port and the value in registers, the access kept in
// program order, a read whose value it cannot foresee), so that what is
// measured on it is the checks' own software.
#pragma once

#include "board/board_ports.h"

namespace sccio::bench {

inline Byte null_latch = 0;  // what the board answers: the last byte written

inline void null_write(PortAddress port, Byte value) noexcept {
    asm volatile("" : : "r"(port), "r"(value));
    null_latch = value;
}

inline Byte null_read(PortAddress port) noexcept {
    Byte value = null_latch;
    asm volatile("" : "+r"(value) : "r"(port));
    return value;
}

}  // namespace sccio::bench
