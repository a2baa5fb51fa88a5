// SPDX-License-Identifier: MIT
// The board model: its registers, its faults, and its answers to port accesses.
#include "model/board_model.h"

#include <ctime>

#include "checks/fault_semantics.h"

namespace sccio::model {
namespace {

// Simulates the board one port access at a time. begin_access counts the access, presses a due
// break and waits out the delay; slot_of then picks the counter slot, and the SCC path, the binary
// I/O path or a broken-rule record takes over. Bit faults such as stuck, inverted or noisy bits
// are applied as a value is read back, so the stored registers and outputs keep what was written.
// Register pointers, read counters and glitch positions carry over between accesses until reset.
constexpr unsigned OUTSIDE_SLOT = 10;

unsigned slot_of(PortAddress port) noexcept {
    // Slots 0 to 7 double as channel numbers, so callers test slot < CHANNELS and index with it:
    // SCC_BASE_PORT + 3 gives 3.
    if (port >= SCC_BASE_PORT && port < SCC_BASE_PORT + CHANNELS) return port - SCC_BASE_PORT;
    if (port == BINARY_INPUT_PORT) return 8;
    if (port == BINARY_OUTPUT_PORT) return 9;
    return OUTSIDE_SLOT;
}

// A bus that takes its time: busy-waited, never slept, as real bus cycles
// would hold the processor.
void busy_wait(std::uint32_t us) noexcept {
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const long long end_ns = start.tv_sec * 1'000'000'000LL + start.tv_nsec + us * 1'000LL;
    do {
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (now.tv_sec * 1'000'000'000LL + now.tv_nsec < end_ns);
}

constexpr Byte SELECT_R13 = 0x0D;

// A small, fast generator for the model's random faults: a run repeats
// for a seed (splitmix64).
std::uint64_t next_random(std::uint64_t& state) noexcept {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

BoardModel::BoardModel(BoardDescription board) {
    reset(std::move(board));
}

void BoardModel::reset(BoardDescription board) {
    board_ = std::move(board);
    r13_ = {};
    other_ = {};
    pointer_ = {};
    other_reg_ = {};
    r13_reads_ = {};
    next_scc_glitch_ = {};
    outputs_ = 0;
    previous_outputs_ = 0;
    input_reads_ = 0;
    next_binio_glitch_ = 0;
    random_ = board_.seed;
    accesses_ = 0;
    reads_ = {};
    writes_ = {};
    // A zero count is enough to hide the old entries of kept_, because violations() copies only up
    // to it.
    violation_count_ = 0;
    by_rule_ = {};
    trace_.clear();
    trace_limit_ = 0;
}

std::uint64_t BoardModel::reads(PortAddress port) const noexcept {
    return reads_[slot_of(port)];
}
std::uint64_t BoardModel::writes(PortAddress port) const noexcept {
    return writes_[slot_of(port)];
}

std::vector<Violation> BoardModel::violations() const {
    const std::size_t kept =
        violation_count_ < MAX_KEPT_VIOLATIONS ? violation_count_ : MAX_KEPT_VIOLATIONS;
    return {kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(kept)};
}

void BoardModel::trace(std::size_t limit) {
    trace_.clear();
    // Reserving here keeps log() from allocating during an access, since it stops adding at the
    // limit.
    trace_.reserve(limit);
    trace_limit_ = limit;
}

void BoardModel::console_ready() noexcept {
    if (board_.break_requested && board_.break_at == 0 && press_break_ != nullptr) press_break_();
}

void BoardModel::begin_access() noexcept {
    ++accesses_;
    // The count is raised first, so break_at 1 presses before the first access takes effect;
    // break_at 0 does not match here and is left to console_ready().
    if (board_.break_requested && accesses_ == board_.break_at && press_break_ != nullptr)
        press_break_();
    if (board_.delay_us != 0) busy_wait(board_.delay_us);
}

void BoardModel::record(Rule rule, PortAddress port, bool write, Byte value) noexcept {
    if (violation_count_ < MAX_KEPT_VIOLATIONS)
        kept_[violation_count_] = Violation{rule, Access{port, write, value}, accesses_};
    ++violation_count_;
    ++by_rule_[static_cast<unsigned>(rule)];
}

void BoardModel::log(PortAddress port, bool write, Byte value) noexcept {
    if (trace_.size() < trace_limit_) trace_.push_back(Access{port, write, value});
}

// Needs at in ascending order, as next only moves forward and stops at the first entry above
// count. With at = {3, 3, 7}, count 3 consumes both 3s for a single hit, and count 7 hits again.
// Entries below count are passed over without a hit.
bool BoardModel::next_glitch(const std::vector<std::uint64_t>& at, std::size_t& next,
                             std::uint64_t count) noexcept {
    bool hit = false;
    while (next < at.size() && at[next] <= count) {
        hit = hit || at[next] == count;
        ++next;
    }
    return hit;
}

void BoardModel::write(PortAddress port, Byte value) noexcept {
    begin_access();
    const unsigned slot = slot_of(port);
    ++writes_[slot];
    log(port, true, value);
    if (slot < CHANNELS) {
        scc_write(slot, value);
    } else if (port == BINARY_OUTPUT_PORT) {
        // Writing the same value again still shifts the history: after 0x00, 0xFF a slow input
        // shows 0x00, and after a second 0xFF it shows 0xFF.
        previous_outputs_ = outputs_;
        outputs_ = value;
    } else if (port == BINARY_INPUT_PORT) {
        record(Rule::WriteOfInput, port, true, value);
    } else {
        record(Rule::OutsideMap, port, true, value);
    }
}

Byte BoardModel::read(PortAddress port) noexcept {
    begin_access();
    const unsigned slot = slot_of(port);
    ++reads_[slot];
    Byte value = 0xFF;
    if (slot < CHANNELS) {
        value = scc_read(slot);
    } else if (port == BINARY_INPUT_PORT) {
        value = read_inputs();
    } else if (port == BINARY_OUTPUT_PORT) {
        record(Rule::ReadOfOutput, port, false, value);
    } else {
        record(Rule::OutsideMap, port, false, value);
    }
    log(port, false, value);
    return value;
}

// A control port: a write with no register selected goes to the register
// pointer, and the select byte 13 makes exactly the next access, write or
// read, reach register 13. The program never selects any other register,
// so an access that finds no fresh select is a broken rule.
void BoardModel::scc_write(unsigned n, Byte value) noexcept {
    switch (pointer_[n]) {
    case Pointer::R13:
        // An absent board drops the value, but the pointer still moves, so missing selects are
        // recorded as on a present one. Channels with equal register_of entries overwrite each
        // other here.
        if (!board_.absent) r13_[board_.register_of[n]] = value;
        pointer_[n] = Pointer::Base;
        return;
    case Pointer::Other:
        if (!board_.absent) other_[n][other_reg_[n]] = value;
        pointer_[n] = Pointer::Base;
        return;
    case Pointer::Base:
        if (value == SELECT_R13) {
            pointer_[n] = Pointer::R13;
            return;
        }
        record(Rule::NoSelect, static_cast<PortAddress>(SCC_BASE_PORT + n), true, value);
        // Only the low four bits choose: 0x1D is not the select byte, so it is recorded and then
        // reaches entry 13 of other_, separate from r13_; 0x10 chooses 0 and leaves the pointer at
        // Base.
        other_reg_[n] = value & 0x0F;
        pointer_[n] = other_reg_[n] == 0 ? Pointer::Base : Pointer::Other;
        return;
    }
}

Byte BoardModel::scc_read(unsigned n) noexcept {
    const Pointer pointer = pointer_[n];
    // Cleared before the value is worked out, so a select is used up by one read even if the
    // answer is overridden below.
    pointer_[n] = Pointer::Base;
    Byte value;
    if (pointer == Pointer::R13) {
        ++r13_reads_[n];
        const SccFaults& f = board_.scc[n];
        value = r13_[board_.register_of[n]];
        value = shorted_nets(value, f.shorts);
        if (f.invert) value = static_cast<Byte>(~value);
        // Stuck bits come after shorts and inversion, so neither alters them: 0xFF with mask 0x03
        // and levels 0x01 reads 0xFD.
        value = static_cast<Byte>((value & ~f.stuck_mask) | (f.stuck_levels & f.stuck_mask));
        if (!f.glitches.empty() && next_glitch(f.glitches, next_scc_glitch_[n], r13_reads_[n]))
            value ^= 0x01;
        // A read that is both a listed glitch and an n-th flaky read has bit 0 flipped twice,
        // which cancels out.
        if (f.flaky_every != 0 && r13_reads_[n] % f.flaky_every == 0) value ^= 0x01;
        value = noisy(value, f.noise_every);
    } else if (pointer == Pointer::Other) {
        value = other_[n][other_reg_[n]];
    } else {
        record(Rule::NoSelect, static_cast<PortAddress>(SCC_BASE_PORT + n), false, 0);
        // The status register, modelled so that it never passes for the
        // value last written to register 13.
        value = static_cast<Byte>(~r13_[board_.register_of[n]]);
    }
    // The overrides come last, so the read counters, glitch positions and noise generator have
    // already advanced; absent wins over constant.
    if (board_.scc[n].constant) value = board_.scc[n].constant_value;
    if (board_.absent) value = 0xFF;
    return value;
}

// A read wrong with probability 1/every: one bit of it, at random, flipped.
Byte BoardModel::noisy(Byte value, std::uint64_t every) noexcept {
    if (every == 0) return value;
    const std::uint64_t r = next_random(random_);
    if (r % every != 0) return value;
    // r is a multiple of every here, so the quotient picks the bit: every 100 and r 1300 give 13 %
    // 8 = 5, which flips 0x20.
    return static_cast<Byte>(value ^ (1u << ((r / every) % 8)));
}

Byte BoardModel::read_inputs() noexcept {
    ++input_reads_;
    const BinioFaults& f = board_.binio;
    // Input bit k is wired to output bit wiring[k]; a slow input still
    // shows its output's level from before the last write.
    Byte value = 0;
    for (unsigned k = 0; k < 8; ++k) {
        const Byte source = (f.slow_mask >> k) & 1 ? previous_outputs_ : outputs_;
        value = static_cast<Byte>(value | (((source >> f.wiring[k]) & 1u) << k));
    }
    value = shorted_nets(value, f.shorts);
    if (f.invert) value = static_cast<Byte>(~value);
    value = static_cast<Byte>((value & ~f.open_mask) | (f.open_levels & f.open_mask));
    // Replaces the effects of wiring, shorts, inversion and open bits, yet glitches, flaky reads
    // and noise still act on the result.
    if (f.unwired) value = f.unwired_value;
    if (!f.glitches.empty() && next_glitch(f.glitches, next_binio_glitch_, input_reads_))
        value ^= 0x01;
    if (f.flaky_every != 0 && input_reads_ % f.flaky_every == 0) value ^= 0x01;
    value = noisy(value, f.noise_every);
    if (board_.absent) value = 0xFF;
    return value;
}

}  // namespace sccio::model
