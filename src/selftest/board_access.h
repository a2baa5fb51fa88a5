// SPDX-License-Identifier: MIT
// What sccio-test says when the board cannot be reached: one line on
// stderr, in English, as it always has.
#pragma once

#include "board/board_ports.h"

namespace sccio {

// The line for a board that was refused, or whose description (on the
// board model) does not parse: "sccio-test: no access to the board's I/O
// ports ...: Operation not permitted; run it as root, ...".
void say_board_access(const BoardOpening& opened) noexcept;

}  // namespace sccio
