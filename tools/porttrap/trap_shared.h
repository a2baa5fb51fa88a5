// SPDX-License-Identifier: MIT
// What the port trap inside the program under test shares with
// sccio-porttrap, which started it: a little memory, set up before the
// program is executed, and the report's file descriptor.
#pragma once

#include <cstdint>

namespace sccio::porttrap {

inline constexpr const char* SHARED_FD_VARIABLE = "SCCIO_PORTTRAP_FD";

struct Shared {
    // Set by sccio-porttrap before the program starts.
    std::uint32_t refuse;    // answer ioperm/iopl with this errno; 0: grant them
    std::int32_t report_fd;  // where the trap's lines go; open in both processes
    // Written by the trap.
    std::uint32_t loaded;  // the trap is in place in the program
    std::uint64_t ins;
    std::uint64_t outs;
    std::uint64_t denied;             // accesses to a port that was not granted
    std::uint64_t wide;               // word, double-word and string forms
    std::uint32_t iopl_all;           // iopl(3) is in force
    std::uint8_t granted[65536 / 8];  // ioperm bitmap, one bit per port
};

}  // namespace sccio::porttrap
