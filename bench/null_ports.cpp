// A board that costs nothing: port_write/port_read reduced to a store and a
// load, so that sccio-bench-null measures the checks' own software per
// access, the share that stays when a real bus answers.
#include "board_ports.h"

namespace sccio {
namespace {
Byte g_latch = 0;
}  // namespace

void port_write(PortAddress, Byte value) noexcept {
    g_latch = value;
    asm volatile("" ::: "memory");
}

Byte port_read(PortAddress) noexcept {
    asm volatile("" ::: "memory");
    return g_latch;
}

int board_open() noexcept {
    return 0;
}
void board_console_ready() noexcept {}

}  // namespace sccio
