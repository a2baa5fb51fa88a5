// SPDX-License-Identifier: MIT
// port_write/port_read on the null board, for sccio-bench-null.
#include "board/board_ports.h"
#include "board/linked_board.h"
#include "null_board.h"

namespace sccio {

void port_write(PortAddress port, Byte value) noexcept {
    bench::null_write(port, value);
}

Byte port_read(PortAddress port) noexcept {
    return bench::null_read(port);
}

bool board_give_up_privileges() noexcept {
    return true;  // the model is reached without any
}

BoardOpening board_open() noexcept {
    return {};
}
bool board_is_simulated() noexcept {
    return true;
}

std::string_view board_description_text() noexcept {
    return {};
}

void board_console_ready() noexcept {}

}  // namespace sccio
