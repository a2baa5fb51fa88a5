// SPDX-License-Identifier: MIT
// The three SCC checks on a channel's register 13: address, data, a pair compared.
#include "checks/scc_checks.h"

namespace sccio {

// The loops below make their port accesses and nothing else: a comparison
// and a count between them, no early exit, whatever the board answers.

MismatchCount scc_address_check(PortAddress port) noexcept {
    MismatchCount count = 0;
    for (std::uint32_t step = 0; step < ADDRESS_REPEAT_COUNT; ++step) {
        scc_write_r13(port, ADDRESS_PATTERN);
        if (scc_read_r13(port) != ADDRESS_PATTERN) ++count;
    }
    return count;
}

MismatchCount scc_data_check(PortAddress port) noexcept {
    MismatchCount count = 0;
    for (unsigned pass = 0; pass < DATA_PASS_COUNT; ++pass) {
        for (unsigned v = 0; v <= 0xFF; ++v) {
            const Byte value = static_cast<Byte>(v);
            scc_write_r13(port, value);
            if (scc_read_r13(port) != value) ++count;
        }
    }
    return count;
}

MismatchCount scc_pair_check(PortAddress even_port) noexcept {
    const PortAddress odd_port = static_cast<PortAddress>(even_port + 1);
    MismatchCount count = 0;
    for (unsigned pass = 0; pass < PAIR_PASS_COUNT; ++pass) {
        for (unsigned v = 0; v <= PAIR_LAST_VALUE; ++v) {
            const Byte even_value = static_cast<Byte>(v);
            const Byte odd_value = static_cast<Byte>(v + 1);
            // Both writes before both reads: when read, the two registers
            // hold values that differ, so one answering for the other shows.
            scc_write_r13(even_port, even_value);
            scc_write_r13(odd_port, odd_value);
            if (scc_read_r13(even_port) != even_value) ++count;
            if (scc_read_r13(odd_port) != odd_value) ++count;
        }
    }
    return count;
}

}  // namespace sccio
