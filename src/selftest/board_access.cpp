// SPDX-License-Identifier: MIT
// The self-test's line for a board it cannot reach.
#include "selftest/board_access.h"

#include <cstdio>
#include <cstring>

#include "common/error_line.h"

namespace sccio {

// Picks one sentence by the kind of refusal, formats it into a fixed buffer and passes it to
// error_line. Without a refusal, only a description that does not parse yields a line; otherwise
// the function returns silently, so a granted board prints nothing. snprintf cuts a text that is
// longer than the buffer instead of writing past it.
void say_board_access(const BoardOpening& opened) noexcept {
    const char* name = program_invocation_short_name;
    // strerror may reuse its buffer on the next call, so the pointer is used up here before
    // anything else can ask for another message.
    const char* error = std::strerror(opened.error);
    constexpr const char* PORTS = "the board's I/O ports 0x30A, 0x30C and 0x310-0x317";
    char line[640];
    // A case that breaks has filled line first. A new Refusal value without a case of its own
    // would reach error_line with line unset.
    switch (opened.refusal) {
    case Refusal::None:
        if (opened.access == BoardAccess::Malformed)
            std::snprintf(line, sizeof line, "SCCIO_SIM: %s", opened.malformed);
        else
            return;
        break;
    case Refusal::NotPrivileged:
        std::snprintf(line, sizeof line,
                      "no access to %s: %s; run it as root, or give it the CAP_SYS_RAWIO "
                      "capability (setcap cap_sys_rawio+ep %s), see %s(1)",
                      PORTS, error, name, name);
        break;
    case Refusal::LockedDown:
        // The lockdown mode goes through %s, so whoever reports LockedDown must also set
        // opened.lockdown to a valid string.
        std::snprintf(line, sizeof line,
                      "no access to %s: %s, although it runs privileged: the kernel is locked "
                      "down (lockdown=%s), which refuses port access even to root; boot without "
                      "lockdown (usually: with Secure Boot off)",
                      PORTS, error, opened.lockdown);
        break;
    case Refusal::Policy:
        std::snprintf(line, sizeof line,
                      "no access to %s: %s, although it runs privileged: a security policy "
                      "refused it (kernel lockdown, or a container's seccomp profile); see dmesg",
                      PORTS, error);
        break;
    case Refusal::NoIoperm:
        std::snprintf(line, sizeof line,
                      "no access to %s: %s: this kernel has no ioperm (built without "
                      "CONFIG_X86_IOPL_IOPERM); no privilege helps",
                      PORTS, error);
        break;
    case Refusal::Other:
        std::snprintf(line, sizeof line, "no access to %s: %s", PORTS, error);
        break;
    case Refusal::Untrapped:
        std::snprintf(line, sizeof line,
                      "started by the port trap, but the trap is not in place; not asking for "
                      "any port");
        break;
    case Refusal::PrivilegesKept:
        std::snprintf(line, sizeof line,
                      "cannot give up its privileges after the port grant: %s; not running the "
                      "checks with privileges it does not need",
                      error);
        break;
    }
    error_line(line);
}

}  // namespace sccio
