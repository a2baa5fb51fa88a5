// SPDX-License-Identifier: MIT
// sccio-test: the self-test of the SCC and binary I/O board. It takes no
// arguments and reads no input; the report goes to the terminal itself.
#include "board_ports.h"
#include "console.h"
#include "run.h"

int main() {
    sccio::console_hold_early_signals();
    switch (sccio::board_open()) {
    case sccio::BoardAccess::Granted:
        break;
    case sccio::BoardAccess::Refused:
        return 1;
    case sccio::BoardAccess::Malformed:
        return 2;
    }
    return sccio::run_self_test();
}
