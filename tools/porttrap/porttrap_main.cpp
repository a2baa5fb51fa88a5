// SPDX-License-Identifier: MIT
// sccio-porttrap [--refuse[=ERROR]] [--report FILE] -- PROGRAM [ARGS...]
//
// Runs PROGRAM, unmodified, with its port access emulated against the board
// model (SCCIO_SIM describes the board): its ioperm/iopl requests are
// answered as the kernel would (or refused with ERROR, EPERM by default),
// and each in/out it executes is checked
// against the grant, answered and stepped over. At exit one summary line
// goes to FILE or stderr, and PROGRAM's exit status is passed on.
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error_line.h"
#include "common/hex.h"
#include "common/signals.h"
#include "model/board_model.h"
#include "trap_shared.h"

namespace {

using sccio::error_line;
using sccio::porttrap::KernelSigaction;
using sccio::porttrap::Shared;
using sccio::porttrap::TRAP_PAGE_ADDRESS;
using sccio::porttrap::TrapPage;

// The trap's name in its messages, whatever it was invoked by.
constexpr const char* TRAP = "sccio-porttrap";

// The signals that would end the trap: passed on to the program instead,
// which ends by them as it will; the trap then writes its summary.
constexpr int PASSED_ON[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_stop_waiting = 0;

extern "C" void pass_on(int signal_number) {
    if (g_child > 0)
        ::kill(g_child, signal_number);
    else
        g_stop_waiting = 1;
}

int usage() {
    std::fputs(
        "usage: sccio-porttrap [--refuse[=EPERM|ENOSYS|EINVAL|EIO]] [--report FILE] -- "
        "PROGRAM [ARGS...]\n",
        stderr);
    return 2;
}

// The errors a kernel answers ioperm with, by name.
int refusal_error(const char* name) {
    struct Named {
        const char* name;
        int error;
    };
    static constexpr Named ERRORS[] = {
        {"EPERM", EPERM}, {"ENOSYS", ENOSYS}, {"EINVAL", EINVAL}, {"EIO", EIO}};
    for (const Named& e : ERRORS)
        if (std::strcmp(name, e.name) == 0) return e.error;
    return 0;
}

bool is_granted(const Shared& shared, unsigned port) {
    return sccio::porttrap::port_bit(shared.granted, port);
}

// fd moved to a number at or above HIGH_FD, far from those a program uses:
// the new descriptor, or -1 with errno set (fd is closed either way).
int moved_high(int fd) {
    if (fd < 0) return -1;
    const int high = fcntl(fd, F_DUPFD, sccio::porttrap::HIGH_FD);
    const int error = errno;
    ::close(fd);
    errno = error;
    return high;
}

std::string granted_list(const Shared& shared) {
    if (shared.iopl_all != 0) return "all";
    std::string list;
    unsigned port = 0;
    while (port < 65536) {
        if (!is_granted(shared, port)) {
            ++port;
            continue;
        }
        unsigned last = port;
        while (last + 1 < 65536 && is_granted(shared, last + 1)) ++last;
        if (!list.empty()) list += ' ';
        list += sccio::hex(port);
        if (last != port) {
            list += '-';
            list += sccio::hex(last);
        }
        port = last + 1;
    }
    return list.empty() ? "none" : list;
}

std::string preload_path() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "libsccio-porttrap.so";
    self[n] = '\0';
    std::string path(self);
    return path.substr(0, path.rfind('/') + 1) + "libsccio-porttrap.so";
}

}  // namespace

// The trap cannot be put into a program that the dynamic loader does not
// start, or starts in secure-execution mode: it then ignores LD_PRELOAD.
// Rather than run such a program untrapped, the trap refuses to start it,
// with a status of its own.
constexpr int CANNOT_TRAP = 5;

// The program, found and opened once: what is checked is what runs.
struct Program {
    int fd = -1;
    std::string path;  // as found, for messages
    bool script = false;
    int error = 0;  // why it was not found: ENOENT, EACCES, ...
};

bool executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// PROGRAM as execvp would find it: a name with a slash as it stands; else
// the first regular, executable file of that name along PATH (unset: the
// system's default path, as the C library has it; an empty entry: the
// current folder). A directory of that name is not the program.
Program find_program(const char* program) {
    Program found;
    if (*program == '\0') {
        found.error = ENOENT;
        return found;
    }
    if (std::strchr(program, '/') != nullptr) {
        if (!executable_file(program)) {
            found.error = ::access(program, F_OK) == 0 ? EACCES : errno;
            return found;
        }
        found.path = program;
    } else {
        std::string dirs;
        if (const char* path = std::getenv("PATH"); path != nullptr) {
            dirs = path;
        } else {
            const std::size_t n = confstr(_CS_PATH, nullptr, 0);
            dirs.resize(n);
            if (n > 0) confstr(_CS_PATH, dirs.data(), n);
            dirs.resize(std::strlen(dirs.c_str()));
        }
        bool denied = false;
        for (std::size_t at = 0; at <= dirs.size();) {
            const std::size_t end = std::min(dirs.find(':', at), dirs.size());
            const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
            const std::string candidate = dir + "/" + program;
            at = end + 1;
            if (executable_file(candidate)) {
                found.path = candidate;
                break;
            }
            denied = denied || ::access(candidate.c_str(), F_OK) == 0;
        }
        if (found.path.empty()) {
            found.error = denied ? EACCES : ENOENT;
            return found;
        }
    }
    found.fd = ::open(found.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (found.fd < 0) found.error = errno;
    return found;
}

// Whether the file at fd could be started untrapped: why, or empty. An ELF
// program must be an x86-64 one that names a dynamic loader (PT_INTERP); a
// script's interpreter is checked the same way, to the depth the kernel
// follows; anything else the kernel would hand to an interpreter the trap
// cannot see. No file may carry privileges: a setuid or setgid bit, or a
// file capability.
std::string why_untrappable_file(int fd, const std::string& path, int depth, bool* script) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return path + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    if ((st.st_mode & S_ISUID) != 0) return path + " is setuid";
    if ((st.st_mode & S_ISGID) != 0 && (st.st_mode & S_IXGRP) != 0) return path + " is setgid";
    if (::fgetxattr(fd, "security.capability", nullptr, 0) > 0)
        return path + " carries a file capability";
    unsigned char head[256] = {};
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n < 0) return path + ": " + std::strerror(errno);
    if (n >= 2 && head[0] == '#' && head[1] == '!') {
        if (script != nullptr) *script = true;
        if (depth >= 4) return path + ": too many levels of script interpreters";
        // The interpreter, as the kernel reads it: after "#!" and blanks, up
        // to a blank or the end of the line.
        std::size_t i = 2;
        while (i < static_cast<std::size_t>(n) && (head[i] == ' ' || head[i] == '\t')) ++i;
        std::size_t e = i;
        while (e < static_cast<std::size_t>(n) && head[e] != ' ' && head[e] != '\t' &&
               head[e] != '\n' && head[e] != '\0')
            ++e;
        if (e == i) return path + ": a script that names no interpreter";
        const std::string interpreter(reinterpret_cast<const char*>(head) + i, e - i);
        const int ifd = ::open(interpreter.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (ifd < 0) return path + ": its interpreter " + interpreter + ": " + std::strerror(errno);
        std::string why = why_untrappable_file(ifd, interpreter, depth + 1, nullptr);
        ::close(ifd);
        return why.empty() ? why : why + " (the interpreter of " + path + ")";
    }
    Elf64_Ehdr elf{};
    if (n < static_cast<ssize_t>(sizeof elf) || std::memcmp(head, ELFMAG, SELFMAG) != 0)
        return path + " is neither an ELF program nor a script";
    std::memcpy(&elf, head, sizeof elf);
    if (elf.e_ident[EI_CLASS] != ELFCLASS64 || elf.e_machine != EM_X86_64)
        return path + " is not an x86-64 program";
    if (elf.e_phentsize != sizeof(Elf64_Phdr) || elf.e_phnum == 0 || elf.e_phnum > 4096)
        return path + ": unreadable program headers";
    for (unsigned k = 0; k < elf.e_phnum; ++k) {
        Elf64_Phdr ph{};
        const auto at = static_cast<off_t>(elf.e_phoff + k * sizeof ph);
        if (::pread(fd, &ph, sizeof ph, at) != static_cast<ssize_t>(sizeof ph))
            return path + ": unreadable program headers";
        if (ph.p_type == PT_INTERP) return {};
    }
    return path + " is statically linked (no dynamic loader)";
}

// Why PROGRAM, started from here, would run without the trap; empty when
// it would not.
std::string why_untrappable(Program& program) {
    if (geteuid() != getuid() || getegid() != getgid())
        return "sccio-porttrap runs with an effective user or group other than its real one";
    return why_untrappable_file(program.fd, program.path, 0, &program.script);
}

// The capabilities no process of the tree keeps: those that reach a port,
// or kernel memory, or another process (the trap's own among them).
constexpr int DROPPED[] = {CAP_SYS_RAWIO, CAP_SYS_PTRACE, CAP_SYS_MODULE, CAP_SYS_ADMIN,
                           CAP_BPF,       CAP_PERFMON,    CAP_SYS_BOOT};

// The trap itself made unreachable from the tree it starts: no process of
// it may attach to the trap, read or write its memory or open its
// descriptors (the trap is not dumpable, and what would override that is
// dropped from every set, the bounding set too where the trap may change
// it; with no new privileges, nothing dropped comes back by exec).
int seal_off_the_trap() {
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return errno;
    for (const int cap : DROPPED) {
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, cap, 0, 0);
        // Without CAP_SETPCAP it cannot be dropped: then it is held in no
        // other set, nor can it be gained.
        if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1 &&
            prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EPERM)
            return errno;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return errno;
    for (const int cap : DROPPED) {
        const auto bit = ~(1u << (cap % 32));
        data[cap / 32].effective &= bit;
        data[cap / 32].permitted &= bit;
        data[cap / 32].inheritable &= bit;
    }
    if (syscall(SYS_capset, &header, data) != 0) return errno;
    return 0;
}

// From here on, for this process and everything it starts: no privilege
// can be gained by exec, and the kernel answers ioperm and iopl with EPERM,
// whatever the ABI they are asked through; the trap's process (`trap`) is
// not to be attached to, read or written. The trap answers ioperm and iopl
// first, in the program; what asks the kernel itself gets no port. Every
// rt_sigaction for SIGSEGV goes to sccio-porttrap first, through the
// descriptor put in *listener. 0, or an errno.
int fence_off_the_ports(pid_t trap, int* listener) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) return ENOMEM;
    int rc = 0;
    for (const std::uint32_t arch : {std::uint32_t{SCMP_ARCH_X86}, std::uint32_t{SCMP_ARCH_X32}})
        if (rc == 0 && (rc = seccomp_arch_add(filter, arch)) == -EEXIST) rc = 0;
    for (const int call : {SCMP_SYS(ioperm), SCMP_SYS(iopl)})
        if (rc == 0) rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0);
    const auto pid = static_cast<scmp_datum_t>(trap);
    if (rc == 0)
        rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ptrace), 1,
                              SCMP_A1(SCMP_CMP_EQ, pid));
    for (const int call : {SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev)})
        if (rc == 0)
            rc =
                seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 1, SCMP_A0(SCMP_CMP_EQ, pid));
    if (rc == 0)
        rc = seccomp_rule_add(filter, SCMP_ACT_NOTIFY, SCMP_SYS(rt_sigaction), 1,
                              SCMP_A0(SCMP_CMP_EQ, SIGSEGV));
    if (rc == 0) rc = seccomp_load(filter);
    if (rc == 0 && (*listener = seccomp_notify_fd(filter)) < 0) rc = *listener;
    seccomp_release(filter);
    return -rc;
}

// A descriptor passed to the other end of a socket pair, or taken from it.
bool send_descriptor(int socket, int fd) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

int receive_descriptor(int socket) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

bool read_from(pid_t pid, std::uint64_t address, void* into, std::size_t size) {
    iovec local{into, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool write_to(pid_t pid, std::uint64_t address, const void* from, std::size_t size) {
    iovec local{const_cast<void*>(from), size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return process_vm_writev(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// A program's rt_sigaction for SIGSEGV, answered as the kernel would
// answer it, from and into the trap's page; the trap's own calls, and those
// of a process the trap is not in, go on to the kernel (the response's
// flags say so).
void answer_sigaction(int listener, const seccomp_notif& request, seccomp_notif_resp& response) {
    const pid_t pid = static_cast<pid_t>(request.pid);
    const std::uint64_t asked_at = request.data.args[1], old_at = request.data.args[2];
    constexpr std::uint64_t OWN = TRAP_PAGE_ADDRESS + offsetof(TrapPage, own);
    constexpr std::uint64_t PROGRAM = TRAP_PAGE_ADDRESS + offsetof(TrapPage, program);
    TrapPage page{};
    if (request.data.arch != SCMP_ARCH_X86_64 ||
        !read_from(pid, TRAP_PAGE_ADDRESS, &page, sizeof page) ||
        page.magic != sccio::porttrap::TRAP_PAGE_MAGIC ||
        (asked_at >= OWN && asked_at < OWN + sizeof page.own))
        return;
    response.flags = 0;
    if (request.data.args[3] != sizeof(std::uint64_t)) {
        response.error = -EINVAL;
        return;
    }
    KernelSigaction asked{};
    if (asked_at != 0 && !read_from(pid, asked_at, &asked, sizeof asked)) {
        response.error = -EFAULT;
        return;
    }
    // Still the process that asked, not another of its number.
    if (seccomp_notify_id_valid(listener, request.id) != 0) return;
    if (asked_at != 0) {
        asked.mask &= ~((1ull << (SIGKILL - 1)) | (1ull << (SIGSTOP - 1)));
        write_to(pid, PROGRAM, &asked, sizeof asked);
    }
    if (old_at != 0 && !write_to(pid, old_at, &page.program, sizeof page.program))
        response.error = -EFAULT;
}

// Answers the tree's rt_sigaction calls for SIGSEGV, while there are any.
void supervise(int listener) {
    seccomp_notif* request = nullptr;
    seccomp_notif_resp* response = nullptr;
    if (seccomp_notify_alloc(&request, &response) != 0) return;
    for (;;) {
        std::memset(request, 0, sizeof *request);
        if (seccomp_notify_receive(listener, request) != 0) {
            if (errno == EINTR || errno == ENOENT) continue;
            break;
        }
        std::memset(response, 0, sizeof *response);
        response->id = request->id;
        response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        if (request->data.nr == SCMP_SYS(rt_sigaction))
            answer_sigaction(listener, *request, *response);
        seccomp_notify_respond(listener, response);
    }
    seccomp_notify_free(request, response);
}

// The trap's options, and the program with its arguments after "--".
struct Arguments {
    int refuse = 0;  // the errno ioperm and iopl are answered with; 0: granted
    const char* report = nullptr;
    char** program = nullptr;
};

std::optional<Arguments> parse_arguments(int argc, char** argv) {
    Arguments arguments;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--refuse") == 0) {
            arguments.refuse = EPERM;
        } else if (std::strncmp(argv[i], "--refuse=", 9) == 0) {
            arguments.refuse = refusal_error(argv[i] + 9);
            if (arguments.refuse == 0) return std::nullopt;
        } else if (std::strcmp(argv[i], "--report") == 0 && i + 1 < argc) {
            arguments.report = argv[++i];
        } else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            return std::nullopt;
        }
    }
    if (i >= argc) return std::nullopt;
    arguments.program = argv + i;
    return arguments;
}

// What the trap sets up before the program starts.
struct Trap {
    Program program;
    int shared_fd = -1;  // the memory the trap in each process shares
    Shared* shared = nullptr;
    int report_fd = -1;
};

// The run's start: the program found and checked, the board read, the
// shared memory and the report set up. A status when the program cannot
// be run under the trap.
std::optional<int> start_trap(const Arguments& arguments, Trap& trap) {
    const char* name = arguments.program[0];
    trap.program = find_program(name);
    Program& program = trap.program;
    if (program.fd < 0) {
        error_line(name, program.error, TRAP);
        return program.error == ENOENT ? 127 : 126;
    }
    if (const std::string why = why_untrappable(program); !why.empty()) {
        error_line(why + ", so the trap cannot be put into it; not starting it", 0, TRAP);
        return CANNOT_TRAP;
    }

    // The board is read again, the same way, by the trap inside the program.
    if (const auto described = sccio::model::board_from_environment(); !described.error.empty()) {
        error_line("SCCIO_SIM: " + described.error, 0, TRAP);
        return 2;
    }

    // Sealed at its size: the trap in a program knows it by its seals, not
    // by its number alone (a program may have put another file there).
    const int fd = moved_high(memfd_create("sccio-porttrap", MFD_ALLOW_SEALING));
    if (fd < 0 || ftruncate(fd, sizeof(Shared)) != 0 ||
        fcntl(fd, F_ADD_SEALS, sccio::porttrap::SEALS) != 0) {
        error_line("shared memory", errno, TRAP);
        return 2;
    }
    trap.shared_fd = fd;
    auto* shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (shared == MAP_FAILED) {
        error_line("shared memory", errno, TRAP);
        return 2;
    }
    trap.shared = shared;
    shared->refuse = static_cast<std::uint32_t>(arguments.refuse);
    // The trap's lines go to FILE or stderr, written by the trap inside the
    // program as things happen and by us at the end.
    // Every process of the tree writes its lines there, each line at once.
    const char* report = arguments.report;
    trap.report_fd =
        moved_high(report != nullptr ? ::open(report, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644)
                                     : ::dup(STDERR_FILENO));
    if (trap.report_fd < 0) {
        error_line(report != nullptr ? report : "stderr", errno, TRAP);
        return 2;
    }
    shared->report_fd = trap.report_fd;
    return std::nullopt;
}

// The program, started with the trap in place and the ports fenced off,
// and waited for with whatever it leaves running. Its wait status, or a
// status of the trap's own when it could not be run or waited for.
std::optional<int> run_program(const Arguments& arguments, Trap& trap, int& status) {
    const Program& program = trap.program;
    // The program gets the terminal's signals, and those sent to the trap;
    // the trap waits for it. A signal ignored from the start stays ignored
    // for both.
    bool passing_on[std::size(PASSED_ON)] = {};
    for (std::size_t s = 0; s < std::size(PASSED_ON); ++s)
        passing_on[s] = sccio::install_unless_ignored(PASSED_ON[s], pass_on);
    // What the program leaves running when it ends is the trap's to wait
    // for, so that the summary counts the whole tree.
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    if (const int error = seal_off_the_trap(); error != 0) {
        error_line("cannot drop the capabilities the tree must not hold", error, TRAP);
        return CANNOT_TRAP;
    }
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
        error_line("socketpair", errno, TRAP);
        return 2;
    }
    const pid_t trap_pid = getpid();
    const pid_t child = fork();
    if (child < 0) {
        error_line("fork", errno, TRAP);
        return 2;
    }
    if (child == 0) {
        for (std::size_t s = 0; s < std::size(PASSED_ON); ++s)
            if (passing_on[s]) sccio::restore_default(PASSED_ON[s]);
        setenv(sccio::porttrap::SHARED_FD_VARIABLE, std::to_string(trap.shared_fd).c_str(), 1);
        std::string preload = preload_path();
        if (const char* existing = std::getenv("LD_PRELOAD"); existing != nullptr && *existing) {
            preload += ':';
            preload += existing;
        }
        setenv("LD_PRELOAD", preload.c_str(), 1);
        // A program built with AddressSanitizer wants its runtime first.
        std::string asan = "verify_asan_link_order=0";
        if (const char* existing = std::getenv("ASAN_OPTIONS"); existing != nullptr && *existing) {
            asan.insert(0, 1, ':');
            asan.insert(0, existing);
        }
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        close(channel[0]);
        int listener = -1;
        if (const int error = fence_off_the_ports(trap_pid, &listener); error != 0) {
            error_line("cannot fence off the ports (seccomp)", error, TRAP);
            _exit(CANNOT_TRAP);
        }
        if (!send_descriptor(channel[1], listener)) _exit(CANNOT_TRAP);
        close(listener);
        close(channel[1]);
        // A script's interpreter opens it by its descriptor.
        if (program.script) fcntl(program.fd, F_SETFD, 0);
        fexecve(program.fd, arguments.program, environ);
        error_line(program.path, errno, TRAP);
        _exit(errno == ENOENT ? 127 : 126);
    }
    g_child = child;
    close(channel[1]);
    close(trap.shared_fd);
    close(program.fd);
    if (const int listener = receive_descriptor(channel[0]); listener >= 0)
        std::thread(supervise, listener).detach();
    close(channel[0]);
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            error_line("waitpid", errno, TRAP);
            return 2;
        }
    }
    // Then whatever it left running, until a signal says to stop waiting.
    g_child = -1;
    while (g_stop_waiting == 0 && (waitpid(-1, nullptr, 0) > 0 || errno == EINTR)) {
    }
    return std::nullopt;
}

// The summary of the whole tree's port accesses, then the program's end
// passed on: its status, or its signal.
int deliver(const Trap& trap, int status) {
    const Shared& shared = *trap.shared;
    if (shared.loaded == 0 && WIFEXITED(status) && WEXITSTATUS(status) != 127 &&
        WEXITSTATUS(status) != 126)
        dprintf(trap.report_fd,
                "port-trap: the trap was not loaded into the program (static, setuid or "
                "file-capability binary?)\n");
    dprintf(trap.report_fd, "port-trap: in %llu, out %llu, denied %llu, wide %llu, granted %s\n",
            static_cast<unsigned long long>(shared.ins),
            static_cast<unsigned long long>(shared.outs),
            static_cast<unsigned long long>(shared.denied),
            static_cast<unsigned long long>(shared.wide), granted_list(shared).c_str());
    ::close(trap.report_fd);

    if (WIFSIGNALED(status)) {
        // Ended by a signal: end the same way, without a core of our own.
        const int signal_number = WTERMSIG(status);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        sccio::restore_default(signal_number);
        raise(signal_number);
        return 128 + signal_number;
    }
    return WEXITSTATUS(status);
}

int main(int argc, char** argv) {
    const std::optional<Arguments> arguments = parse_arguments(argc, argv);
    if (!arguments) return usage();
    Trap trap;
    if (const std::optional<int> refused = start_trap(*arguments, trap)) return *refused;
    int status = 0;
    if (const std::optional<int> failed = run_program(*arguments, trap, status)) return *failed;
    return deliver(trap, status);
}
