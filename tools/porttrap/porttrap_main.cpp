// SPDX-License-Identifier: MIT
// sccio-porttrap [--refuse[=ERROR]] [--report FILE] -- PROGRAM [ARGS...]
//
// Runs PROGRAM, unmodified, with its port access emulated against the board
// model (SCCIO_SIM describes the board): its ioperm/iopl requests are
// answered as the kernel would (or refused with ERROR, EPERM by default),
// and each in/out it executes is checked
// against the grant, answered and stepped over. At exit one summary line
// goes to FILE or stderr, and PROGRAM's exit status is passed on.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "board_model.h"
#include "hex.h"
#include "trap_shared.h"

namespace {

using sccio::porttrap::Shared;

// The signals that would end the trap: passed on to the program instead,
// which ends by them as it will; the trap then writes its summary.
constexpr int PASSED_ON[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
volatile sig_atomic_t g_child = 0;

extern "C" void pass_on(int signal_number) {
    if (g_child > 0) ::kill(g_child, signal_number);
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
    return ((static_cast<unsigned>(shared.granted[port / 8]) >> (port % 8)) & 1u) != 0;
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

// The trap cannot be put into a program that the dynamic loader starts in
// secure-execution mode: it then ignores LD_PRELOAD. Rather than run such a
// program untrapped (on a kernel that grants the ports, the real ones), the
// trap refuses to start it, with a status of its own.
constexpr int CANNOT_TRAP = 5;

// PROGRAM as execvp finds it; empty when it is not found.
std::string resolved(const char* program) {
    if (std::strchr(program, '/') != nullptr) return program;
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

// Why PROGRAM, started from here, would run without the trap; empty when
// it would not.
std::string why_untrappable(const char* program) {
    if (geteuid() != getuid() || getegid() != getgid())
        return "sccio-porttrap runs with an effective user or group other than its real one";
    const std::string path = resolved(program);
    if (path.empty()) return {};  // execvp says so
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if ((st.st_mode & S_ISUID) != 0) return path + " is setuid";
    if ((st.st_mode & S_ISGID) != 0 && (st.st_mode & S_IXGRP) != 0) return path + " is setgid";
    if (::getxattr(path.c_str(), "security.capability", nullptr, 0) > 0)
        return path + " carries a file capability";
    return {};
}

int main(int argc, char** argv) {
    int refuse = 0;
    const char* report = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--refuse") == 0) {
            refuse = EPERM;
        } else if (std::strncmp(argv[i], "--refuse=", 9) == 0) {
            refuse = refusal_error(argv[i] + 9);
            if (refuse == 0) return usage();
        } else if (std::strcmp(argv[i], "--report") == 0 && i + 1 < argc) {
            report = argv[++i];
        } else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();

    if (const std::string why = why_untrappable(argv[i]); !why.empty()) {
        std::fprintf(stderr,
                     "sccio-porttrap: %s: the dynamic loader would start it without the trap; "
                     "not starting it\n",
                     why.c_str());
        return CANNOT_TRAP;
    }

    // The board is read again, the same way, by the trap inside the program.
    if (const auto described = sccio::model::board_from_environment(); !described.error.empty()) {
        std::fprintf(stderr, "sccio-porttrap: SCCIO_SIM: %s\n", described.error.c_str());
        return 2;
    }

    const int fd = memfd_create("sccio-porttrap", 0);
    if (fd < 0 || ftruncate(fd, sizeof(Shared)) != 0) {
        std::perror("sccio-porttrap: shared memory");
        return 2;
    }
    auto* shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (shared == MAP_FAILED) {
        std::perror("sccio-porttrap: shared memory");
        return 2;
    }
    shared->refuse = static_cast<std::uint32_t>(refuse);
    // The trap's lines go to FILE or stderr, written by the trap inside the
    // program as things happen and by us at the end.
    int report_fd = report != nullptr ? ::open(report, O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                      : ::dup(STDERR_FILENO);
    if (report_fd < 0) {
        std::fprintf(stderr, "sccio-porttrap: %s: %s\n", report != nullptr ? report : "stderr",
                     std::strerror(errno));
        return 2;
    }
    shared->report_fd = report_fd;

    // The program gets the terminal's signals, and those sent to the trap;
    // the trap waits for it. A signal ignored from the start stays ignored
    // for both.
    bool passing_on[std::size(PASSED_ON)] = {};
    for (std::size_t s = 0; s < std::size(PASSED_ON); ++s) {
        struct sigaction current {};
        sigaction(PASSED_ON[s], nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = pass_on;
        sigemptyset(&action.sa_mask);
        sigaction(PASSED_ON[s], &action, nullptr);
        passing_on[s] = true;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("sccio-porttrap: fork");
        return 2;
    }
    if (child == 0) {
        for (std::size_t s = 0; s < std::size(PASSED_ON); ++s)
            if (passing_on[s]) signal(PASSED_ON[s], SIG_DFL);
        setenv(sccio::porttrap::SHARED_FD_VARIABLE, std::to_string(fd).c_str(), 1);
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
        execvp(argv[i], argv + i);
        std::fprintf(stderr, "sccio-porttrap: %s: %s\n", argv[i], std::strerror(errno));
        _exit(127);
    }
    g_child = child;
    close(fd);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("sccio-porttrap: waitpid");
            return 2;
        }
    }

    if (shared->loaded == 0 && WIFEXITED(status) && WEXITSTATUS(status) != 127)
        dprintf(report_fd,
                "port-trap: the trap was not loaded into the program (static, setuid or "
                "file-capability binary?)\n");
    dprintf(report_fd, "port-trap: in %llu, out %llu, denied %llu, wide %llu, granted %s\n",
            static_cast<unsigned long long>(shared->ins),
            static_cast<unsigned long long>(shared->outs),
            static_cast<unsigned long long>(shared->denied),
            static_cast<unsigned long long>(shared->wide), granted_list(*shared).c_str());
    ::close(report_fd);

    if (WIFSIGNALED(status)) {
        // Ended by a signal: end the same way, without a core of our own.
        const int signal_number = WTERMSIG(status);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        return 128 + signal_number;
    }
    return WEXITSTATUS(status);
}
