// SPDX-License-Identifier: MIT
// The analysis of the binary loopback: the faults of its wires from what
// the inputs read for every value on the outputs (the loopback probe), the
// wiring they show, the binary check's counts against what they give, and
// what is left over as reads that came and went.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "diagnose/evidence.h"
#include "diagnose/explained.h"

namespace sccio::diagnose {

class LoopbackAnalysis {
public:
    explicit LoopbackAnalysis(const Evidence& e) : e_(e) {}

    // The loopback's faults, and for each output the inputs that follow it.
    void explain(std::array<std::vector<unsigned>, 8>& wiring);
    bool probed() const { return loop_.probed; }

    // Entry i of the run order, the binary check, counting `counted` over
    // its runs, against what the faults give after what the outputs held.
    void binary_check(std::size_t i, std::uint64_t counted);

    // The loopback's findings.
    void findings(std::vector<Finding>& out) const;

private:
    void find_wiring(std::array<std::vector<unsigned>, 8>& wiring) const;

    const Evidence& e_;
    Explained loop_;
    FaultSet faults_{{}};
    bool timeless_ = false;          // reads alike whatever came before
    std::array<Byte, 256> usual_{};  // what the first read usually gave
    Residual residual_;
    Unplaced unplaced_;
    Byte settles_ = 0;  // slow inputs whose second read shows the new level
};

}  // namespace sccio::diagnose
