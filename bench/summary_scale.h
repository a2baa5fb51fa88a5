// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace sccio::bench {

// The summary of a million records from twenty station logs (smoke: twenty
// thousand), run by program with options, in both orders of the files:
// prints time and peak memory; false when the orders differ in their
// figures, or (not smoke) the budget of 5 s and 200 MB is not kept.
bool summary_scale(bool smoke, const char* program,
                   const std::vector<std::string>& options = {"--json", "--by",
                                                              "station,day,shift"});

}  // namespace sccio::bench
