// SPDX-License-Identifier: MIT
// The exit statuses of sccio-diagnose's runs and of sccio-summary; a
// signal that ends either gives ENDED_BY_SIGNAL + its number.
#pragma once

namespace sccio::station {

inline constexpr int NO_FAULT = 0;  // and a summary made in full
inline constexpr int FAULT_FOUND = 1;
inline constexpr int USAGE = 2;
inline constexpr int NO_ACCESS = 3;
inline constexpr int LOG_FAILED = 4;  // the log (or the summary) could not be read or written
inline constexpr int ENDED_BY_SIGNAL = 128;

}  // namespace sccio::station
