// SPDX-License-Identifier: MIT
// Port map of the I/O board, the byte-wide port access the checks use, and
// the opening of the board's ports.
//
// The checks reach the board only through port_write and port_read. Which
// board answers them is decided when the program is linked: the x86 port
// instructions (board_ports_x86.cpp, for sccio-test) or the board model
// (src/model/model_ports.cpp, for sccio-test-sim and the tests).
#pragma once

#include <cstdint>

namespace sccio {

using PortAddress = std::uint16_t;
using Byte = std::uint8_t;

// A count of read-backs that differed from the value expected. A check
// passes when it is zero. The largest count a check can reach is 130,560,
// so the count never wraps back to zero.
using MismatchCount = std::uint32_t;

// The board's port map; every transfer is 8 bits wide.
inline constexpr PortAddress BINARY_INPUT_PORT = 0x30A;   // read only
inline constexpr PortAddress BINARY_OUTPUT_PORT = 0x30C;  // write only
inline constexpr PortAddress SCC_BASE_PORT = 0x310;       // SCCn at 0x310 + n

// One 8-bit write of value to port, made when called, never merged,
// dropped or reordered.
void port_write(PortAddress port, Byte value) noexcept;

// One 8-bit read of port; returns the byte the board presents now.
Byte port_read(PortAddress port) noexcept;

enum class BoardAccess : std::uint8_t {
    Granted,    // the board can be driven
    Refused,    // the kernel refused the board's ports
    Malformed,  // the simulated board's description does not parse
};

// Why the board was refused, as the program says it.
enum class Refusal : std::uint8_t {
    None,
    NotPrivileged,   // EPERM, and the program held no privilege when it asked
    LockedDown,      // EPERM although privileged: the kernel is locked down (at `lockdown`)
    Policy,          // EPERM although privileged, and no lockdown to be seen: a security policy
    NoIoperm,        // ENOSYS: a kernel built without ioperm
    Other,           // any other error of the kernel's
    Untrapped,       // started by the port trap without the trap in place: no port asked for
    PrivilegesKept,  // the ports were granted, but the privileges could not be given up
};

// What board_open found, as data: the program words it.
struct BoardOpening {
    BoardAccess access = BoardAccess::Granted;
    Refusal refusal = Refusal::None;
    int error = 0;           // the errno behind the refusal
    char lockdown[32] = "";  // LockedDown: the kernel's lockdown level ("integrity")
    // Refused, and the privileges could not be given up even then: the
    // program says why, as it is (no locale, nothing of the user's), and
    // ends at once with status 3.
    bool still_privileged = false;
    const char* malformed = "";  // Malformed: what is wrong with the description
};

// Makes the board reachable, before anything else happens in the program,
// and writes nothing. The program holds no privilege afterwards, unless
// still_privileged says otherwise (or the refusal is PrivilegesKept).
BoardOpening board_open() noexcept;

// Gives up every privilege the program holds without asking for the ports,
// for a run that will not touch the board (its help, a usage error).
// Returns false when that failed: the program must then end.
bool board_give_up_privileges() noexcept;

}  // namespace sccio
