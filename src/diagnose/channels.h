// SPDX-License-Identifier: MIT
// The analysis of the eight SCC channels: each channel's faults from its
// response to every value (the table probe), its own checks' counts and the
// comparison checks' against what they give, and what is left over as
// reads that came and went.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "diagnose/evidence.h"
#include "diagnose/explained.h"

namespace sccio::diagnose {

class ChannelAnalysis {
public:
    explicit ChannelAnalysis(const Evidence& e) : e_(e) {}

    // Channel n's faults, from its response to every value.
    void explain(unsigned n);
    const Explained& channel(unsigned n) const { return scc_[n]; }
    // The reads of channel n that its faults do not explain, so far.
    Residual& residual(unsigned n) { return residual_[n]; }

    // Entry i of the run order, an address or data check of one channel,
    // run `runs` times and counting `counted`, against what its faults give.
    void own_check(std::size_t i, std::uint64_t runs, std::uint64_t counted);
    // Entry i, the comparison check of a pair, against what its channels'
    // faults give where each reaches the register register_of says (its
    // own, when the alias probe did not run).
    void pair_check(std::size_t i, std::uint64_t runs, std::uint64_t counted,
                    const std::array<unsigned, CHANNELS>& register_of, bool alias_probed);

    // The channels' findings: each channel's, then what the comparison
    // checks leave to a channel of the pair or to the pair.
    void findings(std::vector<Finding>& out);

private:
    struct PairCount {
        unsigned even;
        std::uint64_t extra;
        std::uint64_t read_backs;
        BitCounts bits;  // what it counted in each bit beyond what the faults give
    };

    const Evidence& e_;
    std::array<Explained, CHANNELS> scc_{};
    std::array<Residual, CHANNELS> residual_{};
    std::array<Unplaced, CHANNELS> unplaced_{};
    std::array<Unplaced, CHANNELS / 2> pair_unplaced_{};
    std::vector<PairCount> pair_counts_;
};

}  // namespace sccio::diagnose
