// SPDX-License-Identifier: MIT
#include "diagnose/check_loops.h"

namespace sccio::diagnose {

// Slot 0 holds the read-backs that were right, so the sum starts at 1.
MismatchCount CheckTally::bad() const noexcept {
    MismatchCount sum = 0;
    for (unsigned d = 1; d < 256; ++d) sum += by_difference[d];
    return sum;
}

// A read-back wrong in several bits counts once in each of them, so the bits together can exceed
// bad(): a difference of 0x05 seen 3 times adds 3 to bit 0 and 3 to bit 2, but only 3 to bad().
std::array<std::uint32_t, 8> CheckTally::per_bit() const noexcept {
    std::array<std::uint32_t, 8> bits{};
    for (unsigned d = 1; d < 256; ++d)
        for (unsigned k = 0; k < 8; ++k)
            if ((d >> k) & 1u) bits[k] += by_difference[d];
    return bits;
}

// Between two accesses only the XOR and one increment of the tally; the
// tally is cleared before the first access.

void tally_address_check(PortAddress port, CheckTally& tally) noexcept {
    tally.by_difference.fill(0);
    std::uint32_t* by = tally.by_difference.data();
    for (std::uint32_t step = 0; step < ADDRESS_REPEAT_COUNT; ++step) {
        scc_write_r13(port, ADDRESS_PATTERN);
        // The XOR is the slot itself: 0 when the pattern came back intact, otherwise a set bit for
        // each bit that differed.
        ++by[static_cast<Byte>(scc_read_r13(port) ^ ADDRESS_PATTERN)];
    }
}

void tally_data_check(PortAddress port, CheckTally& tally) noexcept {
    tally.by_difference.fill(0);
    std::uint32_t* by = tally.by_difference.data();
    for (unsigned pass = 0; pass < DATA_PASS_COUNT; ++pass) {
        // The counter is wider than a byte: a Byte could never exceed 0xFF, and the loop would not
        // end.
        for (unsigned v = 0; v <= 0xFF; ++v) {
            const Byte value = static_cast<Byte>(v);
            scc_write_r13(port, value);
            ++by[static_cast<Byte>(scc_read_r13(port) ^ value)];
        }
    }
}

void tally_pair_check(PortAddress even_port, CheckTally& tally) noexcept {
    tally.by_difference.fill(0);
    std::uint32_t* by = tally.by_difference.data();
    const PortAddress odd_port = static_cast<PortAddress>(even_port + 1);
    for (unsigned pass = 0; pass < PAIR_PASS_COUNT; ++pass) {
        for (unsigned v = 0; v <= PAIR_LAST_VALUE; ++v) {
            const Byte even_value = static_cast<Byte>(v);
            const Byte odd_value = static_cast<Byte>(v + 1);
            // Both writes come before either read, and the two values always differ, so channels
            // reaching one register show up: with v = 4 the later write leaves 5 there, and the
            // even channel's read lands in slot 4 ^ 5 = 1.
            scc_write_r13(even_port, even_value);
            scc_write_r13(odd_port, odd_value);
            // Both channels count into the same tally, which therefore does not tell which of the
            // two differed.
            ++by[static_cast<Byte>(scc_read_r13(even_port) ^ even_value)];
            ++by[static_cast<Byte>(scc_read_r13(odd_port) ^ odd_value)];
        }
    }
}

// The port parameter is unnamed because this check uses two fixed ports; it is there to fit
// TallyRoutine.
void tally_binary_check(PortAddress, CheckTally& tally) noexcept {
    tally.by_difference.fill(0);
    std::uint32_t* by = tally.by_difference.data();
    for (unsigned pass = 0; pass < BINARY_PASS_COUNT; ++pass) {
        for (unsigned v = 0; v <= 0xFF; ++v) {
            const Byte value = static_cast<Byte>(v);
            port_write(BINARY_OUTPUT_PORT, value);
            // The byte just written to the output port is the one expected at the input port, so
            // bit k of the slot stands for a difference on line k.
            ++by[static_cast<Byte>(port_read(BINARY_INPUT_PORT) ^ value)];
        }
    }
}

}  // namespace sccio::diagnose
