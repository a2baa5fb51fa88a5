// The console the report is written to: the controlling terminal, opened
// by the program itself, never the standard output.
#pragma once

#include <csignal>
#include <string_view>

namespace sccio {

// Set by the break key (SIGINT) and by nothing else.
extern volatile std::sig_atomic_t break_pending;

// Opens /dev/tty and sets it up for the run: typed keys are neither echoed
// nor read, the break key still raises SIGINT, which only sets
// break_pending. Without a controlling terminal the report goes to stderr.
void console_open() noexcept;

// Blanks the screen and puts the cursor in the top-left corner.
void console_clear() noexcept;

// Writes text and a line break in one piece, then console_check_break().
void console_write_line(std::string_view text) noexcept;

// When the break key was pressed: discards the waiting keystrokes, writes
// "^C" and a line break, restores the terminal and ends with status 255.
void console_check_break() noexcept;

// Gives the terminal its settings back, and SIGINT its disposition, as
// console_open found them. Keys typed ahead stay waiting.
void console_close() noexcept;

}  // namespace sccio
