// SPDX-License-Identifier: MIT
// The analysis of the channels' addressing: which channels reach one and
// the same register 13, from the alias probe, and whether an address line
// of the channel decoding stuck makes that shape.
#pragma once

#include <array>
#include <vector>

#include "diagnose/channels.h"
#include "diagnose/evidence.h"
#include "diagnose/explained.h"

namespace sccio::diagnose {

class AddressingAnalysis {
public:
    explicit AddressingAnalysis(const Evidence& e) : e_(e) {}

    // The channels that share a register, from what each channel's faults
    // make of the values the alias probe wrote; their findings go to out,
    // and the probe's reads that the registers and the faults do not
    // explain to each channel's residual.
    void run(ChannelAnalysis& channels, std::vector<Finding>& out);

    bool probed() const { return probed_; }
    // The register 13 each channel reaches, by a channel of its group.
    const std::array<unsigned, CHANNELS>& register_of() const { return register_of_; }

private:
    void alias_residuals(ChannelAnalysis& channels);

    const Evidence& e_;
    bool probed_ = false;
    std::array<unsigned, CHANNELS> register_of_{0, 1, 2, 3, 4, 5, 6, 7};
};

}  // namespace sccio::diagnose
