// SPDX-License-Identifier: MIT
// A small program of the tests' own that does what sccio-test must never do,
// to show that the port trap catches it.
//   trap_probe ungranted   ioperm for the SCC ports, then an out to 0x318
//   trap_probe word        ioperm for the SCC ports, then a 16-bit in
//   trap_probe string      ioperm for the SCC ports, then outsb
//   trap_probe iopl        iopl(3), then one in from 0x30A
//   trap_probe privileged  ioperm for 0x30A, then an in with all privileges kept
#include <sys/io.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const char* mode = argv[1];
    if (std::strcmp(mode, "iopl") == 0) {
        if (iopl(3) != 0) return 1;
        (void)inb(0x30A);
        return 0;
    }
    if (ioperm(0x310, 8, 1) != 0 || ioperm(0x30A, 1, 1) != 0) return 1;
    if (std::strcmp(mode, "ungranted") == 0) {
        outb(0x55, 0x318);
    } else if (std::strcmp(mode, "word") == 0) {
        return inw(0x310) == 0 ? 3 : 4;
    } else if (std::strcmp(mode, "string") == 0) {
        static const unsigned char bytes[2] = {0x0D, 0xAA};
        outsb(0x310, bytes, 2);
    } else if (std::strcmp(mode, "privileged") == 0) {
        (void)inb(0x30A);
        return 0;
    }
    return 0;
}
