// SPDX-License-Identifier: MIT
// The console the report is written to: the controlling terminal, opened
// by the program itself, never the standard output.
#pragma once

#include <csignal>
#include <cstddef>
#include <string_view>

namespace sccio {

// Set by the break key (SIGINT) and by nothing else.
extern volatile std::sig_atomic_t break_pending;

// The longest text console_write_line takes; every report text is shorter
// (the run order checks it when it is compiled).
inline constexpr std::size_t CONSOLE_LINE_MAX = 64;

// Opens /dev/tty and sets it up for the run: typed keys are neither echoed
// nor read, the break key still raises SIGINT, which only sets
// break_pending. The terminal's settings are changed only while the program
// is in the foreground, and given back whenever it stops or ends, by any
// signal. Without a controlling terminal the report goes to stderr.
void console_open() noexcept;

// Called first thing in the program: the break key and the signals that end
// or stop it wait, until console_open has put its handlers in place and
// lets them through. Ended before that, the program lets them go unheard.
void console_hold_early_signals() noexcept;
void console_release_early_signals() noexcept;

// Blanks the screen and puts the cursor in the top-left corner.
void console_clear() noexcept;

// Writes text (at most CONSOLE_LINE_MAX characters) and a line break in one
// piece, then console_check_break().
void console_write_line(std::string_view text) noexcept;

// When the break key was pressed: discards the waiting keystrokes, writes
// "^C" and a line break, restores the terminal and ends with status 255.
void console_check_break() noexcept;

// Gives the terminal its settings back, and every signal its disposition,
// as console_open found them. Keys typed ahead stay waiting. A break key
// pressed from here on is not acted upon and does not end the program.
void console_close() noexcept;

}  // namespace sccio
