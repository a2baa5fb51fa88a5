// SPDX-License-Identifier: MIT
// Port map of the I/O board and the byte-wide port access the checks use.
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

enum class BoardAccess {
    Granted,    // the board can be driven
    Refused,    // the kernel refused the board's ports
    Malformed,  // the simulated board's description does not parse
};

// Makes the board reachable, before anything else happens in the program.
// When it is not, one line on stderr, naming the program, has said why.
// Either way the program holds no privilege afterwards; when refused,
// errno is the kernel's answer.
BoardAccess board_open() noexcept;

// Gives up every privilege the program holds without asking for the ports,
// for a run that will not touch the board (its help, a usage error).
// Returns false when that failed: the program must then end.
bool board_give_up_privileges() noexcept;

}  // namespace sccio
