// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace sccio::bench {

// The summary of a million records from twenty station logs (smoke: twenty
// thousand), run by program with each of the options of outputs ("PAGE"
// stands for a page's file), in both orders of the files: prints time,
// peak memory and the ratio to cat's time; false when the orders differ in
// their figures, a run with --json after the timed ones does not count
// every record made as read, or (not smoke) the budget of 5 s and 200 MB
// is not kept.
bool summary_scale(bool smoke, const char* program,
                   const std::vector<std::vector<std::string>>& outputs = {
                       {"--json", "--by", "station,day,shift"},
                       {},
                       {"--csv", "--by", "station,day,shift"},
                       {"--csv", "--runs"},
                       {"--json", "--by", "serial"},
                       {"--by", "serial"},
                       {"--html", "PAGE"}});

}  // namespace sccio::bench
