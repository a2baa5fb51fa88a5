// SPDX-License-Identifier: MIT
// The shipped sccio-test, unmodified, under the port trap: every in/out it
// makes is trapped, checked against its grant and answered by the board
// model. A whole run takes tens of seconds here, so the full runs are few.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "report_texts.h"
#include "terminal.h"

namespace sccio::testing {
namespace {

const std::string TRAP = SCCIO_TEST_PORTTRAP_BINARY;
const std::string PRODUCT = SCCIO_TEST_PRODUCT_BINARY;
const std::string PROBE = SCCIO_TEST_PROBE_BINARY;
const std::string STATIC_PROBE = SCCIO_TEST_STATIC_PROBE_BINARY;
const std::string FOREIGN_LOADER_PROBE = SCCIO_TEST_FOREIGN_LOADER_PROBE_BINARY;
const std::string SUMMARY_HEALTHY =
    "port-trap: in 1636344, out 4777960, denied 0, wide 0, granted 0x30A 0x30C 0x310-0x317\n";

Launch trapped(const std::string& sim, const std::string& options = "") {
    Launch launch;
    launch.program = TRAP;
    launch.sim = sim;
    launch.arguments = options + " --report report.txt -- " + shell_quote(PRODUCT);
    return launch;
}

TEST(PortTrap, HealthyBoardWholeRun) {
    Terminal t(trapped(""));
    ASSERT_EQ(t.wait_status(300), 0);
    EXPECT_EQ(t.screen(), complete_screen({}));
    EXPECT_EQ(t.file("report.txt"), SUMMARY_HEALTHY);
    expect_terminal_as_found(t);
}

TEST(PortTrap, AbsentBoardWholeRun) {
    Terminal t(trapped("absent"));
    ASSERT_EQ(t.wait_status(300), 0);
    EXPECT_EQ(t.screen(), complete_screen(all_entries()));
    EXPECT_EQ(t.file("report.txt"), SUMMARY_HEALTHY);
}

TEST(PortTrap, RefusedPortsNoAccessClearLineTerminalUntouched) {
    Launch launch;
    launch.program = "/bin/sh";
    launch.arguments = "-c " + shell_quote("echo before; exec " + shell_quote(TRAP) +
                                           " --refuse --report report.txt -- " +
                                           shell_quote(PRODUCT) + " 2> err.txt");
    Terminal t(launch);
    ASSERT_EQ(t.wait_status(), 1);
    std::vector<std::string> expected{"before"};
    expected.resize(25);
    EXPECT_EQ(t.screen(), expected);
    expect_terminal_as_found(t);
    EXPECT_EQ(t.file("report.txt"), "port-trap: in 0, out 0, denied 0, wide 0, granted none\n");
    const std::string err = t.file("err.txt");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("0x30A, 0x30C and 0x310-0x317"), std::string::npos) << err;
    EXPECT_NE(err.find("Operation not permitted"), std::string::npos) << err;
}

// A user without root, given CAP_SYS_RAWIO as an ambient capability: the
// program must hold nothing any more by its first port access.
// The trap and the library it loads, copied into dir; the copy's path.
std::string copy_trap(const TempFolder& dir) {
    copy_program(std::filesystem::path(TRAP).parent_path() / "libsccio-porttrap.so", dir);
    return copy_program(TRAP, dir);
}

const std::string AS_USER = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
const std::string AS_USER_WITH_RAWIO =
    "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=+sys_rawio "
    "--ambient-caps=+sys_rawio -- ";

TEST(PortTrap, PrivilegesAreGoneByTheFirstPortAccess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a user with a capability";
    // The user cannot be expected to reach the build folder (a clone in a
    // 0700 home): what it runs is copied into a folder open to it.
    const TempFolder dir(true);
    const std::string trap = copy_trap(dir);
    const std::string product = copy_program(PRODUCT, dir);
    const std::string probe = copy_program(PROBE, dir);
    int status = 0;
    run_command("SCCIO_SIM=break=1 " + AS_USER_WITH_RAWIO + shell_quote(trap) + " --report " +
                    shell_quote(dir / "report") + " -- " + shell_quote(product) +
                    " </dev/null >/dev/null 2>&1",
                &status);
    EXPECT_EQ(status, 255);  // the break ends the run after the first check
    EXPECT_EQ(
        read_file(dir / "report"),
        "port-trap: in 65535, out 196605, denied 0, wide 0, granted 0x30A 0x30C 0x310-0x317\n");

    // What the user was given, the trap takes from the whole tree: the
    // probe, which keeps what it was started with, holds nothing.
    run_command(AS_USER_WITH_RAWIO + shell_quote(trap) + " --report " + shell_quote(dir / "probe") +
                    " -- " + shell_quote(probe) + " read",
                &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(dir / "probe"),
              "port-trap: in 1, out 0, denied 0, wide 0, granted 0x30A 0x310-0x317\n");
}

// A program of the tree that goes for the trap itself, as a debugger would,
// gets nothing: not its memory, not its descriptors, not an attach; and
// nothing that would override that is left to it. The bounding set is the
// trap's to drop only where it may change it (root).
TEST(PortTrap, TheTrapItselfIsOutOfReach) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a user with a capability";
    const TempFolder dir(true);
    const std::string trap = copy_trap(dir);
    const std::string probe = copy_program(PROBE, dir);
    const std::string refused =
        "ptrace EPERM\nprocess_vm_writev EPERM\nprocess_vm_readv EPERM\nmem EACCES\n"
        "pidfd_getfd EPERM\n";
    for (const auto& [as, expected] :
         {std::pair{std::string(), refused + "bounding none\npermitted none\n"},
          std::pair{AS_USER_WITH_RAWIO, refused + "bounding rawio ptrace\npermitted none\n"}}) {
        int status = -1;
        const std::string out = run_command(
            as + shell_quote(trap) + " --report /dev/null -- " + shell_quote(probe) + " parent",
            &status);
        EXPECT_EQ(status, 0) << as;
        EXPECT_EQ(out, expected) << as;
    }
}

// However the program sets its SIGSEGV handler, the trap's stays in place:
// the granted in is answered, and the refused out goes to the program's
// handler, which ends it with 42, as a kernel would have it. A handler the
// program jumps out of gets the next refused access too.
TEST(PortTrap, TheProgramsOwnSigsegvHandlerGetsWhatTheKernelWouldGiveIt) {
    {
        const TempFolder dir;
        int status = -1;
        run_command(shell_quote(TRAP) + " --report " + shell_quote(dir / "report") + " -- " +
                        shell_quote(PROBE) + " handler-jump 2>/dev/null",
                    &status);
        EXPECT_EQ(status, 42);
        const std::string report = read_file(dir / "report");
        EXPECT_EQ(report.substr(report.rfind("port-trap: in ")),
                  "port-trap: in 0, out 0, denied 2, wide 0, granted 0x30A 0x310-0x317\n")
            << report;
    }
    for (const char* how :
         {"sigaction", "signal", "sigset", "sysv_signal", "bsd_signal", "rt_sigaction"}) {
        const TempFolder dir;
        int status = -1;
        run_command(shell_quote(TRAP) + " --report " + shell_quote(dir / "report") + " -- " +
                        shell_quote(PROBE) + " handler " + how + " 2>/dev/null",
                    &status);
        EXPECT_EQ(status, 42) << how;
        const std::string report = read_file(dir / "report");
        EXPECT_NE(report.find("(out to port 0x318)"), std::string::npos) << how << report;
        EXPECT_NE(report.find("SIGSEGV given to the program's handler, as a kernel would"),
                  std::string::npos)
            << how << report;
        EXPECT_EQ(report.substr(report.rfind("port-trap: in ")),
                  "port-trap: in 1, out 0, denied 1, wide 0, granted 0x30A 0x310-0x317\n")
            << how << report;
    }
}

// What the trap cannot be put into (a setuid program, one with a file
// capability, a script whose interpreter is one, a trap that is itself
// setuid) is never started: a line, status 5, and the program has not run.
// What is checked is what would run: the file the trap executes itself.
TEST(PortTrap, RefusesToStartWhatItCannotTrap) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make capability programs";
    const TempFolder dir(true);
    const std::string trap = copy_trap(dir);
    const std::string probe = copy_program(PROBE, dir);
    const std::string q = shell_quote(probe), d = shell_quote(dir.path());
    const std::string script = "printf '#!%s\\n' " + q + " > script && chmod 755 script; ";
    const std::string on_path = "mkdir -p first/trap_probe second && cp " + q + " second/; ";
    const struct {
        const char* name;
        std::string prepare;
        std::string run;
        const char* says;
    } cases[] = {
        {"setuid", "chmod u+s " + q, shell_quote(trap) + " -- " + q, "is setuid"},
        {"setgid", "chmod g+s " + q, shell_quote(trap) + " -- " + q, "is setgid"},
        {"file capability", "setcap cap_sys_rawio+ep " + q, shell_quote(trap) + " -- " + q,
         "carries a file capability"},
        {"setuid interpreter", script + "chmod u+s " + q, shell_quote(trap) + " -- ./script",
         "is setuid (the interpreter of ./script)"},
        {"setgid interpreter", script + "chmod g+s " + q, shell_quote(trap) + " -- ./script",
         "is setgid (the interpreter of ./script)"},
        {"interpreter with a capability", script + "setcap cap_sys_rawio+ep " + q,
         shell_quote(trap) + " -- ./script", "carries a file capability (the interpreter of"},
        // A folder of the program's name earlier on PATH is not the program:
        // the trap checks, and would run, the file found after it.
        {"setuid after a folder on PATH", on_path + "chmod u+s second/trap_probe",
         "PATH=" + d + "/first:" + d + "/second " + shell_quote(trap) + " -- trap_probe",
         "second/trap_probe is setuid"},
        {"setuid trap", "chmod u+s " + shell_quote(trap), AS_USER + shell_quote(trap) + " -- " + q,
         "an effective user or group other than its real one"},
    };
    for (const auto& c : cases) {
        int status = -1;
        run_command("cd " + d + " && rm -rf ran script first second && chmod 755 " + q + " " +
                        shell_quote(trap) + " && setcap -r " + q + " 2>/dev/null; cd " + d +
                        " && " + c.prepare,
                    &status);
        ASSERT_EQ(status, 0) << c.name;
        const std::string err =
            run_command("cd " + d + " && " + c.run + " touch " + shell_quote(dir / "ran") +
                            " </dev/null 2>&1 >/dev/null",
                        &status);
        EXPECT_EQ(status, 5) << c.name << ": " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find("so the trap cannot be put into it; not starting it"), std::string::npos)
            << err;
        EXPECT_FALSE(std::filesystem::exists(dir / "ran")) << c.name << ": it ran";
    }
}

// A program without a dynamic loader (static) is refused before it runs;
// so is what the kernel would hand to an interpreter of its own.
TEST(PortTrap, RefusesAStaticProgramBeforeItRuns) {
    const TempFolder dir;
    const struct {
        const char* name;
        std::string program;
        const char* says;
    } cases[] = {
        {"static", STATIC_PROBE, "is statically linked (no dynamic loader)"},
        {"script of a static interpreter", dir / "script",
         "is statically linked (no dynamic loader) (the interpreter of"},
        {"neither ELF nor script", dir / "data", "is neither an ELF program nor a script"},
        {"a loader that is not the system's", FOREIGN_LOADER_PROBE,
         "as its loader, not the system's"},
    };
    run_command("printf '#!%s\\n' " + shell_quote(STATIC_PROBE) + " > " +
                shell_quote(dir / "script") + " && printf 'MZ' > " + shell_quote(dir / "data") +
                " && chmod 755 " + shell_quote(dir / "script") + " " + shell_quote(dir / "data"));
    for (const auto& c : cases) {
        int status = -1;
        const std::string err =
            run_command(shell_quote(TRAP) + " -- " + shell_quote(c.program) + " touch " +
                            shell_quote(dir / "ran") + " </dev/null 2>&1 >/dev/null",
                        &status);
        EXPECT_EQ(status, 5) << c.name << ": " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(err.find("port-trap: in"), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(dir / "ran")) << c.name << ": it ran";
    }
}

// With PATH unset the trap searches what the C library's execvp would (the
// system path, /bin:/usr/bin), and checks the very file it then runs: here
// a setuid program at /usr/bin/true (/bin/true), in a mount namespace of
// the test's own, and a harmless one of that name in /usr/local/bin.
TEST(PortTrap, WithoutPathChecksTheFileTheSystemPathFinds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const TempFolder dir(true);
    const std::string trap = copy_trap(dir);
    const std::string probe = copy_program(PROBE, dir);
    const std::string q = shell_quote(probe);
    int status = -1;
    const std::string err = run_command(
        "cp " + q + " " + shell_quote(dir / "setuid-true") + " && chmod u+s " +
            shell_quote(dir / "setuid-true") + " && unshare -m sh -c " +
            shell_quote("mount -t tmpfs tmpfs /usr/local/bin && cp " + q +
                        " /usr/local/bin/true && mount --bind " + shell_quote(dir / "setuid-true") +
                        " /usr/bin/true && exec env -u PATH " + shell_quote(trap) +
                        " -- true touch " + shell_quote(dir / "ran")) +
            " </dev/null 2>&1 >/dev/null",
        &status);
    EXPECT_EQ(status, 5) << err;
    EXPECT_NE(err.find("sccio-porttrap: /bin/true is setuid"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
    // And the program the system path finds runs, trapped.
    const std::string out = run_command(
        "env -u PATH " + shell_quote(TRAP) + " --report " + shell_quote(dir / "report") +
            " -- sh -c " + shell_quote("exec " + shell_quote(PROBE) + " read") + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    const std::string report = read_file(dir / "report");
    EXPECT_EQ(report.substr(report.rfind("port-trap: in ")),
              "port-trap: in 1, out 0, denied 0, wide 0, granted 0x30A 0x310-0x317\n")
        << report;
}

struct TreeCase {
    const char* name;
    std::string command;  // run under the trap, in the test's folder; $P: the probe
    int reads;            // the probe's reads the trap must have answered
};

void PrintTo(const TreeCase& c, std::ostream* os) {
    *os << c.name;
}

class TrapHoldsTheTree : public ::testing::TestWithParam<TreeCase> {};

// Whatever wraps, re-executes or starts the probe in the background, the
// probe runs trapped (it touches no port otherwise, and says so): every
// read it makes is answered by the trap, and counted in the one summary,
// written when the last process of the tree has ended.
TEST_P(TrapHoldsTheTree, EveryProcessItStartsIsTrapped) {
    const TempFolder dir;
    run_command("cd " + shell_quote(dir.path()) +
                " && printf '#!/bin/sh\\nexec \"$P\" read\\n' > script && chmod 755 script");
    int status = -1;
    const std::string err =
        run_command("cd " + shell_quote(dir.path()) + " && export P=" + shell_quote(PROBE) +
                        " && " + shell_quote(TRAP) + " --report report -- " + GetParam().command +
                        " </dev/null 2>&1 >/dev/null",
                    &status);
    EXPECT_EQ(status, 0) << err;
    const std::string report = read_file(dir / "report");
    EXPECT_EQ(report.substr(report.rfind("port-trap: in ")),
              "port-trap: in " + std::to_string(GetParam().reads) +
                  ", out 0, denied 0, wide 0, granted 0x30A 0x310-0x317\n")
        << report;
}

INSTANTIATE_TEST_SUITE_P(
    Wrappers, TrapHoldsTheTree,
    ::testing::Values(TreeCase{"env", "env \"$P\" read", 1},
                      TreeCase{"sh_exec", "sh -c 'exec \"$P\" read'", 1},
                      TreeCase{"script", "./script", 1},
                      TreeCase{"timeout_nice", "timeout 60 nice \"$P\" read", 1},
                      TreeCase{"reexec", "\"$P\" reexec", 1},
                      TreeCase{"left_running", "sh -c '(sleep 0.3; exec \"$P\" read) &'", 1},
                      TreeCase{"two_at_once", "sh -c '\"$P\" read & \"$P\" read; wait'", 2},
                      TreeCase{"low_descriptors_reused",
                               "bash -c 'exec 3>a 4>b 5>c; exec \"$P\" read'", 1}),
    [](const auto& test) { return std::string(test.param.name); });

// Whatever asks the kernel itself for ports, however it was started and
// whatever it took out of its environment, gets EPERM: the filter the trap
// sets holds the whole tree, through the 64-bit and the 32-bit system call.
TEST(PortTrap, TheKernelRefusesPortsToEveryProcessOfTheTree) {
    for (const std::string wrapper :
         {"", "env -u LD_PRELOAD ", "env -i ", "sh -c 'exec \"$0\" \"$@\"' ", "timeout 60 "}) {
        int status = -1;
        const std::string out =
            run_command(shell_quote(TRAP) + " --report /dev/null -- " + wrapper +
                            shell_quote(PROBE) + " kernel </dev/null 2>&1",
                        &status);
        EXPECT_EQ(status, 0) << wrapper << out;
        EXPECT_NE(out.find("ioperm EPERM\niopl EPERM\n"), std::string::npos) << wrapper << out;
        for (const char* call : {"ioperm32", "iopl32"})
            EXPECT_TRUE(out.find(std::string(call) + " EPERM\n") != std::string::npos ||
                        out.find(std::string(call) + " no-32-bit-abi\n") != std::string::npos)
                << wrapper << out;
    }
}

// A program of ours started under the trap without it (a wrapper took
// LD_PRELOAD away) asks for no port at all: one line, and nothing touched.
TEST(PortTrap, AProgramWithoutTheTrapUnderItAsksForNoPort) {
    const TempFolder dir;
    int status = -1;
    const std::string err = run_command(shell_quote(TRAP) + " --report " +
                                            shell_quote(dir / "report") + " -- env -u LD_PRELOAD " +
                                            shell_quote(PRODUCT) + " </dev/null 2>&1 >/dev/null",
                                        &status);
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("started by the port trap, but the trap is not in place; not asking for "
                       "any port"),
              std::string::npos)
        << err;
    EXPECT_EQ(read_file(dir / "report"),
              "port-trap: 1 program of the tree ran without the trap: " + PRODUCT +
                  "\nport-trap: in 0, out 0, denied 0, wide 0, granted none\n");
}

// The kernel keeps how a process ended for a descriptor of it (6.15 on):
// how the trap learns it of a program that is not its child.
bool kernel_keeps_exit_for_pidfd() {
    utsname name{};
    int major = 0, minor = 0;
    return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 15));
}

// Programs of the tree that run without the trap (the library taken out of
// the environment, a static program, the trap's memory closed) are counted
// by name, and each that a refused in ends by SIGSEGV is said: whether the
// trap waited for it or its own parent did.
TEST(PortTrap, ProgramsRunWithoutTheTrapAreCountedAndTheirEndSaid) {
    const struct {
        const char* name;
        std::string command;
        const std::string& program;
        bool own_parent;  // waited for by a shell of the tree, not by the trap
        int status;
    } cases[] = {
        {"library taken out", "env -u LD_PRELOAD \"$P\" untrapped-in", PROBE, false, 139},
        {"waited for by a shell", "sh -c 'env -u LD_PRELOAD \"$P\" untrapped-in; true'", PROBE,
         true, 0},
        {"static", "sh -c '\"$S\" untrapped-in; true'", STATIC_PROBE, true, 0},
        {"memory closed",
         "bash -c 'eval \"exec $SCCIO_PORTTRAP_FD>&-\"; \"$P\" untrapped-in; true'", PROBE, true,
         0},
    };
    for (const auto& c : cases) {
        const TempFolder dir;
        int status = -1;
        run_command("export P=" + shell_quote(PROBE) + " S=" + shell_quote(STATIC_PROBE) + "; " +
                        shell_quote(TRAP) + " --report " + shell_quote(dir / "report") + " -- " +
                        c.command + " </dev/null >/dev/null 2>&1",
                    &status);
        EXPECT_EQ(status, c.status) << c.name;
        std::string expected =
            "port-trap: 1 program of the tree ran without the trap: " + c.program + "\n";
        if (!c.own_parent || kernel_keeps_exit_for_pidfd())
            expected += "port-trap: " + c.program +
                        ", run without the trap, was ended by SIGSEGV, as a refused in or out "
                        "ends a program: what it did at the ports was not seen\n";
        EXPECT_EQ(read_file(dir / "report"),
                  expected + "port-trap: in 0, out 0, denied 0, wide 0, granted none\n")
            << c.name;
    }
}

struct RefusalCase {
    const char* name;
    const char* refuse;    // the errno the trap answers ioperm with
    const char* as;        // who runs it: root, user, or user_rawio
    const char* lockdown;  // the kernel's lockdown file; none when empty
    std::vector<std::string> says;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// The line names the real cause. The lockdown file is the real one, read
// by the program, with a file of the test's own mounted over it in a mount
// namespace of the test's own.
TEST_P(Refusal, OneLineThatNamesTheRealCause) {
    const RefusalCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as other users and to mount";
    const TempFolder dir(true);
    const std::string trap = copy_trap(dir);
    const std::string product = copy_program(PRODUCT, dir);
    std::string prefix;
    if (std::string(c.as) == "user") prefix = AS_USER;
    if (std::string(c.as) == "user_rawio") prefix = AS_USER_WITH_RAWIO;
    if (*c.lockdown)
        prefix = "unshare -m sh -c " +
                 shell_quote(
                     "mount -t tmpfs tmpfs /sys/kernel/security && printf '%s\\n' \"$0\" "
                     "> /sys/kernel/security/lockdown && exec \"$@\"") +
                 " " + shell_quote(c.lockdown) + " " + prefix;
    int status = 0;
    run_command(prefix + shell_quote(trap) + " --refuse=" + c.refuse + " --report " +
                    shell_quote(dir / "report") + " -- " + shell_quote(product) +
                    " </dev/null >/dev/null 2>" + shell_quote(dir / "err"),
                &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(dir / "report"),
              "port-trap: in 0, out 0, denied 0, wide 0, granted none\n");
    const std::string err = read_file(dir / "err");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("sccio-test: no access to the board's I/O ports 0x30A, 0x30C and "
                        "0x310-0x317: ",
                        0),
              0u)
        << err;
    for (const std::string& words : c.says) EXPECT_NE(err.find(words), std::string::npos) << err;
}

const std::vector<std::string> ROOT_OR_CAPABILITY{
    "Operation not permitted; run it as root, or give it the CAP_SYS_RAWIO capability"};
const std::vector<std::string> POLICY{"Operation not permitted, although it runs privileged",
                                      "a security policy", "seccomp", "dmesg"};
const std::vector<std::string> NO_IOPERM{"Function not implemented", "no ioperm",
                                         "CONFIG_X86_IOPL_IOPERM", "no privilege helps"};

INSTANTIATE_TEST_SUITE_P(
    Causes, Refusal,
    ::testing::Values(
        RefusalCase{"eperm_user", "EPERM", "user", "", ROOT_OR_CAPABILITY},
        RefusalCase{"eperm_root", "EPERM", "root", "", POLICY},
        // The trap takes CAP_SYS_RAWIO from the tree: the user is an
        // ordinary one by the time the program runs.
        RefusalCase{"eperm_user_with_rawio", "EPERM", "user_rawio", "", ROOT_OR_CAPABILITY},
        RefusalCase{
            "eperm_root_locked_down",
            "EPERM",
            "root",
            "none [integrity] confidentiality",
            {"although it runs privileged", "locked down (lockdown=integrity)", "Secure Boot"}},
        RefusalCase{"eperm_root_lockdown_none", "EPERM", "root", "[none] integrity confidentiality",
                    POLICY},
        RefusalCase{"enosys_root", "ENOSYS", "root", "", NO_IOPERM},
        RefusalCase{"enosys_user", "ENOSYS", "user", "", NO_IOPERM},
        RefusalCase{"eio_root", "EIO", "root", "", {"0x310-0x317: Input/output error\n"}}),
    [](const auto& test) { return std::string(test.param.name); });

struct EndingCase {
    const char* name;
    int signal;
    bool to_trap;  // sent to sccio-porttrap, else to the program it runs
};

void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.name;
}

class TrappedProgramEnds : public ::testing::TestWithParam<EndingCase> {};

// The program's own handler puts the terminal back and the program ends by
// the signal; the trap, which holds SIGSEGV for the port accesses, passes
// SIGSEGV on to it, and still writes its summary.
TEST_P(TrappedProgramEnds, ByTheSignalWithItsSummaryTheTerminalAsFound) {
    Launch launch = trapped("");
    launch.prefix = "ulimit -c 0;";
    Terminal t(launch);
    ASSERT_TRUE(t.wait_for_line(3, 120));
    pid_t target = t.pid();
    if (!GetParam().to_trap)
        target = std::atoi(run_command("pgrep -P " + std::to_string(target)).c_str());
    ASSERT_GT(target, 0);
    ASSERT_EQ(::kill(target, GetParam().signal), 0);
    EXPECT_EQ(t.wait_status(120), 128 + GetParam().signal);
    expect_terminal_as_found(t);
    const std::string report = t.file("report.txt");
    EXPECT_NE(report.find("port-trap: in "), std::string::npos) << report;
    EXPECT_NE(report.find(", denied 0, wide 0, granted 0x30A 0x30C 0x310-0x317\n"),
              std::string::npos)
        << report;
}

INSTANTIATE_TEST_SUITE_P(Signals, TrappedProgramEnds,
                         ::testing::Values(EndingCase{"SIGSEGV_to_program", SIGSEGV, false},
                                           EndingCase{"SIGABRT_to_program", SIGABRT, false},
                                           EndingCase{"SIGTERM_to_trap", SIGTERM, true}),
                         [](const auto& test) { return std::string(test.param.name); });

struct ProbeCase {
    const char* mode;
    int status;
    std::string report;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.mode;
}

class TrapCatches : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(TrapCatches, WhatWouldCrashOnARealKernel) {
    const TempFolder dir;
    int status = 0;
    run_command(shell_quote(TRAP) + " --report " + shell_quote(dir / "report") + " -- " +
                    shell_quote(PROBE) + " " + GetParam().mode + " 2>/dev/null",
                &status);
    EXPECT_EQ(status, GetParam().status);
    const std::string report = read_file(dir / "report");
    const std::string summary = report.substr(report.rfind("port-trap: in "));
    EXPECT_EQ(summary, GetParam().report) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Probe, TrapCatches,
    ::testing::Values(
        ProbeCase{"ungranted", 128 + 11,
                  "port-trap: in 0, out 0, denied 1, wide 0, granted 0x30A 0x310-0x317\n"},
        ProbeCase{"word", 128 + 11,
                  "port-trap: in 0, out 0, denied 0, wide 1, granted 0x30A 0x310-0x317\n"},
        ProbeCase{"string", 128 + 11,
                  "port-trap: in 0, out 0, denied 0, wide 1, granted 0x30A 0x310-0x317\n"},
        ProbeCase{"iopl", 0, "port-trap: in 1, out 0, denied 0, wide 0, granted all\n"}),
    [](const auto& test) { return std::string(test.param.mode); });

TEST(PortTrap, UngrantedAccessIsNamed) {
    const TempFolder dir;
    run_command(shell_quote(TRAP) + " --report " + shell_quote(dir / "report") + " -- " +
                shell_quote(PROBE) + " ungranted 2>/dev/null");
    EXPECT_NE(read_file(dir / "report")
                  .find("port-trap: access to a port that was not granted (out to port 0x318)"),
              std::string::npos)
        << read_file(dir / "report");
}

struct ScriptCase {
    const char* name;
    std::string run;   // in a folder of scripts: s1..s6 (s1 runs the probe), crlf, missing, args
    int status;        // what the kernel gives, the trap too
    std::string says;  // on stdout or stderr
};

// A script is run as the kernel runs it: its interpreter checked, and
// executed by the trap from what it checked, with the kernel's arguments;
// the kernel's depth of scripts, and its status and error where it refuses.
TEST(PortTrap, ScriptsRunAsTheKernelRunsThem) {
    const TempFolder dir;
    const std::string d = shell_quote(dir.path());
    run_command("cd " + d + " && printf '#!%s read\\n' " + shell_quote(PROBE) +
                " > s1 && for i in 2 3 4 5 6; do printf '#!%s/s%d\\n' \"$PWD\" $((i - 1)) > "
                "s$i; done && printf '#!/bin/sh\\r\\necho ran\\n' > crlf && "
                "printf '#!/nonexistent/sh\\n' > missing && mkfifo fifo && "
                "printf '#!%s/fifo\\n' \"$PWD\" > fifo-named && chmod 755 fifo-named && "
                "printf '#!/bin/echo  one  two \\n' > args && chmod 755 s? crlf missing args");
    const ScriptCase cases[] = {
        {"five levels", "./s5", 0, "port-trap: in 1, out 0, denied 0"},
        {"six levels", "./s6", 126, "sccio-porttrap: ./s6: Too many levels of symbolic links\n"},
        {"CRLF line", "./crlf", 127,
         "sccio-porttrap: ./crlf: its interpreter /bin/sh\\x0D: No such file or directory\n"},
        {"missing interpreter", "./missing", 127,
         "its interpreter /nonexistent/sh: No such file or directory\n"},
        {"a FIFO as interpreter", "./fifo-named", 126,
         "/fifo-named: its interpreter " + dir.path() + "/fifo: Permission denied\n"},
        {"interpreter's argument", "./args x y", 0, "one  two ./args x y\n"},
        {"through the loader", "/lib64/ld-linux-x86-64.so.2 " + shell_quote(PROBE) + " read", 0,
         "port-trap: in 1, out 0, denied 0"},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string out = run_command(
            "cd " + d + " && timeout 20 " + shell_quote(TRAP) + " -- " + c.run + " 2>&1", &status);
        EXPECT_EQ(status, c.status) << c.name << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(out.find("trap is not in place"), std::string::npos) << c.name << ": " << out;
    }
}

// The interpreter a script names, flipped between a dynamic and a static
// program while the trap starts it, never runs untrapped: what runs is
// what was checked.
TEST(PortTrap, AnInterpreterSwappedUnderTheTrapNeverRunsUntrapped) {
    const TempFolder dir;
    const std::string d = shell_quote(dir.path());
    run_command("cd " + d + " && ln -s " + shell_quote(PROBE) +
                " interpreter && printf '#!%s/interpreter read\\n' \"$PWD\" > script && chmod "
                "755 script");
    const std::string flip = "cd " + d + " && while :; do ln -sfn " + shell_quote(STATIC_PROBE) +
                             " interpreter; ln -sfn " + shell_quote(PROBE) + " interpreter; done";
    run_command("(" + flip + ") >/dev/null 2>&1 & echo $! > " + d + "/flipper");
    int ran = 0;
    for (int i = 0; i < 200; ++i) {
        int status = -1;
        const std::string out = run_command(
            "cd " + d + " && " + shell_quote(TRAP) + " --report /dev/null -- ./script 2>&1",
            &status);
        EXPECT_TRUE(status == 0 || status == 5) << status << ": " << out;
        ran += status == 0;
    }
    run_command("kill $(cat " + d + "/flipper)");
    EXPECT_GT(ran, 0);
}

// What the trap cannot do is said, with a status of its own, before the
// program starts: a FIFO for the report with nothing reading it, a report
// that cannot be written, a limit on open files too low for the trap. A
// name is shown with its control bytes escaped.
TEST(PortTrap, ItsOwnFailuresAreSaidWithAStatus) {
    const TempFolder dir;
    const std::string d = shell_quote(dir.path());
    run_command("mkfifo " + d + "/fifo");
    const struct {
        const char* name;
        std::string run;
        int status;
        const char* says;
    } cases[] = {
        {"FIFO without a reader", "--report fifo -- ./ran", 2,
         "sccio-porttrap: --report fifo: a FIFO that nothing reads\n"},
        {"report not written", "--report /dev/full -- true", 2,
         "sccio-porttrap: --report /dev/full: the summary was not written: No space left on "
         "device\n"},
        {"low limit on open files", "-- ./ran", 2,
         "sccio-porttrap: the limit on open files (150) is too low"},
        {"a name with control bytes", "-- \"$(printf 'a\\033[2Jb')\"", 127,
         "sccio-porttrap: a\\x1B[2Jb: No such file or directory\n"},
    };
    run_command("printf '#!/bin/sh\\ntouch ran-it\\n' > " + d + "/ran && chmod 755 " + d + "/ran");
    for (const auto& c : cases) {
        int status = -1;
        const std::string limit =
            std::string(c.name) == "low limit on open files" ? "ulimit -n 150; " : "";
        const std::string out = run_command(
            "cd " + d + " && " + limit + "timeout 20 " + shell_quote(TRAP) + " " + c.run + " 2>&1",
            &status);
        EXPECT_EQ(status, c.status) << c.name << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.name << ": " << out;
        EXPECT_FALSE(std::filesystem::exists(dir / "ran-it")) << c.name;
    }
}

}  // namespace
}  // namespace sccio::testing
