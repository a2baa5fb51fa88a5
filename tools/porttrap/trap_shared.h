// SPDX-License-Identifier: MIT
// What the port trap shares with sccio-porttrap, which started it: a little
// memory, set up before the program is executed, and the report's file
// descriptor. Every process of the tree the trap starts maps the same
// memory (its descriptor stays open across fork and exec), so the counts
// are the whole tree's; they are changed atomically.
#pragma once

#include <fcntl.h>

#include <cstdint>

namespace sccio::porttrap {

inline constexpr const char* SHARED_FD_VARIABLE = "SCCIO_PORTTRAP_FD";
// The shared memory is a memfd sealed at its size; its descriptor and the
// report's lie at or above HIGH_FD.
inline constexpr int SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
inline constexpr int HIGH_FD = 200;

// A signal's disposition as the kernel's rt_sigaction takes it on x86-64.
struct KernelSigaction {
    std::uint64_t handler;  // SIG_DFL (0), SIG_IGN (1) or the handler's address
    std::uint64_t flags;
    std::uint64_t restorer;
    std::uint64_t mask;  // signal n is bit n - 1
};

// Every process the trap is in maps this page at one fixed address, the
// same in each, so that sccio-porttrap can find it in any of them. The
// program's every rt_sigaction for SIGSEGV, however it is made, reaches
// sccio-porttrap first (the filter hands it over): in a process with the
// page, it is answered from `program` and changes only `program`; the
// trap's own, from `own`, and any other process's go on to the kernel.
inline constexpr std::uint64_t TRAP_PAGE_ADDRESS = 0x5cc1'0000'0000;
inline constexpr std::uint64_t TRAP_PAGE_MAGIC = 0x7061'7274'696f'6363;  // "ccioport"
struct TrapPage {
    std::uint64_t magic;      // set once `program` holds what the kernel had
    KernelSigaction own[2];   // the trap's handler, and the default action
    KernelSigaction program;  // the disposition the program asked for
};

// A map of the 65,536 ports, a bit each: whether `port`'s bit is set.
inline bool port_bit(const std::uint8_t* map, unsigned port) {
    return ((static_cast<unsigned>(map[port / 8]) >> (port % 8)) & 1u) != 0;
}

struct Shared {
    // Set by sccio-porttrap before the program starts.
    std::uint32_t refuse;    // answer ioperm/iopl with this errno; 0: grant them
    std::int32_t report_fd;  // where the trap's lines go; open in every process
    // Written by the trap, in any process of the tree.
    std::uint32_t loaded;  // the trap is in place in a program
    std::uint64_t ins;
    std::uint64_t outs;
    std::uint64_t denied;             // accesses to a port that was not granted
    std::uint64_t wide;               // word, double-word and string forms
    std::uint32_t iopl_all;           // iopl(3) was in force in some process
    std::uint8_t granted[65536 / 8];  // every port granted to some process, one bit each
};

}  // namespace sccio::porttrap
