// SPDX-License-Identifier: MIT
// Loopback of the eight binary outputs (0x30C) into the eight binary inputs
// (0x30A), which the bench wires one to one.
#pragma once

#include "board/board_ports.h"

namespace sccio {

inline constexpr unsigned BINARY_PASS_COUNT = 256;

// 256 passes over the values 0 to 255: each written to the outputs and read
// back at once from the inputs. Leaves the outputs at 0xFF.
MismatchCount binary_io_check() noexcept;

}  // namespace sccio
