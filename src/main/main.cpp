// sccio-test: the self-test of the SCC and binary I/O board. It takes no
// arguments and reads no input; the report goes to the terminal itself.
#include "board_ports.h"
#include "run.h"

int main() {
    if (const int status = sccio::board_open(); status != 0) return status;
    return sccio::run_self_test();
}
