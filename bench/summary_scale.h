// SPDX-License-Identifier: MIT
#pragma once

namespace sccio::bench {

// --summary of a million records from twenty station logs (smoke: twenty
// thousand), run by program in both orders of the files (with the
// breakdowns by station, day and shift, or as --summary --json alone):
// prints time and peak memory; false when the orders differ in their
// figures, or (not smoke) the budget of 5 s and 200 MB is not kept.
bool summary_scale(bool smoke, const char* program, bool breakdowns = true);

}  // namespace sccio::bench
