// SPDX-License-Identifier: MIT
// What the diagnosis finds, as data: a finding is a component, a kind and
// the facts a sentence needs. No words here; wording.h makes the sentences.
// The components, kinds, results and states, with their names in the
// record, are the record's vocabulary (record_vocabulary.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "diagnose/record_vocabulary.h"

namespace sccio::diagnose {

// For each data bit of a channel (or wire of the loopback), a count of reads.
using BitCounts = std::array<std::uint64_t, 8>;

// What told an intermittent fault's bits: the checks' reads, the probes',
// or both; none when no read said which bits went wrong.
enum class BitsFrom : std::uint8_t { None, Checks, Probes, Both };
inline constexpr std::array<std::string_view, 4> BITS_FROM_NAMES = {"none", "checks", "probes",
                                                                    "both"};
constexpr std::string_view bits_from_name(BitsFrom from) {
    return BITS_FROM_NAMES[static_cast<std::size_t>(from)];
}

// Where the read-backs of an intermittent fault were seen wrong.
enum class Seen : std::uint8_t {
    ReadBacks,   // the channel's (or the loopback's) own reads
    Comparison,  // only in the comparison check of a pair: either channel
};

struct Finding {
    Component component = Component::Board;
    Kind kind = Kind::WrongBits;
    std::vector<unsigned> channels;  // the channel(s) at fault
    std::vector<unsigned> bits;      // data bits of a channel's register 13
    std::vector<unsigned> wires;     // wires of the binary loopback
    std::optional<unsigned> level;   // a bit stuck, or a wire open, at this level: 0 or 1
    std::optional<unsigned> value;   // a constant answer: the byte
    std::vector<unsigned> lines;     // address lines of the channel decoding
    // Address lines: the channels that reach one register 13, group by group.
    std::vector<std::vector<unsigned>> groups;
    std::uint64_t bad = 0;            // intermittent: bad read-backs ...
    std::uint64_t total = 0;          // ... in so many
    std::optional<unsigned> flipped;  // the bits seen flipped, as a mask; none: not seen
    BitCounts bit_counts{};           // intermittent: the bad reads in which each bit differed
    BitsFrom bits_from = BitsFrom::None;
    Seen seen = Seen::ReadBacks;
    bool settles = false;  // a slow input: a second read shows the new level
    // Not localised: the checks (entries of the run order) whose read-backs
    // differed, with bad and total; the probes' reads, when they differed
    // too; and why nothing localises them: the run ended before the probes,
    // or (unexplained) no finding accounts for them.
    std::vector<unsigned> checks;
    bool in_probes = false;
    bool unexplained = false;
};

struct ComponentState {
    Component component = Component::Scc;  // Scc, Addressing or Binio
    std::optional<unsigned> channel;       // the SCC channel; none for the others
    Status status = Status::Working;
};

struct Diagnosis {
    std::vector<Finding> findings;
    std::vector<ComponentState> components;
    // For each binary output, the inputs that follow it.
    std::array<std::vector<unsigned>, 8> wiring;
};

}  // namespace sccio::diagnose
