// SPDX-License-Identifier: MIT
// The soak loop's words: its screen's header and key line, each entry of
// its error list, and its lines in the report.
#pragma once

#include <string>
#include <vector>

#include "station/board_map.h"
#include "station/soak.h"

namespace sccio::station {

// "Soak loop: pass 12 of at most 100, 0:34; 3 passes with bad reads, 45 bad reads"
std::string soak_header_text(unsigned pass, unsigned most, bool bounded, double elapsed,
                             const SoakLog& log);
// The keys, or that the loop is paused.
std::string soak_keys_text(bool paused);
// "pass 12, 0:34: Test datove casti SCC3: 2 bad, bits 0 and 3; U12 pins 40 (D0), 2 (D3)"
std::string soak_error_text(const SoakError& error, const std::vector<Place>& places);
// The report's lines: the passes, those with bad reads, and for each
// component with any the bad reads of each bit.
std::vector<std::string> soak_report_lines(const SoakLog& log, unsigned passes);

}  // namespace sccio::station
