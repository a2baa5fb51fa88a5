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
#include <sys/ioctl.h>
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
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error_line.h"
#include "common/hex.h"
#include "common/joined.h"
#include "common/shown_text.h"
#include "common/signals.h"
#include "common/write_all.h"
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

// Outside text (a file's name, a script's line) as the trap shows it.
std::string shown(std::string_view text) {
    return sccio::shown(text, sccio::Shown::Printable);
}

// Files to be checked are opened without waiting (a FIFO named as a program
// or an interpreter is refused, as the kernel refuses it, not waited on).
//
// The program, found and opened once: what is checked is what runs. For a
// script, what runs is the interpreter its "#!" line leads to, executed by
// the trap from the descriptor it checked, with the arguments the kernel
// would give it.
struct Program {
    int fd = -1;
    std::string path;  // as found, for messages
    int error = 0;     // why it was not found: ENOENT, EACCES, ...
    // For a script: the interpreter's arguments before the program's own
    // (its name, its argument, the script's name, for each level).
    std::vector<std::string> interpreters;
    bool through_loader = false;  // named after the dynamic loader: "ld.so PROGRAM ..."
    // Where an interpreter's relative name is found: the trap's folder, or
    // another process's.
    int folder = AT_FDCWD;
    // Whether privileges on a file refuse it. Under the trap's filter they
    // are not granted by exec, and do not keep the trap out.
    bool privileges_refused = true;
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
    found.fd = ::open(found.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (found.fd < 0) found.error = errno;
    return found;
}

// The system's dynamic loader, under the names it goes by: the only one
// that puts the trap into a program.
bool is_system_loader(const struct stat& st) {
    for (const char* name :
         {"/lib64/ld-linux-x86-64.so.2", "/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2",
          "/usr/lib64/ld-linux-x86-64.so.2", "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"}) {
        struct stat loader {};
        if (::stat(name, &loader) == 0 && loader.st_dev == st.st_dev && loader.st_ino == st.st_ino)
            return true;
    }
    return false;
}

// Why a program cannot be run under the trap: what to say, and the status.
struct Refusal {
    std::string why;  // empty: it can
    int status = CANNOT_TRAP;
    int error = 0;         // the kernel's errno, when the kernel would refuse it too
    bool foreign = false;  // neither ELF nor script: no program the kernel runs by itself
};

// The kernel follows a script's interpreter, itself a script, to this depth.
constexpr int SCRIPT_LEVELS = 5;

// A script's interpreter and its argument, as the kernel reads the "#!"
// line: the name after blanks, up to a blank or the line's end; the rest of
// the line, its blanks at either end taken off, is the one argument.
struct ScriptLine {
    std::string interpreter;
    std::optional<std::string> argument;
};

ScriptLine read_script_line(const unsigned char* head, std::size_t n) {
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    std::size_t end = 2;
    while (end < n && head[end] != '\n') ++end;
    std::size_t i = 2;
    while (i < end && blank(head[i])) ++i;
    std::size_t e = i;
    while (e < end && !blank(head[e]) && head[e] != '\0') ++e;
    ScriptLine line;
    line.interpreter.assign(reinterpret_cast<const char*>(head) + i, e - i);
    while (e < end && blank(head[e])) ++e;
    while (end > e && blank(head[end - 1])) --end;
    if (end > e) line.argument.emplace(reinterpret_cast<const char*>(head) + e, end - e);
    return line;
}

// Whether the file at fd can be run under the trap. An ELF program must be
// an x86-64 one whose loader (PT_INTERP) is the system's; a script's
// interpreter is opened here and checked the same way, to the depth the
// kernel follows, and becomes what runs (program.fd, with its arguments);
// anything else the kernel would hand to an interpreter the trap cannot
// see. No file may carry privileges: a setuid or setgid bit, or a file
// capability.
Refusal check_file(int fd, const std::string& path, int depth, Program& program) {
    const std::string name = shown(path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {name + ": " + std::strerror(errno)};
    if (!S_ISREG(st.st_mode)) return {name, 126, EACCES};
    if (program.privileges_refused) {
        if ((st.st_mode & S_ISUID) != 0) return {name + " is setuid"};
        if ((st.st_mode & S_ISGID) != 0 && (st.st_mode & S_IXGRP) != 0)
            return {name + " is setgid"};
        if (::fgetxattr(fd, "security.capability", nullptr, 0) > 0)
            return {name + " carries a file capability"};
    }
    unsigned char head[256] = {};
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n < 0) return {name + ": " + std::strerror(errno)};
    if (n >= 2 && head[0] == '#' && head[1] == '!') {
        if (depth >= SCRIPT_LEVELS) return {shown(program.path), 126, ELOOP};
        const ScriptLine line = read_script_line(head, static_cast<std::size_t>(n));
        if (line.interpreter.empty()) return {name + ": a script that names no interpreter"};
        const std::string interpreter = shown(line.interpreter);
        const int ifd = ::openat(program.folder, line.interpreter.c_str(),
                                 O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (ifd < 0) {
            const int error = errno;
            return {name + ": its interpreter " + interpreter, error == ENOENT ? 127 : 126, error};
        }
        // The arguments as the kernel makes them: the interpreter and its
        // argument put before those it was given (the script's name first).
        std::vector<std::string> level{line.interpreter};
        if (line.argument) level.push_back(*line.argument);
        if (depth == 0) level.push_back(path);
        program.interpreters.insert(program.interpreters.begin(), level.begin(), level.end());
        Refusal refusal = check_file(ifd, line.interpreter, depth + 1, program);
        // The innermost interpreter is what runs; the scripts are read by it.
        if (program.fd != ifd) ::close(ifd);
        if (!refusal.why.empty() && refusal.error == 0)
            refusal.why += " (the interpreter of " + name + ")";
        else if (refusal.why == interpreter)
            refusal.why = name + ": its interpreter " + interpreter;
        return refusal;
    }
    Elf64_Ehdr elf{};
    if (n < static_cast<ssize_t>(sizeof elf) || std::memcmp(head, ELFMAG, SELFMAG) != 0)
        return {name + " is neither an ELF program nor a script", CANNOT_TRAP, 0, true};
    std::memcpy(&elf, head, sizeof elf);
    if (elf.e_ident[EI_CLASS] != ELFCLASS64 || elf.e_machine != EM_X86_64)
        return {name + " is not an x86-64 program"};
    if (elf.e_phentsize != sizeof(Elf64_Phdr) || elf.e_phnum == 0 || elf.e_phnum > 4096)
        return {name + ": unreadable program headers"};
    for (unsigned k = 0; k < elf.e_phnum; ++k) {
        Elf64_Phdr ph{};
        const auto at = static_cast<off_t>(elf.e_phoff + k * sizeof ph);
        if (::pread(fd, &ph, sizeof ph, at) != static_cast<ssize_t>(sizeof ph))
            return {name + ": unreadable program headers"};
        if (ph.p_type != PT_INTERP) continue;
        std::string loader(std::min<std::size_t>(ph.p_filesz, PATH_MAX), '\0');
        if (ph.p_filesz == 0 || ph.p_filesz > PATH_MAX ||
            ::pread(fd, loader.data(), loader.size(), static_cast<off_t>(ph.p_offset)) !=
                static_cast<ssize_t>(loader.size()))
            return {name + ": unreadable program headers"};
        loader.resize(std::strlen(loader.c_str()));
        struct stat named {};
        if (::stat(loader.c_str(), &named) != 0 || !is_system_loader(named))
            return {name + " names " + shown(loader) + " as its loader, not the system's"};
        if (depth > 0) {
            ::close(program.fd);
            program.fd = fd;
        }
        return {};
    }
    return {name + " is statically linked (no dynamic loader)"};
}

// Why PROGRAM, started from here, would run without the trap; empty when
// it would not. The dynamic loader named as the program ("ld.so PROGRAM
// ARGS") runs PROGRAM: PROGRAM is then what is checked and run, with its
// arguments; the loader's own options are not followed.
Refusal why_untrappable(Program& program, char**& argv) {
    if (geteuid() != getuid() || getegid() != getgid())
        return {"sccio-porttrap runs with an effective user or group other than its real one"};
    struct stat st {};
    if (::fstat(program.fd, &st) == 0 && S_ISREG(st.st_mode) && is_system_loader(st)) {
        if (argv[1] == nullptr || argv[1][0] == '-')
            return {shown(program.path) +
                    " is the dynamic loader, given no program, or options the trap does not "
                    "follow"};
        const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return {shown(argv[1]), errno == ENOENT ? 127 : 126, errno};
        ::close(program.fd);
        program.fd = fd;
        program.path = argv[1];
        program.through_loader = true;
        ++argv;
    }
    return check_file(program.fd, program.path, 0, program);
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
    // A grant of ports is kept across exec: one the trap was started with
    // is given up, so that no process of the tree reaches a port by it.
    syscall(SYS_ioperm, 0L, 65536L, 0L);
    syscall(SYS_iopl, 0L);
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
// rt_sigaction for SIGSEGV, and every exec, goes to sccio-porttrap first,
// through the descriptor put in *listener. 0, or an errno.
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
    for (const int call : {SCMP_SYS(execve), SCMP_SYS(execveat)})
        if (rc == 0) rc = seccomp_rule_add(filter, SCMP_ACT_NOTIFY, call, 0);
    if (rc == 0) rc = seccomp_load(filter);
    if (rc == 0 && (*listener = seccomp_notify_fd(filter)) < 0) rc = *listener;
    seccomp_release(filter);
    return -rc;
}

// A descriptor passed to the other end of a socket pair, or taken from it:
// one byte, with the descriptor beside it.
struct DescriptorMessage {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    DescriptorMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

bool send_descriptor(int socket, int fd) {
    DescriptorMessage m;
    cmsghdr* header = CMSG_FIRSTHDR(&m.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(socket, &m.message, MSG_NOSIGNAL) == 1;
}

int receive_descriptor(int socket) {
    DescriptorMessage m;
    if (recvmsg(socket, &m.message, MSG_CMSG_CLOEXEC) != 1) return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&m.message);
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

// A string of another process's, up to its NUL; nothing when unreadable.
std::optional<std::string> read_string(pid_t pid, std::uint64_t address) {
    std::string text;
    constexpr std::uint64_t PAGE = 4096;
    while (text.size() < 2 * PATH_MAX * 16) {
        char chunk[PAGE];
        const std::size_t size = PAGE - address % PAGE;  // never across a page
        if (!read_from(pid, address, chunk, size)) return std::nullopt;
        const auto* end = static_cast<const char*>(std::memchr(chunk, '\0', size));
        text.append(chunk, end != nullptr ? static_cast<std::size_t>(end - chunk) : size);
        if (end != nullptr) return text;
        address += size;
    }
    return std::nullopt;
}

// The programs of the tree that ran without the trap, as sccio-porttrap saw
// them started: their names, and a descriptor to learn how they ended.
struct Untrapped {
    pid_t pid;
    std::string name;
    int pidfd;  // -1 when none could be had
};
std::mutex g_untrapped_mutex;
std::vector<Untrapped> g_untrapped;
std::string g_preload;  // the library, as LD_PRELOAD names it

// Whether the environment a process passes to exec carries the trap: the
// library in LD_PRELOAD, and the trap's memory at an open descriptor that
// the exec keeps.
bool environment_carries_trap(pid_t pid, std::uint64_t environment) {
    bool preloaded = false, seen_preload = false;
    long fd = -1;
    for (int k = 0; k < 65536; ++k, environment += sizeof(std::uint64_t)) {
        std::uint64_t at = 0;
        if (!read_from(pid, environment, &at, sizeof at)) return false;
        if (at == 0) break;
        const std::optional<std::string> entry = read_string(pid, at);
        if (!entry) return false;
        constexpr std::string_view PRELOAD = "LD_PRELOAD=";
        const std::string variable = std::string(sccio::porttrap::SHARED_FD_VARIABLE) + "=";
        if (!seen_preload && entry->starts_with(PRELOAD)) {
            seen_preload = true;
            std::string list = entry->substr(PRELOAD.size());
            std::replace(list.begin(), list.end(), ' ', ':');
            preloaded = (":" + list + ":").find(":" + g_preload + ":") != std::string::npos;
        } else if (fd < 0 && entry->starts_with(variable)) {
            char* end = nullptr;
            fd = std::strtol(entry->c_str() + variable.size(), &end, 10);
            if (end == entry->c_str() + variable.size() || *end != '\0') fd = -2;
        }
    }
    if (!preloaded || fd < 0) return false;
    const std::string base = "/proc/" + std::to_string(pid) + "/fd";
    char target[64] = {};
    if (readlink((base + "/" + std::to_string(fd)).c_str(), target, sizeof target - 1) < 0 ||
        !std::string_view(target).starts_with("/memfd:sccio-porttrap"))
        return false;
    FILE* info = std::fopen(
        ("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd)).c_str(), "re");
    if (info == nullptr) return false;
    unsigned long flags = 0;
    char line[128];
    while (std::fgets(line, sizeof line, info) != nullptr)
        if (std::sscanf(line, "flags: %lo", &flags) == 1) break;
    std::fclose(info);
    return (flags & O_CLOEXEC) == 0;
}

// A process of the tree about to execute a program: whether that program
// will run without the trap (a static or foreign program, or an
// environment without the trap), noted when it will. A program that the
// exec cannot start is not noted.
void note_exec(const seccomp_notif& request) {
    if (request.data.arch != SCMP_ARCH_X86_64) return;
    const pid_t pid = static_cast<pid_t>(request.pid);
    const bool at = request.data.nr == SCMP_SYS(execveat);
    const auto folder_fd = static_cast<int>(request.data.args[0]);
    const std::optional<std::string> path = read_string(pid, request.data.args[at ? 1 : 0]);
    if (!path) return;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string opened;
    if (at && path->empty() && (request.data.args[4] & AT_EMPTY_PATH) != 0)
        opened = proc + "/fd/" + std::to_string(folder_fd);
    else if (path->starts_with("/"))
        opened = *path;
    else
        opened = (at && folder_fd != AT_FDCWD ? proc + "/fd/" + std::to_string(folder_fd)
                                              : proc + "/cwd") +
                 "/" + *path;
    const int fd = ::open(opened.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    Program program;
    program.path = *path;
    program.fd = fd;
    program.folder = ::open((proc + "/cwd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    program.privileges_refused = false;
    const Refusal refused = check_file(fd, *path, 0, program);
    ::close(program.fd);
    if (program.folder >= 0) ::close(program.folder);
    if (refused.error != 0 || refused.foreign) return;  // the exec fails
    if (refused.why.empty() && environment_carries_trap(pid, request.data.args[at ? 3 : 2])) return;
    const std::lock_guard lock(g_untrapped_mutex);
    // A descriptor for each of the first few, not for thousands.
    constexpr std::size_t WATCHED = 64;
    const int pidfd =
        g_untrapped.size() < WATCHED ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (pidfd >= 0) fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    g_untrapped.push_back({pid, *path, pidfd});
}

// Answers the tree's rt_sigaction calls for SIGSEGV, while there are any,
// and sees its programs started.
void supervise(int listener) {
    // The signals passed on to the program are handled by the main thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    seccomp_notif* request = nullptr;
    seccomp_notif_resp* response = nullptr;
    if (seccomp_notify_alloc(&request, &response) != 0) {
        ::close(listener);  // the calls are then answered ENOSYS, rather than waiting
        return;
    }
    for (;;) {
        std::memset(request, 0, sizeof *request);
        errno = 0;
        if (seccomp_notify_receive(listener, request) != 0) {
            if (errno == EINTR || errno == ENOENT) continue;  // its process has gone
            break;
        }
        std::memset(response, 0, sizeof *response);
        response->id = request->id;
        response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        if (request->data.nr == SCMP_SYS(rt_sigaction))
            answer_sigaction(listener, *request, *response);
        else
            note_exec(*request);
        seccomp_notify_respond(listener, response);
    }
    ::close(listener);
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
    std::vector<std::pair<pid_t, int>> ended;  // the processes waited for, with their status
    int shared_fd = -1;                        // the memory the trap in each process shares
    Shared* shared = nullptr;
    int report_fd = -1;
};

// The run's start: the program found and checked, the board read, the
// shared memory and the report set up. A status when the program cannot
// be run under the trap.
std::optional<int> start_trap(Arguments& arguments, Trap& trap) {
    // The trap's descriptors lie at HIGH_FD and above, out of the program's way.
    if (rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < sccio::porttrap::HIGH_FD + 8) {
        error_line("the limit on open files (" + std::to_string(files.rlim_cur) +
                       ") is too low: the trap keeps its descriptors at " +
                       std::to_string(sccio::porttrap::HIGH_FD) +
                       " and above; raise it (ulimit -n 1024)",
                   0, TRAP);
        return 2;
    }
    const char* name = arguments.program[0];
    trap.program = find_program(name);
    Program& program = trap.program;
    if (program.fd < 0) {
        error_line(shown(name), program.error, TRAP);
        return program.error == ENOENT ? 127 : 126;
    }
    if (const Refusal refused = why_untrappable(program, arguments.program); !refused.why.empty()) {
        if (refused.error != 0)
            error_line(refused.why, refused.error, TRAP);
        else
            error_line(refused.why + ", so the trap cannot be put into it; not starting it", 0,
                       TRAP);
        return refused.status;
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
    // A FIFO is opened without waiting for a reader: with none, the run
    // does not start.
    const char* report = arguments.report;
    trap.report_fd = moved_high(
        report != nullptr
            ? ::open(report, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NONBLOCK | O_NOCTTY, 0644)
            : ::dup(STDERR_FILENO));
    if (trap.report_fd < 0) {
        const int error = errno;
        error_line(report != nullptr ? "--report " + shown(report) +
                                           (error == ENXIO ? ": a FIFO that nothing reads" : "")
                                     : std::string("stderr"),
                   error == ENXIO ? 0 : error, TRAP);
        return 2;
    }
    if (report != nullptr)
        fcntl(trap.report_fd, F_SETFL, fcntl(trap.report_fd, F_GETFL) & ~O_NONBLOCK);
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
        // A script's interpreter, checked and opened by the trap, is
        // executed by it with the arguments the kernel would give it.
        std::vector<char*> argv;
        for (const std::string& argument : program.interpreters)
            argv.push_back(const_cast<char*>(argument.c_str()));
        for (char** a = arguments.program + (program.interpreters.empty() ? 0 : 1); *a; ++a)
            argv.push_back(*a);
        argv.push_back(nullptr);
        fexecve(program.fd, argv.data(), environ);
        error_line(shown(program.path), errno, TRAP);
        _exit(errno == ENOENT ? 127 : 126);
    }
    g_child = child;
    close(channel[1]);
    close(trap.shared_fd);
    close(program.fd);
    g_preload = preload_path();
    if (const int listener = receive_descriptor(channel[0]); listener >= 0)
        std::thread(supervise, listener).detach();
    close(channel[0]);
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            error_line("waitpid", errno, TRAP);
            return 2;
        }
    }
    trap.ended.emplace_back(child, status);
    // Then whatever it left running, until a signal says to stop waiting.
    g_child = -1;
    while (g_stop_waiting == 0) {
        int ended = 0;
        if (const pid_t pid = waitpid(-1, &ended, 0); pid > 0)
            trap.ended.emplace_back(pid, ended);
        else if (errno != EINTR)
            break;
    }
    return std::nullopt;
}

// How a process that is not the trap's child ended, as the kernel keeps it
// for a descriptor of it (Linux 6.15 and later): its wait status.
std::optional<int> exit_status_of(int pidfd) {
    struct Info {
        std::uint64_t mask, cgroupid;
        std::uint32_t ids[11];
        std::int32_t exit_code;
    } info{};
    constexpr std::uint64_t EXIT = 1u << 3;
    info.mask = EXIT;
    if (pidfd < 0 || ioctl(pidfd, _IOWR(0xFF, 11, Info), &info) != 0 || (info.mask & EXIT) == 0)
        return std::nullopt;
    return info.exit_code;
}

// What the summary says of the programs that ran without the trap: how
// many, which, and each that SIGSEGV ended, as a refused in or out would.
std::string untrapped_lines(const Trap& trap) {
    const std::lock_guard lock(g_untrapped_mutex);
    if (g_untrapped.empty()) return {};
    std::string names;
    for (std::size_t k = 0; k < g_untrapped.size() && k < 3; ++k)
        sccio::append_joined(names, ", ", shown(g_untrapped[k].name));
    if (g_untrapped.size() > 3) names += ", ...";
    std::string lines = "port-trap: " + std::to_string(g_untrapped.size()) +
                        (g_untrapped.size() == 1 ? " program" : " programs") +
                        " of the tree ran without the trap: " + names + "\n";
    for (const Untrapped& u : g_untrapped) {
        std::optional<int> status;
        for (const auto& [pid, ended] : trap.ended)
            if (pid == u.pid) status = ended;
        if (!status) status = exit_status_of(u.pidfd);
        if (status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV)
            lines += "port-trap: " + shown(u.name) +
                     ", run without the trap, was ended by SIGSEGV, as a refused in or out "
                     "ends a program: what it did at the ports was not seen\n";
    }
    return lines;
}

// The summary of the whole tree's port accesses, then the program's end
// passed on: its status, or its signal.
int deliver(const Arguments& arguments, const Trap& trap, int status) {
    const Shared& shared = *trap.shared;
    std::string summary;
    if (shared.loaded == 0 && WIFEXITED(status) && WEXITSTATUS(status) != 127 &&
        WEXITSTATUS(status) != 126)
        summary +=
            "port-trap: the trap was not loaded into the program (static, setuid or "
            "file-capability binary?)\n";
    summary += untrapped_lines(trap);
    summary += "port-trap: in " + std::to_string(shared.ins) + ", out " +
               std::to_string(shared.outs) + ", denied " + std::to_string(shared.denied) +
               ", wide " + std::to_string(shared.wide) + ", granted " + granted_list(shared) + "\n";
    // A summary that cannot be delivered makes the run's status the trap's.
    const bool written = sccio::write_all(trap.report_fd, summary);
    const int error = errno;
    if ((::close(trap.report_fd) != 0 || !written) && arguments.report != nullptr) {
        error_line("--report " + shown(arguments.report) + ": the summary was not written",
                   written ? errno : error, TRAP);
        return 2;
    }
    if (!written) return 2;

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
    std::optional<Arguments> arguments = parse_arguments(argc, argv);
    if (!arguments) return usage();
    Trap trap;
    if (const std::optional<int> refused = start_trap(*arguments, trap)) return *refused;
    int status = 0;
    if (const std::optional<int> failed = run_program(*arguments, trap, status)) return *failed;
    return deliver(*arguments, trap, status);
}
