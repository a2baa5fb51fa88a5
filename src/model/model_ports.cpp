// SPDX-License-Identifier: MIT
// port_write/port_read answered by the board model. Linked into
// sccio-test-sim, sccio-diagnose-sim and the tests in place of the x86 port
// instructions.
#include <csignal>
#include <string>

#include "board/board_ports.h"
#include "board/linked_board.h"
#include "model/simulated_board.h"

namespace sccio {
namespace {

model::BoardModel g_board;
std::string g_description;
std::string g_error;  // what is wrong with the description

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
BoardOpening board_open() noexcept {
    BoardOpening opened;
    model::DescribedBoard described = model::board_from_environment();
    if (!described.error.empty()) {
        g_error = std::move(described.error);
        opened.access = BoardAccess::Malformed;
        opened.malformed = g_error.c_str();
        return opened;
    }
    g_description = std::move(described.text);
    g_board.reset(std::move(described.board));
    g_board.set_break_key(press_break_key);
    return opened;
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
