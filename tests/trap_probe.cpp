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
//   trap_probe parent      tries to reach its parent (the trap) as a
//                          debugger would: ptrace, its memory, its
//                          descriptors; prints each answer, and which of
//                          CAP_SYS_RAWIO and CAP_SYS_PTRACE it could hold
//   trap_probe handler HOW sets a SIGSEGV handler of its own (HOW: sigaction,
//                          signal, sigset, sysv_signal, bsd_signal or
//                          rt_sigaction, the raw system call), which ends it
//                          with 42; asks what is in place; then one granted
//                          in from 0x30A and an out to 0x318, not granted
//   trap_probe handler-jump
//                          a SIGSEGV handler that jumps back out of itself
//                          (siglongjmp) the first time and ends the probe
//                          with 42 the second; two outs to 0x318, not granted
//   trap_probe untrapped-in
//                          started by the trap (its variable is set), but
//                          without it: when the kernel refuses it ioperm,
//                          one in from 0x30A, which faults without a grant
//   trap_probe touch FILE  creates FILE: the probe ran
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/io.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" [[gnu::weak]] int sccio_port_trap_in_place();
// Still in the C library, no longer declared by its headers.
extern "C" sighandler_t bsd_signal(int, sighandler_t);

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

// Which of the capabilities in `key`'s set of /proc/self/status are held:
// "rawio", "ptrace", both or "none".
std::string held(const char* key) {
    FILE* status = std::fopen("/proc/self/status", "r");
    unsigned long long set = 0;
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, key, std::strlen(key)) == 0)
            set = std::strtoull(line + std::strlen(key), nullptr, 16);
    if (status != nullptr) std::fclose(status);
    std::string found;
    if ((set >> 17) & 1) found += "rawio ";
    if ((set >> 19) & 1) found += "ptrace ";
    return found.empty() ? "none" : found.substr(0, found.size() - 1);
}

int parent() {
    const pid_t trap = getppid();
    errno = 0;
    const long attached = ptrace(PTRACE_SEIZE, trap, nullptr, nullptr);
    std::printf("ptrace %s\n", answer(attached == 0 ? 0 : -errno));
    if (attached == 0) ptrace(PTRACE_DETACH, trap, nullptr, nullptr);
    char byte = 0;
    iovec local{&byte, 1}, remote{reinterpret_cast<void*>(0x400000), 1};
    const ssize_t written = process_vm_writev(trap, &local, 1, &remote, 1, 0);
    std::printf("process_vm_writev %s\n", answer(written >= 0 ? 0 : -errno));
    const ssize_t read = process_vm_readv(trap, &local, 1, &remote, 1, 0);
    std::printf("process_vm_readv %s\n", answer(read >= 0 ? 0 : -errno));
    const std::string mem = "/proc/" + std::to_string(trap) + "/mem";
    const int fd = ::open(mem.c_str(), O_RDWR);
    std::printf("mem %s\n", answer(fd >= 0 ? 0 : -errno));
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, trap, 0));
    const long taken = pidfd < 0 ? -1 : syscall(SYS_pidfd_getfd, pidfd, 2, 0);
    std::printf("pidfd_getfd %s\n", answer(taken >= 0 ? 0 : -errno));
    std::printf("bounding %s\npermitted %s\n", held("CapBnd:").c_str(), held("CapPrm:").c_str());
    return 0;
}

extern "C" void handled(int) {
    _exit(42);
}

sigjmp_buf g_back;
int g_faults = 0;

extern "C" void jump_back(int) {
    if (++g_faults == 2) _exit(42);
    siglongjmp(g_back, 1);
}

// The kernel's form of a disposition, as rt_sigaction takes it.
struct KernelAction {
    unsigned long handler, flags, restorer, mask;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool set_handler(const char* how) {
    const std::string h = how;
    if (h == "sigaction") {
        struct sigaction action {};
        action.sa_handler = handled;
        return sigaction(SIGSEGV, &action, nullptr) == 0;
    }
    if (h == "signal") return signal(SIGSEGV, handled) != SIG_ERR;
    if (h == "sigset") return sigset(SIGSEGV, handled) != SIG_ERR;
    if (h == "sysv_signal") return sysv_signal(SIGSEGV, handled) != SIG_ERR;
    if (h == "bsd_signal") return bsd_signal(SIGSEGV, handled) != SIG_ERR;
    if (h == "rt_sigaction") {
        // The C library's return from a handler, taken from a signal of no
        // interest to the trap.
        struct sigaction other {};
        other.sa_handler = handled;
        sigaction(SIGUSR2, &other, nullptr);
        KernelAction action{};
        if (syscall(SYS_rt_sigaction, SIGUSR2, nullptr, &action, 8) != 0) return false;
        action.handler = reinterpret_cast<unsigned long>(&handled);
        return syscall(SYS_rt_sigaction, SIGSEGV, &action, nullptr, 8) == 0;
    }
    return false;
}
#pragma GCC diagnostic pop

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
    if (std::strcmp(mode, "parent") == 0) return parent();
    if (std::strcmp(mode, "untrapped-in") == 0) {
        if (!filtered() || trapped() || std::getenv("SCCIO_PORTTRAP_FD") == nullptr ||
            syscall(SYS_ioperm, 0x30AL, 1L, 1L) == 0 || errno != EPERM)
            return 9;
        (void)inb(0x30A);
        return 0;
    }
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
    if (std::strcmp(mode, "handler") == 0 && argc == 3) {
        if (!set_handler(argv[2])) return 5;
        struct sigaction found {};
        if (sigaction(SIGSEGV, nullptr, &found) != 0 || found.sa_handler != handled) return 6;
    }
    if (ioperm(0x310, 8, 1) != 0 || ioperm(0x30A, 1, 1) != 0) return 1;
    if (std::strcmp(mode, "handler-jump") == 0) {
        struct sigaction action {};
        action.sa_handler = jump_back;
        if (sigaction(SIGSEGV, &action, nullptr) != 0) return 5;
        if (sigsetjmp(g_back, 1) == 0) outb(0x55, 0x318);
        outb(0x55, 0x318);
        return 7;
    }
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
    } else if (std::strcmp(mode, "handler") == 0) {
        (void)inb(0x30A);
        outb(0x55, 0x318);
        return 7;
    }
    return 0;
}
