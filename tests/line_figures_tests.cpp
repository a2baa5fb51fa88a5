// SPDX-License-Identifier: MIT
// The two figures of the line's tables that are computed, not counted: the
// binomial test's tail and the nearest-rank percentile.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "summary/summary_line.h"

namespace sccio::diagnose {

using summary::binomial_tail;
using summary::percentile;
namespace {

TEST(LineFigures, BinomialTailAgainstExactValues) {
    struct Case {
        std::uint64_t k, n;
        double p, tail;
    };
    for (const Case& c : std::vector<Case>{
             {0, 10, 0.3, 1.0},
             {11, 10, 0.3, 0.0},
             {1, 10, 0.1, 1 - std::pow(0.9, 10)},
             {15, 16, 0.5, 17.0 / 65536},  // 16 + 1 of 2^16
             {16, 16, 0.5, 1.0 / 65536},
             {3, 3, 0.01, 1e-6},
             {5, 1'000'000, 0.5, 1.0},        // far below the mean
             {600'000, 1'000'000, 0.5, 0.0},  // far above it: underflows to 0
         }) {
        const double got = binomial_tail(c.k, c.n, c.p);
        EXPECT_NEAR(got, c.tail, std::max(1e-12, c.tail * 1e-9)) << c.k << " of " << c.n;
    }
}

TEST(LineFigures, NearestRankPercentile) {
    const std::vector<std::uint32_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(percentile(ten, 50), 5u);
    EXPECT_EQ(percentile(ten, 90), 9u);
    EXPECT_EQ(percentile(ten, 91), 10u);
    EXPECT_EQ(percentile({7}, 90), 7u);
    EXPECT_EQ(percentile({}, 50), 0u);
    EXPECT_EQ(percentile({1, 2}, 50), 1u);
}

}  // namespace
}  // namespace sccio::diagnose
