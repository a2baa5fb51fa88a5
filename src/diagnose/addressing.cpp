// SPDX-License-Identifier: MIT
// The channels' addressing analysed: which channels reach one register 13.
#include "diagnose/addressing.h"

#include <numeric>

namespace sccio::diagnose {
namespace {

struct Union {
    std::array<unsigned, CHANNELS> parent;
    Union() { std::iota(parent.begin(), parent.end(), 0u); }
    unsigned find(unsigned n) { return parent[n] == n ? n : parent[n] = find(parent[n]); }
    void join(unsigned a, unsigned b) { parent[find(a)] = find(b); }
};

}  // namespace

// Which channels reach one register 13: a channel whose read matches
// another's value in the alias probe, a quarter of the time or more.
void AddressingAnalysis::run(ChannelAnalysis& channels, std::vector<Finding>& out) {
    std::array<std::array<std::uint64_t, CHANNELS>, CHANNELS> hits{};
    std::array<std::uint64_t, CHANNELS> rounds{};
    for (unsigned set = 0; set < ALIAS_VALUE_SETS; ++set) {
        for (const bool descending : {false, true}) {
            for (unsigned n = 0; n < CHANNELS; ++n) {
                const Explained& x = channels.channel(n);
                if (!x.probed || x.constant) continue;
                for (unsigned r = 0; r < 256; ++r) {
                    const std::uint32_t c = e_.aliased(set, descending, n, r);
                    if (c == 0) continue;
                    int writer = -1;
                    for (unsigned m = 0; m < CHANNELS; ++m) {
                        if (x.reads[alias_value(set, m)] != r) continue;
                        writer = writer == -1 ? static_cast<int>(m) : -2;
                    }
                    if (writer < 0) continue;  // no channel's, or more than one's
                    hits[n][static_cast<unsigned>(writer)] += c;
                    rounds[n] += c;
                }
            }
        }
    }
    for (const auto c : e_.alias) probed_ = probed_ || c != 0;
    Union groups;
    for (unsigned n = 0; n < CHANNELS; ++n)
        for (unsigned m = 0; m < CHANNELS; ++m)
            if (m != n && rounds[n] != 0 && hits[n][m] * 4 >= rounds[n]) groups.join(n, m);
    std::array<std::vector<unsigned>, CHANNELS> members;
    for (unsigned n = 0; n < CHANNELS; ++n) {
        members[groups.find(n)].push_back(n);
        register_of_[n] = groups.find(n);
    }
    std::vector<std::vector<unsigned>> shared;
    for (const auto& group : members)
        if (group.size() >= 2) shared.push_back(group);
    alias_residuals(channels);
    if (shared.empty()) return;
    // The shape of one or more address lines stuck: every channel n
    // shares with n xor 2^k, for the lines k, and with nothing else.
    std::vector<unsigned> lines;
    unsigned span = 0;
    for (unsigned k = 0; k < 3; ++k) {
        bool every = true;
        for (unsigned n = 0; n < CHANNELS; ++n)
            every = every && groups.find(n) == groups.find(n ^ (1u << k));
        if (every) {
            lines.push_back(k);
            span |= 1u << k;
        }
    }
    bool exact = !lines.empty();
    for (unsigned n = 0; n < CHANNELS && exact; ++n) {
        const auto& group = members[groups.find(n)];
        exact = group.size() == (1u << lines.size());
        for (unsigned m : group) exact = exact && ((m ^ n) & ~span) == 0;
    }
    if (exact) {
        Finding f;
        f.component = Component::Addressing;
        f.kind = Kind::AddressLine;
        f.lines = lines;
        f.groups = shared;
        for (unsigned n = 0; n < CHANNELS; ++n) f.channels.push_back(n);
        out.push_back(std::move(f));
        return;
    }
    for (const auto& group : shared) {
        Finding f;
        f.component = Component::Addressing;
        f.kind = Kind::Shared;
        f.channels = group;
        out.push_back(std::move(f));
    }
}

// The alias probe's reads against what the registers and the channels'
// faults give: the last value written to each register, as each
// channel reads it back.
void AddressingAnalysis::alias_residuals(ChannelAnalysis& channels) {
    for (unsigned set = 0; set < ALIAS_VALUE_SETS; ++set) {
        for (const bool descending : {false, true}) {
            std::array<Byte, CHANNELS> content{};
            for (unsigned i = 0; i < CHANNELS; ++i) {
                const unsigned m = descending ? CHANNELS - 1 - i : i;
                content[register_of_[m]] = alias_value(set, m);
            }
            for (unsigned n = 0; n < CHANNELS; ++n) {
                const Byte expected = channels.channel(n).reads[content[register_of_[n]]];
                for (unsigned r = 0; r < 256; ++r) {
                    const std::uint32_t c = e_.aliased(set, descending, n, r);
                    if (c == 0) continue;
                    // A channel whose table the run never reached: what
                    // it reads here is not placed by anything (the
                    // evidence counts it as a probe read that differed).
                    if (!channels.channel(n).probed) continue;
                    channels.residual(n).add_reads(c, r, expected);
                }
            }
        }
    }
}

}  // namespace sccio::diagnose
