// SPDX-License-Identifier: MIT
// The evidence gathered: what each check and probe saw, added pass by pass.
#include "diagnose/evidence.h"

namespace sccio::diagnose {

namespace {
// Folds the results of single runs into running totals, so memory stays fixed however many are
// added. The flat tables get their size once, in the constructor, and are reached through the
// index methods; the add methods raise a cell there and, beside it, the difference and per-bit
// counts. One piece of state links the calls: outputs, set by the loopback probe and the binary
// check and read when the next binary check is added. Results must therefore be added in the order
// they ran.
constexpr unsigned CHANNELS = SCC_CHANNEL_COUNT;

void add_bits(std::array<std::uint64_t, 8>& bits, unsigned difference) {
    for (unsigned k = 0; k < 8; ++k) bits[k] += (difference >> k) & 1u;
}
}  // namespace

Evidence::Evidence()
    : table(CHANNELS * 256 * 256),
      alias(ALIAS_VALUE_SETS * 2 * CHANNELS * 256),
      loopback(2 * 256 * 256) {}

// The index is not bounds-checked. Channel 1, written 2, read 3 gives (1 * 256 + 2) * 256 + 3 =
// 66051; a written value of 256 would land in the next channel's rows.
std::uint32_t& Evidence::seen(unsigned channel, unsigned written, unsigned read) {
    return table[(channel * 256 + written) * 256 + read];
}
std::uint32_t Evidence::seen(unsigned channel, unsigned written, unsigned read) const {
    return table[(channel * 256 + written) * 256 + read];
}
// The direction counts as 0 or 1, so set 1 descending is block 1 * 2 + 1 = 3.
std::uint32_t& Evidence::aliased(unsigned set, bool descending, unsigned reader, unsigned read) {
    return alias[((set * 2 + descending) * CHANNELS + reader) * 256 + read];
}
std::uint32_t Evidence::aliased(unsigned set, bool descending, unsigned reader,
                                unsigned read) const {
    return alias[((set * 2 + descending) * CHANNELS + reader) * 256 + read];
}
std::uint32_t& Evidence::looped(unsigned which, unsigned position, unsigned read) {
    return loopback[(which * 256 + position) * 256 + read];
}
std::uint32_t Evidence::looped(unsigned which, unsigned position, unsigned read) const {
    return loopback[(which * 256 + position) * 256 + read];
}

bool Evidence::any_read_differed() const {
    if (loopback_probe_reads_differed != 0) return true;
    for (const std::uint64_t count : channel_probe_reads_differed)
        if (count != 0) return true;
    for (const std::uint64_t count : check_counts)
        if (count != 0) return true;
    return false;
}

void Evidence::add_check(std::size_t entry, MismatchCount count, std::uint64_t read_backs) {
    check_counts[entry] += count;
    check_read_backs[entry] += read_backs;
    check_ran[entry] = true;
    // What the outputs held before this run must be counted before they are overwritten below.
    // Nothing here clears outputs, so once it is set, later runs go to binary_after.
    if (run_order()[entry].kind == CheckKind::Binary) {
        if (!outputs) {
            ++binary_after_unknown;
            binary_count_after_unknown += count;
        } else {
            ++binary_after[*outputs];
        }
        outputs = 0xFF;  // the check's last write
    }
}

void Evidence::add_check(std::size_t entry, const CheckTally& tally) {
    // This passes the run on to the other overload, so calling both for one run would count it
    // twice.
    add_check(entry, tally.bad(), run_order()[entry].read_backs);
    const std::array<std::uint32_t, 8> bits = tally.per_bit();
    for (unsigned k = 0; k < 8; ++k) check_bits[entry][k] += bits[k];
}

void Evidence::add(unsigned channel, const ChannelTable& probe) {
    for (const auto& pass : probe.reads) {
        for (unsigned v = 0; v < 256; ++v) {
            ++seen(channel, v, pass[v]);
            channel_probe_reads_differed[channel] += pass[v] != v;
            // Writing 5 and reading 6 gives 5 ^ 6 = 3: one differing read, but a count for bit 0
            // and for bit 1.
            add_bits(channel_probe_bits[channel], pass[v] ^ v);
        }
    }
    probe_accesses += TABLE_ACCESSES;
}

void Evidence::add(unsigned set, bool descending, const AliasRound& round) {
    for (unsigned n = 0; n < CHANNELS; ++n) {
        ++aliased(set, descending, n, round.read[n]);
        // Each channel is held against its own written value, not the one its neighbours got.
        channel_probe_reads_differed[n] += round.read[n] != round.written[n];
        add_bits(channel_probe_bits[n], round.read[n] ^ round.written[n]);
    }
    probe_accesses += ALIAS_ROUND_ACCESSES;
}

void Evidence::add(const LoopbackReads& probe) {
    for (const auto& pass : probe.reads) {
        for (unsigned i = 0; i < 256; ++i) {
            // The row is the position in the sequence, not the byte written there.
            ++looped(0, i, pass[i][0]);
            ++looped(1, i, pass[i][1]);
            loopback_probe_reads_differed += pass[i][0] != loopback_value(i);
            loopback_probe_reads_differed += pass[i][1] != loopback_value(i);
            add_bits(loopback_probe_bits, pass[i][0] ^ loopback_value(i));
            add_bits(loopback_probe_bits, pass[i][1] ^ loopback_value(i));
        }
    }
    probe_accesses += LOOPBACK_ACCESSES;
    outputs = loopback_value(255);  // the probe's last write
}

}  // namespace sccio::diagnose
