// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace sccio::bench {

// --summary of a million records from twenty station logs (smoke: twenty
// thousand), run by program with each of the options of outputs ("PAGE"
// stands for a page's file), in both orders of the files: prints time,
// peak memory and the ratio to cat's time; false when the orders differ in
// their figures, or (not smoke) the budget of 5 s and 200 MB is not kept.
bool summary_scale(bool smoke, const char* program,
                   const std::vector<std::vector<std::string>>& outputs = {
                       {"--summary", "--json", "--by", "station,day,shift"},
                       {"--summary"},
                       {"--summary", "--csv", "--by", "station,day,shift"},
                       {"--summary", "--csv", "--runs"},
                       {"--summary", "--json", "--by", "serial"},
                       {"--summary", "--by", "serial"},
                       {"--summary", "--html", "PAGE"}});

}  // namespace sccio::bench
