// SPDX-License-Identifier: MIT
// The board model: a simulated SCC and binary I/O board with a catalogue of
// faults. It answers port accesses however they reach it (the link-time
// port seam of sccio-test-sim and the tests, or trapped in/out instructions)
// and records what it saw, above all every access that breaks the board's
// rules.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_ports.h"
#include "checks/fault_semantics.h"

// Neither inlined nor specialised for its caller (clang knows no noipa;
// noinline is what it has).
#if defined(__clang__)
#define SCCIO_BUS_ACCESS [[gnu::noinline]]
#else
#define SCCIO_BUS_ACCESS [[gnu::noipa]]
#endif

namespace sccio::model {

inline constexpr unsigned CHANNELS = 8;

struct SccFaults {
    bool constant = false;  // every read of the control port returns constant_value
    Byte constant_value = 0;
    Byte stuck_mask = 0;  // these bits of register 13 read as in stuck_levels
    Byte stuck_levels = 0;
    bool invert = false;                  // register 13 reads back complemented
    std::vector<std::uint64_t> glitches;  // 1-based reads of register 13 with bit 0 flipped
    std::uint64_t flaky_every = 0;        // every n-th read of register 13 has bit 0 flipped
    std::vector<ShortedPair> shorts;      // data bits that read the AND of their net
    std::uint64_t noise_every = 0;        // each read of register 13 wrong with probability 1/n
};

struct BinioFaults {
    bool unwired = false;  // the inputs read unwired_value whatever is on the outputs
    Byte unwired_value = 0xFF;
    Byte open_mask = 0;  // these input bits read as in open_levels
    Byte open_levels = 0;
    std::array<std::uint8_t, 8> wiring{0, 1, 2, 3,
                                       4, 5, 6, 7};  // input bit k <- output bit wiring[k]
    bool invert = false;
    Byte slow_mask = 0;  // these inputs still show the outputs before the last write
    std::vector<std::uint64_t> glitches;  // 1-based reads of the inputs with bit 0 flipped
    std::uint64_t flaky_every = 0;        // every n-th read of the inputs has bit 0 flipped
    std::vector<ShortedPair> shorts;      // inputs that read the AND of their net
    std::uint64_t noise_every = 0;        // each read of the inputs wrong with probability 1/n
};

// A board as SCCIO_SIM describes it; the default is a healthy, wired board.
struct BoardDescription {
    bool absent = false;  // nothing answers: reads give 0xFF, writes go nowhere
    std::array<SccFaults, CHANNELS> scc{};
    // The register 13 each channel reaches: shared registers, or an address
    // line of the channel decoding stuck, make two channels reach one.
    std::array<std::uint8_t, CHANNELS> register_of{0, 1, 2, 3, 4, 5, 6, 7};
    BinioFaults binio{};
    bool break_requested = false;
    std::uint64_t break_at = 0;  // press before this port access (1-based); 0: at start
    std::uint32_t delay_us = 0;  // every access busy-waits this long
    std::uint64_t seed = 1;      // of the generator behind noise=
};

// A Ctrl+C waits for the check in progress: at 100 us an access, the
// longest check lasts under a minute.
inline constexpr std::uint32_t MAX_DELAY_US = 100;

// Parses a comma-separated list of faults into board. Returns an empty
// string when it parses, otherwise one line naming the item and what is
// wrong with it (board is then left healthy).
std::string parse_board_description(std::string_view text, BoardDescription& board);

// The board that SCCIO_SIM describes: the one place the variable is read.
struct DescribedBoard {
    std::string text;        // SCCIO_SIM as it was given; empty when unset
    BoardDescription board;  // healthy when the text does not parse
    std::string error;       // empty when it parses
};
DescribedBoard board_from_environment();

enum class Rule : std::uint8_t {
    OutsideMap,    // a port that is not the board's
    ReadOfOutput,  // a read of 0x30C
    WriteOfInput,  // a write to 0x30A
    NoSelect,      // a control port accessed without a fresh select byte 13
};

struct Access {
    PortAddress port;
    bool write;
    Byte value;  // written, or answered
};

struct Violation {
    Rule rule;
    Access access;
    std::uint64_t index;  // 1-based position of the access in the run
};

class BoardModel {
public:
    explicit BoardModel(BoardDescription board = {});

    // A fresh board as described, with every record cleared.
    void reset(BoardDescription board);

    // One access each, as a bus transaction: never inlined into, nor
    // specialised for, whatever makes it, so that a check and a hand-written
    // loop reach the model alike.
    SCCIO_BUS_ACCESS void write(PortAddress port, Byte value) noexcept;
    SCCIO_BUS_ACCESS Byte read(PortAddress port) noexcept;

    // The console is set up: a break asked for at the start is pressed now.
    void console_ready() noexcept;
    // What pressing the break key does; by default nothing.
    void set_break_key(void (*press)()) noexcept { press_break_ = press; }

    // Records.
    std::uint64_t accesses() const noexcept { return accesses_; }
    std::uint64_t reads(PortAddress port) const noexcept;
    std::uint64_t writes(PortAddress port) const noexcept;
    std::uint64_t violation_count() const noexcept { return violation_count_; }
    std::uint64_t violation_count(Rule rule) const noexcept {
        return by_rule_[static_cast<unsigned>(rule)];
    }
    // The first violations, in order (at most MAX_KEPT_VIOLATIONS are kept).
    static constexpr std::size_t MAX_KEPT_VIOLATIONS = 16;
    std::vector<Violation> violations() const;
    // Records the first `limit` accesses from now on into a buffer set aside here.
    void trace(std::size_t limit);
    const std::vector<Access>& traced() const noexcept { return trace_; }

    // What the board holds now.
    Byte register13(unsigned channel) const noexcept { return r13_[board_.register_of[channel]]; }
    Byte outputs() const noexcept { return outputs_; }

private:
    enum class Pointer : std::uint8_t { Base, R13, Other };

    void begin_access() noexcept;
    void record(Rule rule, PortAddress port, bool write, Byte value) noexcept;
    void log(PortAddress port, bool write, Byte value) noexcept;
    void scc_write(unsigned n, Byte value) noexcept;
    Byte scc_read(unsigned n) noexcept;
    Byte read_inputs() noexcept;
    Byte noisy(Byte value, std::uint64_t every) noexcept;
    static bool next_glitch(const std::vector<std::uint64_t>& at, std::size_t& next,
                            std::uint64_t count) noexcept;

    BoardDescription board_;
    std::array<Byte, CHANNELS> r13_{};
    std::array<std::array<Byte, 16>, CHANNELS> other_{};
    std::array<Pointer, CHANNELS> pointer_{};
    std::array<std::uint8_t, CHANNELS> other_reg_{};
    std::array<std::uint64_t, CHANNELS> r13_reads_{};
    std::array<std::size_t, CHANNELS> next_scc_glitch_{};
    Byte outputs_ = 0;
    Byte previous_outputs_ = 0;
    std::uint64_t input_reads_ = 0;
    std::size_t next_binio_glitch_ = 0;
    std::uint64_t random_ = 1;  // the noise's generator, from the board's seed

    std::uint64_t accesses_ = 0;
    void (*press_break_)() = nullptr;
    // Reads and writes per port of the map (SCC0-7, 0x30A, 0x30C), and outside it.
    std::array<std::uint64_t, 11> reads_{};
    std::array<std::uint64_t, 11> writes_{};
    std::uint64_t violation_count_ = 0;
    std::array<std::uint64_t, 4> by_rule_{};
    std::array<Violation, MAX_KEPT_VIOLATIONS> kept_{};
    std::vector<Access> trace_;
    std::size_t trace_limit_ = 0;
};

}  // namespace sccio::model
