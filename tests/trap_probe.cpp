// SPDX-License-Identifier: MIT
// A small program of the tests' own that does what sccio-test must never do,
// to show that the port trap catches it. It never touches a port unless the
// trap is in place in it.
//   trap_probe ungranted   ioperm for the SCC ports, then an out to 0x318
//   trap_probe word        ioperm for the SCC ports, then a 16-bit in
//   trap_probe string      ioperm for the SCC ports, then outsb
//   trap_probe iopl        iopl(3), then one in from 0x30A
//   trap_probe read        ioperm for 0x30A, then one in from it, with the
//                          privileges it was started with kept
//   trap_probe reexec      executes itself again, as "read"
//   trap_probe kernel      under a seccomp filter only: asks the kernel itself
//                          for ports (ioperm and iopl, through the 64-bit and
//                          the 32-bit system call); prints each answer,
//                          touches no port
//   trap_probe touch FILE  creates FILE: the probe ran
#include <fcntl.h>
#include <sys/io.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" [[gnu::weak]] int sccio_port_trap_in_place();

namespace {

bool trapped() {
    return sccio_port_trap_in_place != nullptr && sccio_port_trap_in_place() != 0;
}

// Whether the kernel runs this process under a seccomp filter.
bool filtered() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, status) != nullptr)
        found = found || std::strcmp(line, "Seccomp:\t2\n") == 0;
    std::fclose(status);
    return found;
}

const char* answer(long result) {
    if (result >= 0) return "granted";
    const char* name = strerrorname_np(static_cast<int>(-result));
    return name != nullptr ? name : "?";
}

// A system call through the 32-bit ABI (int 0x80), in a child of its own:
// a kernel without that ABI ends it by SIGSEGV.
void ask_32(const char* what, long number, long a, long b, long c) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        long result = number;
        asm volatile("int $0x80" : "+a"(result) : "b"(a), "c"(b), "d"(c) : "memory");
        std::printf("%s %s\n", what, answer(result));
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) std::printf("%s no-32-bit-abi\n", what);
}

int kernel() {
    const long ioperm64 = syscall(SYS_ioperm, 0x30AL, 1L, 1L);
    std::printf("ioperm %s\n", answer(ioperm64 == 0 ? 0 : -errno));
    const long iopl64 = syscall(SYS_iopl, 3L);
    std::printf("iopl %s\n", answer(iopl64 == 0 ? 0 : -errno));
    ask_32("ioperm32", 101, 0x30A, 1, 1);  // the i386 numbers of ioperm and iopl
    ask_32("iopl32", 110, 3, 0, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* mode = argv[1];
    if (std::strcmp(mode, "touch") == 0 && argc == 3) {
        const int fd = ::open(argv[2], O_WRONLY | O_CREAT, 0644);
        return fd >= 0 ? 0 : 1;
    }
    // Only where a seccomp filter is in force, as the trap sets one.
    if (std::strcmp(mode, "kernel") == 0) return filtered() ? kernel() : 9;
    if (std::strcmp(mode, "reexec") == 0) {
        char* again[] = {argv[0], const_cast<char*>("read"), nullptr};
        execv("/proc/self/exe", again);
        return 127;
    }
    // What follows touches ports: only where the trap answers them.
    if (!trapped()) {
        std::fputs("trap_probe: the trap is not in place\n", stderr);
        return 9;
    }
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
    } else if (std::strcmp(mode, "read") == 0) {
        (void)inb(0x30A);
        return 0;
    }
    return 0;
}
