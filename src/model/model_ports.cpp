// SPDX-License-Identifier: MIT
// port_write/port_read answered by the board model. Linked into
// sccio-test-sim and the tests in place of the x86 port instructions.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board_ports.h"
#include "simulated_board.h"
#include "write_all.h"

namespace sccio {
namespace {

model::BoardModel g_board;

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

// The simulated board is described by SCCIO_SIM. A description that does
// not parse ends the program before the terminal is touched.
BoardAccess board_open() noexcept {
    const char* text = std::getenv("SCCIO_SIM");
    model::BoardDescription board;
    std::string error = model::parse_board_description(text != nullptr ? text : "", board);
    if (!error.empty()) {
        char line[512];
        std::snprintf(line, sizeof line, "%s: SCCIO_SIM: %s\n", program_invocation_short_name,
                      error.c_str());
        write_all(STDERR_FILENO, line);
        return BoardAccess::Malformed;
    }
    g_board.reset(std::move(board));
    g_board.set_break_key(press_break_key);
    return BoardAccess::Granted;
}

bool board_is_simulated() noexcept {
    return true;
}

void board_console_ready() noexcept {
    g_board.console_ready();
}

}  // namespace sccio
