// SPDX-License-Identifier: MIT
// The self-test's run: the checks in their order, each verdict line on the console.
#include "selftest/run.h"

#include "board/linked_board.h"
#include "selftest/console.h"

namespace sccio {
namespace {

// Runs the checks one after another between opening and closing the console, and writes a verdict
// after each. A mismatch changes the text, not the exit status.
constexpr bool every_text_fits() {
    for (const RunEntry& entry : RUN_ORDER)
        if (entry.ok_text.size() > CONSOLE_LINE_MAX || entry.failure_text.size() > CONSOLE_LINE_MAX)
            return false;
    return BINARY_HINT_TEXT.size() <= CONSOLE_LINE_MAX;
}
static_assert(every_text_fits(), "a report line must go out in one write");

}  // namespace

void report_verdict(MismatchCount count, std::string_view ok_text,
                    std::string_view failure_text) noexcept {
    console_write_line(count == 0 ? ok_text : failure_text);
}

int run_self_test() noexcept {
    console_open();
    // Comes after console_open, because the board model may raise SIGINT here and the handler must
    // already be installed.
    board_console_ready();
    console_clear();
    console_write_line("");
    for (const RunEntry& entry : RUN_ORDER) {
        const MismatchCount count = entry.check(entry.port);
        report_verdict(count, entry.ok_text, entry.failure_text);
        if (count != 0 && hint_follows(entry)) console_write_line(BINARY_HINT_TEXT);
    }
    // Catches a break pressed since the last line, before console_close stops acting on it.
    console_check_break();
    console_close();
    return 0;
}

}  // namespace sccio
