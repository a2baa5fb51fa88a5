// SPDX-License-Identifier: MIT
// Loaded into the program under test (LD_PRELOAD) by sccio-porttrap, and
// into every program of the tree it starts: the library and its marker stay
// in the environment. Port access is emulated as a kernel would grant it,
// and every in/out instruction, which faults without a real grant, is
// decoded in the SIGSEGV handler, checked against what was granted, answered
// from the board model and stepped over. Each process has its own grant, as
// on a kernel (a fork inherits it, an exec starts without one); the counts
// and the report are the tree's.
//
// The program may want SIGSEGV for itself (to put the terminal back after a
// crash). However it sets SIGSEGV's disposition (sigaction, signal, sigset,
// bsd_signal, a raw rt_sigaction), sccio-porttrap answers the call and keeps
// what was asked for in the trap's page instead: the trap's handler stays in
// place, and whatever is not an emulated in/out (a real fault, a SIGSEGV
// sent to it, an access the grant does not allow) goes on to the program's
// handler as the kernel would deliver it, or ends the program when it has
// none.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/hex.h"
#include "common/write_all.h"
#include "model/board_model.h"
#include "trap_shared.h"

#ifndef SA_RESTORER
#define SA_RESTORER 0x04000000  // the kernel's: sa_restorer is given
#endif

namespace sccio::porttrap {
namespace {

Shared* g_shared = nullptr;
model::BoardModel* g_board = nullptr;
bool g_first_access = true;
// This process's grant.
std::uint8_t g_granted[65536 / 8];
bool g_iopl_all = false;

// A count of the tree's, shared with every process of it.
void count(std::uint64_t& counter) {
    std::atomic_ref<std::uint64_t>(counter).fetch_add(1, std::memory_order_relaxed);
}

// The page sccio-porttrap finds in every process the trap is in; null when
// the trap is not in place.
TrapPage* g_page = nullptr;
// In the program's own SIGSEGV handler, called by the trap for a signal the
// handler does not defer: SIGSEGV counts as blocked, as the kernel has it,
// until the handler returns or the program jumps out of it (siglongjmp).
// Where the handler runs tells which: on the alternate signal stack, or
// below the stack pointer of the code it interrupted.
bool g_in_program_handler = false;
bool g_pending_sent = false;
std::uintptr_t g_interrupted_sp = 0;
stack_t g_handler_stack{};  // the alternate stack it runs on; ss_flags without SS_ONSTACK: none

bool inside_program_handler(std::uintptr_t sp) {
    if (!g_in_program_handler) return false;
    if ((g_handler_stack.ss_flags & SS_ONSTACK) != 0) {
        const auto base = reinterpret_cast<std::uintptr_t>(g_handler_stack.ss_sp);
        return sp >= base && sp < base + g_handler_stack.ss_size;
    }
    return sp < g_interrupted_sp;
}

}  // namespace

// The return from a signal handler, as the C library's is: the kernel wants
// one of its own for every handler it is given on x86-64.
extern "C" __attribute__((visibility("hidden"))) void sccio_trap_restore_rt();
asm(".pushsection .text\n"
    ".hidden sccio_trap_restore_rt\n"
    ".type sccio_trap_restore_rt, @function\n"
    "sccio_trap_restore_rt:\n"
    "    mov $15, %eax\n"  // rt_sigreturn
    "    syscall\n"
    ".popsection\n");

namespace {

long kernel_sigaction(int signal, const KernelSigaction* action, KernelSigaction* old) {
    return syscall(SYS_rt_sigaction, signal, action, old, sizeof(std::uint64_t));
}

bool granted(unsigned port) {
    return g_iopl_all || port_bit(g_granted, port);
}

// One line of the trap's report, written at once (async-signal-safe).
void report(const char* a, const char* b = "", const char* c = "", const char* d = "") {
    char line[512];
    line[0] = '\0';
    for (const char* part : {a, b, c, d})
        std::strncat(line, part, sizeof line - std::strlen(line) - 2);
    std::strcat(line, "\n");
    write_all(g_shared->report_fd, line);
}

// Reads the capability sets and user ids of the process, as the kernel
// shows them, and notes them when anything is held beyond an ordinary user.
void check_privileges() {
    char status[4096];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t n = ::read(fd, status, sizeof status - 1);
    ::close(fd);
    if (n <= 0) return;
    status[n] = '\0';
    char found[200] = "";
    for (const char* key : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"}) {
        const char* line = std::strstr(status, key);
        if (line == nullptr) continue;
        const char* value = line + std::strlen(key);
        while (*value == '\t' || *value == ' ') ++value;
        if (std::strtoull(value, nullptr, 16) != 0) {
            std::strncat(found, " ", sizeof found - std::strlen(found) - 1);
            std::strncat(found, key, sizeof found - std::strlen(found) - 1);
            std::strncat(found, value,
                         16 < sizeof found - std::strlen(found) - 1
                             ? 16
                             : sizeof found - std::strlen(found) - 1);
        }
    }
    if (getuid() != geteuid())
        std::strncat(found, " effective uid differs from real uid",
                     sizeof found - std::strlen(found) - 1);
    if (found[0] != '\0')
        report("port-trap: privileges still held at the first port access:", found);
}

struct Instruction {
    bool known = false;
    bool in = false;
    bool byte = false;  // a single byte at one port
    bool string = false;
    unsigned port = 0;
    unsigned length = 0;
};

Instruction decode(const unsigned char* ip, const greg_t* regs) {
    Instruction in;
    unsigned i = 0;
    // Prefixes: operand size, address size, rep, segments, REX.
    while (i < 15) {
        const unsigned char p = ip[i];
        if (p == 0x66 || p == 0x67 || p == 0xF2 || p == 0xF3 || p == 0x26 || p == 0x2E ||
            p == 0x36 || p == 0x3E || p == 0x64 || p == 0x65 || (p >= 0x40 && p <= 0x4F)) {
            ++i;
            continue;
        }
        break;
    }
    const unsigned char op = ip[i];
    const unsigned dx = static_cast<unsigned>(regs[REG_RDX]) & 0xFFFF;
    // E4-E7: in/out with an immediate port; EC-EF: the same with the port
    // in DX. Bit 1 clear is in, bit 0 clear a single byte.
    if ((op & 0xF4) == 0xE4) {
        const bool immediate = (op & 0x08) == 0;
        in.known = true;
        in.in = (op & 0x02) == 0;
        in.byte = (op & 0x01) == 0;
        in.port = immediate ? ip[i + 1] : dx;
        in.length = i + (immediate ? 2 : 1);
    } else if ((op & 0xFC) == 0x6C) {  // ins/outs, port in DX
        in.known = true;
        in.in = (op & 0x02) == 0;
        in.string = true;
        in.port = dx;
        in.length = i + 1;
    }
    return in;
}

// Takes the handler away: the faulting instruction, run again, ends the
// program by SIGSEGV.
void fault_for_good() {
    kernel_sigaction(SIGSEGV, &g_page->own[1], nullptr);
}

// A SIGSEGV that is not an emulated port access: what the program asked for
// happens, as the kernel would do it. A fault (not `sent`) while SIGSEGV is
// blocked or ignored ends the program; a signal sent while it is blocked
// waits for the handler's end.
void pass_to_program(int signal, siginfo_t* info, void* context, bool sent) {
    const KernelSigaction program = g_page->program;
    const auto handler = static_cast<std::uintptr_t>(program.handler);
    if (g_in_program_handler) {
        if (sent) {
            g_pending_sent = true;
            return;
        }
        fault_for_good();
        return;
    }
    if (handler == reinterpret_cast<std::uintptr_t>(SIG_IGN) && sent) return;
    if (handler == reinterpret_cast<std::uintptr_t>(SIG_DFL) ||
        handler == reinterpret_cast<std::uintptr_t>(SIG_IGN)) {
        fault_for_good();
        if (sent) ::raise(SIGSEGV);  // the handler does not defer it: it ends the program now
        return;
    }
    if ((program.flags & SA_RESETHAND) != 0) g_page->program = KernelSigaction{};
    sigset_t mask;
    sigemptyset(&mask);
    std::memcpy(&mask, &program.mask, sizeof program.mask);  // the kernel's first word
    sigdelset(&mask, SIGSEGV);
    const bool defers = (program.flags & SA_NODEFER) == 0;
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &mask, &saved);
    g_in_program_handler = defers;
    g_interrupted_sp =
        static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
    sigaltstack(nullptr, &g_handler_stack);
    if ((program.flags & SA_SIGINFO) != 0)
        reinterpret_cast<void (*)(int, siginfo_t*, void*)>(handler)(signal, info, context);
    else
        reinterpret_cast<void (*)(int)>(handler)(signal);
    g_in_program_handler = false;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (g_pending_sent) {
        g_pending_sent = false;
        ::raise(SIGSEGV);
    }
}

// Whether the program has a handler of its own for SIGSEGV.
bool program_handles_segv() {
    const auto handler = static_cast<std::uintptr_t>(g_page->program.handler);
    return handler != reinterpret_cast<std::uintptr_t>(SIG_DFL) &&
           handler != reinterpret_cast<std::uintptr_t>(SIG_IGN);
}

// An access a kernel would refuse: the fault goes to the program's own
// handler, as a kernel would deliver it, or ends the program as a kernel
// would end it (the instruction is executed again without the handler and
// faults for good).
void refuse_access(const Instruction& in, const char* why, siginfo_t* info, void* context,
                   unsigned long ip) {
    char port[24], address[24];
    format_hex(port, in.port);
    format_hex(address, ip);
    char detail[96];
    detail[0] = '\0';
    std::strcat(detail, in.in ? " (in from port " : " (out to port ");
    std::strcat(detail, port);
    std::strcat(detail, ") at ");
    report("port-trap: ", why, detail, address);
    if (program_handles_segv() && !g_in_program_handler) {
        report("port-trap: SIGSEGV given to the program's handler, as a kernel would");
        pass_to_program(SIGSEGV, info, context, false);
        return;
    }
    report("port-trap: program ended, as a kernel would end it");
    fault_for_good();
}

void on_fault(int signal, siginfo_t* info, void* context) {
    // Sent by kill or raise, not a fault: the instruction it interrupted
    // has not run and is not ours to emulate.
    const bool sent = info->si_code <= 0;
    auto* uc = static_cast<ucontext_t*>(context);
    greg_t* regs = uc->uc_mcontext.gregs;
    const auto* ip = reinterpret_cast<const unsigned char*>(regs[REG_RIP]);
    // Only the in/out family is ours; in/out touch no memory, so a fault at
    // one of them is the missing port permission.
    const Instruction in = sent ? Instruction{} : decode(ip, regs);
    if (g_in_program_handler && !inside_program_handler(static_cast<std::uintptr_t>(regs[REG_RSP])))
        g_in_program_handler = false;  // the program jumped out of its handler
    if (!in.known) {
        pass_to_program(signal, info, context, sent);
        return;
    }
    if (g_first_access) {
        g_first_access = false;
        check_privileges();
    }
    const auto address = static_cast<unsigned long>(regs[REG_RIP]);
    if (!in.byte) {
        count(g_shared->wide);
        refuse_access(in, in.string ? "string port access" : "port access wider than a byte", info,
                      context, address);
        return;
    }
    if (!granted(in.port)) {
        count(g_shared->denied);
        refuse_access(in, "access to a port that was not granted", info, context, address);
        return;
    }
    if (in.in) {
        const Byte value = g_board->read(static_cast<PortAddress>(in.port));
        regs[REG_RAX] =
            static_cast<greg_t>((static_cast<unsigned long>(regs[REG_RAX]) & ~0xFFul) | value);
        count(g_shared->ins);
    } else {
        g_board->write(static_cast<PortAddress>(in.port), static_cast<Byte>(regs[REG_RAX] & 0xFF));
        count(g_shared->outs);
    }
    regs[REG_RIP] += in.length;
}

void press_break_key() {
    ::raise(SIGINT);
}

__attribute__((constructor)) void start_trap() {
    const char* fd_text = std::getenv(SHARED_FD_VARIABLE);
    if (fd_text == nullptr) return;
    // The descriptor stays open, and the variables stay set: whatever the
    // program starts in turn is trapped the same way. A process that closed
    // it is not trapped; it is marked as started by the trap, so a program
    // of ours refuses to ask for ports, and the kernel refuses them to every
    // process of the tree in any case.
    char* end = nullptr;
    const long fd = std::strtol(fd_text, &end, 10);
    if (end == fd_text || *end != '\0' || fd < 0 || fd > 1'000'000) return;
    struct stat st {};
    if (fcntl(static_cast<int>(fd), F_GET_SEALS) != SEALS ||
        ::fstat(static_cast<int>(fd), &st) != 0 || st.st_size != sizeof(Shared))
        return;  // not the trap's memory: the number holds another file now
    void* page =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(fd), 0);
    if (page == MAP_FAILED) return;
    g_shared = static_cast<Shared*>(page);

    // The page at its fixed place, in this process only; without it the
    // trap cannot hold SIGSEGV, and is not in place.
    void* fixed =
        mmap(reinterpret_cast<void*>(TRAP_PAGE_ADDRESS), sizeof(TrapPage), PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (fixed != reinterpret_cast<void*>(TRAP_PAGE_ADDRESS)) {
        if (fixed != MAP_FAILED) munmap(fixed, sizeof(TrapPage));
        munmap(page, sizeof(Shared));
        g_shared = nullptr;
        return;
    }
    auto* trap_page = static_cast<TrapPage*>(fixed);

    static model::BoardModel board;
    board.reset(model::board_from_environment().board);  // checked by sccio-porttrap
    board.set_break_key(press_break_key);
    g_board = &board;

    // What was in place before (the default, or a sanitizer's handler) is
    // the program's until it asks for another.
    if (kernel_sigaction(SIGSEGV, nullptr, &trap_page->program) != 0)
        trap_page->program = KernelSigaction{};
    const auto restorer = reinterpret_cast<std::uint64_t>(&sccio_trap_restore_rt);
    trap_page->own[0] = {reinterpret_cast<std::uint64_t>(&on_fault),
                         SA_SIGINFO | SA_NODEFER | SA_ONSTACK | SA_RESTORER, restorer, 0};
    trap_page->own[1] = {reinterpret_cast<std::uint64_t>(SIG_DFL), SA_RESTORER, restorer, 0};
    trap_page->magic = TRAP_PAGE_MAGIC;
    g_page = trap_page;
    kernel_sigaction(SIGSEGV, &trap_page->own[0], nullptr);
    std::atomic_ref<std::uint32_t>(g_shared->loaded).store(1, std::memory_order_relaxed);
}

}  // namespace
}  // namespace sccio::porttrap

using sccio::porttrap::g_granted;
using sccio::porttrap::g_iopl_all;
using sccio::porttrap::g_shared;

// The program asks this to know that the trap is in place: loaded, and
// holding what it shares with sccio-porttrap.
extern "C" __attribute__((visibility("default"))) int sccio_port_trap_in_place() {
    return g_shared != nullptr ? 1 : 0;
}

// The kernel's answers, for a process that is allowed (or, with --refuse,
// one that is not). What a process is granted is its own; what any process
// was granted is noted for the report.

extern "C" int ioperm(unsigned long from, unsigned long num, int turn_on) {
    if (g_shared == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    if (from + num < from || from + num > 65536) {
        errno = EINVAL;
        return -1;
    }
    if (turn_on != 0 && g_shared->refuse != 0) {
        errno = static_cast<int>(g_shared->refuse);
        return -1;
    }
    for (unsigned long port = from; port < from + num; ++port) {
        auto& bits = g_granted[port / 8];
        const auto bit = static_cast<std::uint8_t>(1u << (port % 8));
        bits = static_cast<std::uint8_t>(turn_on != 0 ? (bits | bit) : (bits & ~bit));
        if (turn_on != 0)
            std::atomic_ref<std::uint8_t>(g_shared->granted[port / 8])
                .fetch_or(bit, std::memory_order_relaxed);
    }
    return 0;
}

extern "C" int iopl(int level) {
    if (g_shared == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    if (level < 0 || level > 3) {
        errno = EINVAL;
        return -1;
    }
    if (level > 0 && g_shared->refuse != 0) {
        errno = static_cast<int>(g_shared->refuse);
        return -1;
    }
    g_iopl_all = level == 3;
    if (g_iopl_all) std::atomic_ref<std::uint32_t>(g_shared->iopl_all).store(1);
    return 0;
}
