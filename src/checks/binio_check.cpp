// SPDX-License-Identifier: MIT
// The binary loopback check: each value written to the outputs, read back from the inputs.
#include "checks/binio_check.h"

namespace sccio {

MismatchCount binary_io_check() noexcept {
    MismatchCount count = 0;
    for (unsigned pass = 0; pass < BINARY_PASS_COUNT; ++pass) {
        for (unsigned v = 0; v <= 0xFF; ++v) {
            const Byte value = static_cast<Byte>(v);
            port_write(BINARY_OUTPUT_PORT, value);
            // The read follows the write at once: the inputs get no settling time.
            if (port_read(BINARY_INPUT_PORT) != value) ++count;
        }
    }
    return count;
}

}  // namespace sccio
