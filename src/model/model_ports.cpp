// port_write/port_read answered by the board model. Linked into
// sccio-test-sim and the tests in place of the x86 port instructions.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "board_ports.h"
#include "simulated_board.h"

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
// not parse ends the program with status 2 before the terminal is touched.
int board_open() noexcept {
    const char* text = std::getenv("SCCIO_SIM");
    model::BoardDescription board;
    std::string error = model::parse_board_description(text != nullptr ? text : "", board);
    if (!error.empty()) {
        const std::string line = "sccio-test-sim: SCCIO_SIM: " + error + "\n";
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return 2;
    }
    g_board.reset(std::move(board));
    g_board.set_break_key(press_break_key);
    return 0;
}

void board_console_ready() noexcept {
    g_board.console_ready();
}

}  // namespace sccio
