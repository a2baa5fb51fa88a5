// SPDX-License-Identifier: MIT
// Port access on the real board: x86 in/out instructions on the I/O port
// space, after the kernel has granted exactly the board's ports. Every
// program that drives the board opens it here.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/io.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board_ports.h"
#include "linked_board.h"
#include "write_all.h"

namespace sccio {

// Exactly one 8-bit out/in each. The asm is volatile and clobbers memory, so
// the compiler can neither drop, merge, repeat nor move an access.
void port_write(PortAddress port, Byte value) noexcept {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

Byte port_read(PortAddress port) noexcept {
    Byte value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

namespace {

constexpr const char* PORTS = "the board's I/O ports 0x30A, 0x30C and 0x310-0x317";

bool capability_effective(int capability) noexcept {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const auto word = static_cast<unsigned>(capability) / 32;
    const auto bit = 1u << (static_cast<unsigned>(capability) % 32);
    return (data[word].effective & bit) != 0;
}

// The kernel's lockdown level, the bracketed word of the securityfs file
// ("none [integrity] confidentiality"); empty where it cannot be read.
void lockdown_level(char* level, std::size_t size) noexcept {
    level[0] = '\0';
    const int fd = ::open("/sys/kernel/security/lockdown", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return;
    text[n] = '\0';
    const char* open = std::strchr(text, '[');
    const char* close = open != nullptr ? std::strchr(open, ']') : nullptr;
    if (close == nullptr) return;
    std::snprintf(level, size, "%.*s", static_cast<int>(close - open - 1), open + 1);
}

// One line that says why the kernel refused, from what is true: the
// error, whether the program held the privilege when it asked, and the
// kernel's lockdown.
void report_refusal(int error, bool privileged) noexcept {
    const char* name = program_invocation_short_name;
    char line[640];
    char level[32];
    if (error == EPERM && !privileged) {
        std::snprintf(line, sizeof line,
                      "%s: no access to %s: %s; run it as root, or give it the CAP_SYS_RAWIO "
                      "capability (setcap cap_sys_rawio+ep %s), see %s(1)\n",
                      name, PORTS, std::strerror(error), name, name);
    } else if (error == EPERM) {
        lockdown_level(level, sizeof level);
        if (level[0] != '\0' && std::strcmp(level, "none") != 0) {
            std::snprintf(line, sizeof line,
                          "%s: no access to %s: %s, although it runs privileged: the kernel is "
                          "locked down (lockdown=%s), which refuses port access even to root; "
                          "boot without lockdown (usually: with Secure Boot off)\n",
                          name, PORTS, std::strerror(error), level);
        } else {
            std::snprintf(line, sizeof line,
                          "%s: no access to %s: %s, although it runs privileged: a security "
                          "policy refused it (kernel lockdown, or a container's seccomp "
                          "profile); see dmesg\n",
                          name, PORTS, std::strerror(error));
        }
    } else if (error == ENOSYS) {
        std::snprintf(line, sizeof line,
                      "%s: no access to %s: %s: this kernel has no ioperm (built without "
                      "CONFIG_X86_IOPL_IOPERM); no privilege helps\n",
                      name, PORTS, std::strerror(error));
    } else {
        std::snprintf(line, sizeof line, "%s: no access to %s: %s\n", name, PORTS,
                      std::strerror(error));
    }
    write_all(STDERR_FILENO, line);
}

// Once the ports are granted the program needs no privilege at all: the
// grant stays with the process. Everything it was given (a setuid owner, a
// file capability, an ambient capability) is given up before the board is
// touched.
int drop_privileges() noexcept {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (getegid() != gid && setresgid(gid, gid, gid) != 0) return errno;
    if (geteuid() != uid && setresuid(uid, uid, uid) != 0) return errno;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return errno;
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capset, &header, data) != 0) return errno;
    return 0;
}

// Defined by the port trap's library: nonzero when the trap is in place.
extern "C" [[gnu::weak]] int sccio_port_trap_in_place();

// Started under the port trap (it says so in the environment) but without
// the trap in place: the dynamic loader left it out (a setuid, capability
// or static binary, or a wrapper that took LD_PRELOAD away), or the library
// lost what it shares with the trap (a closed descriptor). The ports must
// not be asked for then: on a kernel that grants them they would be the
// real ones. The variable can only make the program refuse, so it is read
// even while privileged.
bool untrapped_under_the_trap() noexcept {
    return std::getenv("SCCIO_PORTTRAP_FD") != nullptr &&
           (sccio_port_trap_in_place == nullptr || sccio_port_trap_in_place() == 0);
}

}  // namespace

BoardAccess board_open() noexcept {
    if (untrapped_under_the_trap()) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s: started by the port trap, but the trap is not in place; not asking "
                      "for any port\n",
                      program_invocation_short_name);
        write_all(STDERR_FILENO, line);
        if (drop_privileges() != 0) _exit(3);
        errno = EPERM;
        return BoardAccess::Refused;
    }
    const bool privileged = geteuid() == 0 || capability_effective(CAP_SYS_RAWIO);
    // Exactly the board's ports: the binary input, the binary output and
    // the eight SCC control ports. Nothing wider, and never iopl.
    if (ioperm(BINARY_INPUT_PORT, 1, 1) != 0 || ioperm(BINARY_OUTPUT_PORT, 1, 1) != 0 ||
        ioperm(SCC_BASE_PORT, 8, 1) != 0) {
        const int refusal = errno;
        report_refusal(refusal, privileged);
        // Whatever it goes on to do (a record of the refusal), it does
        // unprivileged; if even that fails, it does nothing more.
        if (drop_privileges() != 0) _exit(3);
        errno = refusal;
        return BoardAccess::Refused;
    }
    if (const int error = drop_privileges(); error != 0) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s: cannot give up its privileges after the port grant: %s; not running "
                      "the checks with privileges it does not need\n",
                      program_invocation_short_name, std::strerror(error));
        write_all(STDERR_FILENO, line);
        return BoardAccess::Refused;
    }
    return BoardAccess::Granted;
}

bool board_give_up_privileges() noexcept {
    return drop_privileges() == 0;
}

bool board_is_simulated() noexcept {
    return false;
}

std::string_view board_description_text() noexcept {
    return {};
}

void board_console_ready() noexcept {}

}  // namespace sccio
