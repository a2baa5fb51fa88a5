// SPDX-License-Identifier: MIT
// What a program may ask of the board it was linked with beyond port
// access: whether it is the board model, and how it was described. The
// real board answers plainly; only the board model has anything to say.
#pragma once

#include <string_view>

namespace sccio {

// Whether the board behind port_write/port_read is the board model.
bool board_is_simulated() noexcept;

// The board model's description as it was given (SCCIO_SIM), for a record
// of the run; empty on the real board.
std::string_view board_description_text() noexcept;

// Called once the console is set up for the run, right before the screen
// is blanked. The real board has nothing to do here; the board model uses
// it to press the break key at the very start when asked to.
void board_console_ready() noexcept;

}  // namespace sccio
