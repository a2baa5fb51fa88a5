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
// is not kept. Then, unless never_passed_outputs is empty, the same on
// logs of as many boards, each failing its one run (a million boards that
// never passed), with each of never_passed_outputs, in the budget of 200 MB.
bool summary_scale(
    bool smoke, const char* program,
    const std::vector<std::vector<std::string>>& outputs = {{"--json", "--by", "station,day,shift"},
                                                            {},
                                                            {"--csv", "--by", "station,day,shift"},
                                                            {"--csv", "--runs"},
                                                            {"--json", "--by", "serial"},
                                                            {"--by", "serial"},
                                                            {"--csv", "--by", "serial"},
                                                            {"--html", "PAGE"},
                                                            {"--html", "PAGE", "--by", "serial"}},
    const std::vector<std::vector<std::string>>& never_passed_outputs = {
        {"--json"}, {}, {"--csv"}, {"--html", "PAGE"}});

// Writes the logs the benchmark reads into dir (made if need be):
// dir/station-NN.jsonl, the line's, and dir/never-passed/station-NN.jsonl,
// the boards that never passed; to summarise and profile by hand. A file
// already there is left as it is, and nothing more is written.
bool keep_summary_logs(bool smoke, const char* dir);

}  // namespace sccio::bench
