// Port access on the real board: x86 in/out instructions on the I/O port
// space, after the kernel has granted exactly the board's ports.
#include <linux/capability.h>
#include <sys/io.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board_ports.h"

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

void write_stderr(const char* text) noexcept {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

void report_failure(const char* what, int error, const char* remedy) noexcept {
    char line[512];
    line[0] = '\0';
    std::strncat(line, "sccio-test: ", sizeof line - 1);
    std::strncat(line, what, sizeof line - std::strlen(line) - 1);
    std::strncat(line, ": ", sizeof line - std::strlen(line) - 1);
    std::strncat(line, std::strerror(error), sizeof line - std::strlen(line) - 1);
    std::strncat(line, remedy, sizeof line - std::strlen(line) - 1);
    std::strncat(line, "\n", sizeof line - std::strlen(line) - 1);
    write_stderr(line);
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

}  // namespace

int board_open() noexcept {
    // Exactly the board's ports: the binary input, the binary output and
    // the eight SCC control ports. Nothing wider, and never iopl.
    if (ioperm(BINARY_INPUT_PORT, 1, 1) != 0 || ioperm(BINARY_OUTPUT_PORT, 1, 1) != 0 ||
        ioperm(SCC_BASE_PORT, 8, 1) != 0) {
        report_failure("no access to the board's I/O ports 0x30A, 0x30C and 0x310-0x317", errno,
                       "; run it as root, or give it the CAP_SYS_RAWIO capability "
                       "(setcap cap_sys_rawio+ep sccio-test)");
        return 1;
    }
    if (int error = drop_privileges(); error != 0) {
        report_failure("cannot give up its privileges after the port grant", error,
                       "; not running the checks with privileges it does not need");
        return 1;
    }
    return 0;
}

void board_console_ready() noexcept {}

}  // namespace sccio
