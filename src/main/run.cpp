// SPDX-License-Identifier: MIT
#include "run.h"

#include <array>

#include "binio_check.h"
#include "console.h"
#include "scc_checks.h"

namespace sccio {
namespace {

// Gives the loopback check the signature a RunEntry needs. hint_follows also recognises the binary
// entry by this function's address.
MismatchCount binary_io_entry(PortAddress) noexcept {
    return binary_io_check();
}

// The fixed order of the 21 checks. The channel numbers are part of the
// texts: nothing in a report line is formatted while the program runs.
// clang-format off
constexpr std::array<RunEntry, RUN_ORDER_SIZE> RUN_ORDER{{
    {scc_address_check, 0x310, "Test adresove casti SCC0: OK", "Test adresove casti SCC0: NEFUNKCNI"},
    {scc_address_check, 0x311, "Test adresove casti SCC1: OK", "Test adresove casti SCC1: NEFUNKCNI"},
    {scc_address_check, 0x312, "Test adresove casti SCC2: OK", "Test adresove casti SCC2: NEFUNKCNI"},
    {scc_address_check, 0x313, "Test adresove casti SCC3: OK", "Test adresove casti SCC3: NEFUNKCNI"},
    {scc_address_check, 0x314, "Test adresove casti SCC4: OK", "Test adresove casti SCC4: NEFUNKCNI"},
    {scc_address_check, 0x315, "Test adresove casti SCC5: OK", "Test adresove casti SCC5: NEFUNKCNI"},
    {scc_address_check, 0x316, "Test adresove casti SCC6: OK", "Test adresove casti SCC6: NEFUNKCNI"},
    {scc_address_check, 0x317, "Test adresove casti SCC7: OK", "Test adresove casti SCC7: NEFUNKCNI"},
    {scc_data_check, 0x310, "Test datove casti SCC0: OK", "Test datove casti SCC0: NEFUNKCNI"},
    {scc_data_check, 0x311, "Test datove casti SCC1: OK", "Test datove casti SCC1: NEFUNKCNI"},
    {scc_data_check, 0x312, "Test datove casti SCC2: OK", "Test datove casti SCC2: NEFUNKCNI"},
    {scc_data_check, 0x313, "Test datove casti SCC3: OK", "Test datove casti SCC3: NEFUNKCNI"},
    {scc_data_check, 0x314, "Test datove casti SCC4: OK", "Test datove casti SCC4: NEFUNKCNI"},
    {scc_data_check, 0x315, "Test datove casti SCC5: OK", "Test datove casti SCC5: NEFUNKCNI"},
    {scc_data_check, 0x316, "Test datove casti SCC6: OK", "Test datove casti SCC6: NEFUNKCNI"},
    {scc_data_check, 0x317, "Test datove casti SCC7: OK", "Test datove casti SCC7: NEFUNKCNI"},
    {scc_pair_check, 0x310, "Porovnavaci test SCC0-1: OK", "Porovnavaci test SCC0-1: NEFUNKCNI"},
    {scc_pair_check, 0x312, "Porovnavaci test SCC2-3: OK", "Porovnavaci test SCC2-3: NEFUNKCNI"},
    {scc_pair_check, 0x314, "Porovnavaci test SCC4-5: OK", "Porovnavaci test SCC4-5: NEFUNKCNI"},
    {scc_pair_check, 0x316, "Porovnavaci test SCC6-7: OK", "Porovnavaci test SCC6-7: NEFUNKCNI"},
    // The binary loopback check takes no port; its two ports are fixed.
    {binary_io_entry, 0, "Test binarnich IN/OUT : OK", "Test binarnich IN/OUT : NEFUNKCNI"},
}};
// clang-format on

constexpr bool every_text_fits() {
    // Evaluated by the compiler through the static_assert below, so a text that is too long stops
    // the build and costs nothing at run time.
    for (const RunEntry& entry : RUN_ORDER)
        if (entry.ok_text.size() > CONSOLE_LINE_MAX || entry.failure_text.size() > CONSOLE_LINE_MAX)
            return false;
    return BINARY_HINT_TEXT.size() <= CONSOLE_LINE_MAX;
}
// console_write_line joins text and line break in a fixed buffer; a text that does not fit there
// goes out in two writes.
static_assert(every_text_fits(), "a report line must go out in one write");

}  // namespace

const std::array<RunEntry, RUN_ORDER_SIZE>& run_order() noexcept {
    return RUN_ORDER;
}

std::string_view check_name(const RunEntry& entry) noexcept {
    // Cuts at the last ": OK". The loopback entry has a space before its colon, so "Test binarnich
    // IN/OUT : OK" leaves a trailing space, which the loop below removes. A text without ": OK"
    // would be kept whole, as rfind then gives npos.
    std::string_view name = entry.ok_text.substr(0, entry.ok_text.rfind(": OK"));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return name;
}

bool hint_follows(const RunEntry& entry) noexcept {
    // Compares the check and not the text or the position, so the table can be reordered or
    // reworded without losing the hint.
    return entry.check == binary_io_entry;
}

void report_verdict(MismatchCount count, std::string_view ok_text,
                    std::string_view failure_text) noexcept {
    console_write_line(count == 0 ? ok_text : failure_text);
}

// The console has to be open before the first line is written, as console_open chooses where the
// lines go and arms the break key. Failed checks show only in the report: the status is 0 for them
// too.
int run_self_test() noexcept {
    console_open();
    board_console_ready();
    console_clear();
    console_write_line("");
    for (const RunEntry& entry : RUN_ORDER) {
        // The break key only sets a flag while a check runs. It is acted on after the next line is
        // written, so the verdict of the check in progress still appears before "^C".
        const MismatchCount count = entry.check(entry.port);
        report_verdict(count, entry.ok_text, entry.failure_text);
        if (count != 0 && hint_follows(entry)) console_write_line(BINARY_HINT_TEXT);
    }
    // Catches a break that came after the last line's own check. Once console_close has run,
    // SIGINT has its earlier disposition back and the flag is no longer looked at.
    console_check_break();
    console_close();
    return 0;
}

}  // namespace sccio
