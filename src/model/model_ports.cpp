// SPDX-License-Identifier: MIT
// port_write/port_read answered by the board model. Linked into
// sccio-test-sim, sccio-diagnose-sim and the tests in place of the x86 port
// instructions.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "board_ports.h"
#include "linked_board.h"
#include "simulated_board.h"
#include "write_all.h"

namespace sccio {
namespace {

model::BoardModel g_board;
std::string g_description;

// The break key, as the terminal delivers it.
void press_break_key() {
    ::raise(SIGINT);
}

}  // namespace

model::BoardModel& model::simulated_board() noexcept {
    return g_board;
}

void port_write(PortAddress port, Byte value) noexcept {
    g_board.write(port, value);
}

Byte port_read(PortAddress port) noexcept {
    return g_board.read(port);
}

bool board_give_up_privileges() noexcept {
    return true;  // the model is reached without any
}

// The simulated board is described by SCCIO_SIM. A description that does
// not parse ends the program before the terminal is touched.
BoardAccess board_open() noexcept {
    model::DescribedBoard described = model::board_from_environment();
    if (!described.error.empty()) {
        char line[512];
        std::snprintf(line, sizeof line, "%s: SCCIO_SIM: %s\n", program_invocation_short_name,
                      described.error.c_str());
        write_all(STDERR_FILENO, line);
        return BoardAccess::Malformed;
    }
    g_description = std::move(described.text);
    g_board.reset(std::move(described.board));
    g_board.set_break_key(press_break_key);
    return BoardAccess::Granted;
}

bool board_is_simulated() noexcept {
    return true;
}

std::string_view board_description_text() noexcept {
    return g_description;
}

void board_console_ready() noexcept {
    g_board.console_ready();
}

}  // namespace sccio
