// What the port trap inside the program under test shares with
// sccio-porttrap, which started it: one page of memory, set up before the
// program is executed.
#pragma once

#include <cstdint>

namespace sccio::porttrap {

inline constexpr const char* SHARED_FD_VARIABLE = "SCCIO_PORTTRAP_FD";

struct Shared {
    // Set by sccio-porttrap before the program starts.
    std::uint32_t refuse;  // answer ioperm/iopl with EPERM
    // Written by the trap.
    std::uint32_t loaded;  // the trap is in place in the program
    std::uint64_t ins;
    std::uint64_t outs;
    std::uint64_t denied;             // accesses to a port that was not granted
    std::uint64_t wide;               // word, double-word and string forms
    std::uint32_t iopl_all;           // iopl(3) is in force
    std::uint8_t granted[65536 / 8];  // ioperm bitmap, one bit per port
    char problem[256];                // why the program was ended, if it was
    char privileges[256];             // privileges held at the first port access
};

}  // namespace sccio::porttrap
