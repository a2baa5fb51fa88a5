// SPDX-License-Identifier: MIT
// The fewest faults that reproduce a component's response exactly: for a
// channel, what register 13 reads back for each value written; for the
// loopback, what the inputs read for each value on the outputs. The faults
// turn what is written into what is read as the board model's do.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "board/board_ports.h"
#include "checks/fault_semantics.h"
#include "diagnose/finding.h"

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

// A set of faults made ready to apply many times over.
class FaultSet {
public:
    explicit FaultSet(AtomSet faults);
    // What a channel with these faults reads back when `written` is written.
    Byte channel(Byte written) const { return after_wires(written); }
    // What the inputs read with these faults, the outputs at `now` after
    // `before`.
    Byte loopback(Byte now, Byte before) const;
    // The bits shorted to bit k, k among them.
    Byte net_of(unsigned k) const;
    // Input k follows output wiring()[k]; the bits held at a level; the shorts.
    const std::array<std::uint8_t, 8>& wiring() const { return wiring_; }
    Byte held() const { return held_mask_; }
    const std::vector<ShortedPair>& shorts() const { return shorts_; }

private:
    Byte after_wires(Byte value) const;
    std::vector<ShortedPair> shorts_;
    bool invert_ = false;
    Byte flip_ = 0;  // bits read inverted
    Byte held_mask_ = 0, held_levels_ = 0;
    Byte slow_ = 0;
    std::array<std::uint8_t, 8> wiring_{0, 1, 2, 3, 4, 5, 6, 7};
};

// The same faults said one way, so that sets that make the same board read
// alike: shorts as nets (the lowest bit of each net shorted to each other bit
// of it), and on the loopback the wiring the inputs show, each pair of
// inputs that follow each other's output as a swap and every other input
// that follows another output as a cross. An open input in no net shows no
// wiring at all, and is taken to follow its own output.
AtomSet canonical(const AtomSet& faults, bool loopback);

// The nets of shorted bits a set makes, as masks of two bits or more, lowest
// first.
std::vector<Byte> nets_of(const AtomSet& faults);

// The search's answer: every smallest set of at most MAX_FAULTS faults that
// reproduces the response, each in its canonical form (and so possibly of
// more atoms: a net of three bits, a cycle of three wires); none when no
// such set does.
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
