// SPDX-License-Identifier: MIT
// The fewest faults that reproduce a component's response exactly: for a
// channel, what register 13 reads back for each value written; for the
// loopback, what the inputs read for each value on the outputs. The faults
// turn what is written into what is read as the board model's do.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "board_ports.h"
#include "finding.h"

namespace sccio::diagnose {

// One fault of a channel's register 13, or of the loopback.
struct Atom {
    enum Type : std::uint8_t {
        Invert,     // every bit read inverted
        BitInvert,  // bit a read inverted
        Stuck,      // bit a held at level b (a channel's data bit, a loopback wire open)
        Short,      // bits a and b shorted: their net reads the AND
        Slow,       // input a shows the output before the write (loopback)
        Swap,       // wires a and b swapped (loopback)
        Cross,      // input a follows output b (loopback)
    } type;
    std::uint8_t a = 0, b = 0;
    friend bool operator==(const Atom&, const Atom&) = default;
    friend auto operator<=>(const Atom&, const Atom&) = default;
};

using AtomSet = std::vector<Atom>;  // sorted

// What a channel with these faults reads back when `written` is written.
Byte channel_response(const AtomSet& faults, Byte written);

// What the inputs read with these faults, the outputs at `now` after
// `before`.
Byte loopback_response(const AtomSet& faults, Byte now, Byte before);

// The search's answer: every smallest set of at most MAX_FAULTS faults that
// reproduces the response; none when no such set does.
inline constexpr unsigned MAX_FAULTS = 3;
struct Explanation {
    std::vector<AtomSet> sets;
    bool explained() const { return !sets.empty(); }
};

// response[v]: what the channel usually read for value v.
Explanation explain_channel(const std::array<Byte, 256>& response);

// response[i]: what the inputs usually read at position i of the loopback
// probe, now(i) on the outputs after before(i).
Explanation explain_loopback(const std::array<Byte, 256>& response,
                             const std::array<Byte, 256>& now, const std::array<Byte, 256>& before);

}  // namespace sccio::diagnose
