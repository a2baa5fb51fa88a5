// SPDX-License-Identifier: MIT
// Port access on the real board: x86 in/out instructions on the I/O port
// space, after the kernel has granted exactly the board's ports. Every
// program that drives the board opens it here; what went wrong is told to
// it as data, for it to say.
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

#include "board/board_ports.h"
#include "board/linked_board.h"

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

// Why the kernel refused, from what is true: the error, whether the
// program held the privilege when it asked, and the kernel's lockdown.
void find_cause(BoardOpening& opened, bool privileged) noexcept {
    if (opened.error == EPERM && !privileged) {
        opened.refusal = Refusal::NotPrivileged;
    } else if (opened.error == EPERM) {
        lockdown_level(opened.lockdown, sizeof opened.lockdown);
        const bool locked = opened.lockdown[0] != '\0' && std::strcmp(opened.lockdown, "none") != 0;
        opened.refusal = locked ? Refusal::LockedDown : Refusal::Policy;
    } else if (opened.error == ENOSYS) {
        opened.refusal = Refusal::NoIoperm;
    } else {
        opened.refusal = Refusal::Other;
    }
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

BoardOpening board_open() noexcept {
    BoardOpening opened;
    if (untrapped_under_the_trap()) {
        opened.access = BoardAccess::Refused;
        opened.refusal = Refusal::Untrapped;
        opened.error = EPERM;
        opened.still_privileged = drop_privileges() != 0;
        return opened;
    }
    const bool privileged = geteuid() == 0 || capability_effective(CAP_SYS_RAWIO);
    // Exactly the board's ports: the binary input, the binary output and
    // the eight SCC control ports. Nothing wider, and never iopl.
    if (ioperm(BINARY_INPUT_PORT, 1, 1) != 0 || ioperm(BINARY_OUTPUT_PORT, 1, 1) != 0 ||
        ioperm(SCC_BASE_PORT, 8, 1) != 0) {
        opened.access = BoardAccess::Refused;
        opened.error = errno;
        find_cause(opened, privileged);
        // Whatever it goes on to do (a record of the refusal), it does
        // unprivileged; if even that fails, it does nothing more.
        opened.still_privileged = drop_privileges() != 0;
        return opened;
    }
    if (const int error = drop_privileges(); error != 0) {
        // The checks are not run with privileges they do not need.
        opened.access = BoardAccess::Refused;
        opened.refusal = Refusal::PrivilegesKept;
        opened.error = error;
    }
    return opened;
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
