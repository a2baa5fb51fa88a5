// SPDX-License-Identifier: MIT
// sccio-test: the self-test of the SCC and binary I/O board. It takes no
// arguments and reads no input; the report goes to the terminal itself.
#include <unistd.h>

#include "board/board_ports.h"
#include "selftest/board_access.h"
#include "selftest/console.h"
#include "selftest/run.h"

int main() {
    sccio::console_hold_early_signals();
    const sccio::BoardOpening opened = sccio::board_open();
    switch (opened.access) {
    case sccio::BoardAccess::Granted:
        break;
    case sccio::BoardAccess::Refused:
        sccio::say_board_access(opened);
        // Not even the privileges could be given up: nothing more is done.
        if (opened.still_privileged) _exit(3);
        return 1;
    case sccio::BoardAccess::Malformed:
        sccio::say_board_access(opened);
        return 2;
    }
    return sccio::run_self_test();
}
