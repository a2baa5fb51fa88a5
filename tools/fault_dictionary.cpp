// SPDX-License-Identifier: MIT
// sccio-fault-dictionary: what the report says for each fault of the board
// model's catalogue, read from the report of the program itself:
// sccio-test-sim beside this tool, run on the model with each fault, without
// a terminal (its report lines then go, plain, to stderr).
//
//   sccio-fault-dictionary markdown|roff     print the table
//   sccio-fault-dictionary check FILE...     exit 1 when a file's table is stale
//   sccio-fault-dictionary update FILE...    rewrite the tables in the files
//
// A file holds the table between the lines "fault-dictionary begin" and
// "fault-dictionary end" (inside a comment of its own language).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "checks/run_order.h"
#include "common/joined.h"

namespace {

struct Fault {
    std::string description;  // SCCIO_SIM
    const char* meaning;
};

constexpr std::uint64_t ADDRESS_CHECK_READS = sccio::ADDRESS_READ_BACKS;
constexpr std::uint64_t DATA_CHECK_READS = sccio::DATA_READ_BACKS;

// The one bad read of SCC2's register 13 `into` reads into the check that
// starts after `before` of them.
std::string scc2_glitch(std::uint64_t before, std::uint64_t into) {
    return "scc2:glitch=" + std::to_string(before + into);
}

// One example of every fault of the catalogue, on SCC2 where a channel is
// needed; the glitch indices put the one bad read into each SCC check in turn.
const Fault FAULTS[] = {
    {"absent", "No board answers at the ports: not seated, no power, or at another address."},
    {"scc2:const=0xAA", "SCC2 answers 0xAA whatever is written."},
    {"scc2:const=0x55",
     "SCC2 answers one byte other than 0xAA whatever is written: a dead channel."},
    {"scc2:stuck=1:1", "A data bit of SCC2 stuck at the level it has in 0xAA (here bit 1 at 1)."},
    {"scc2:stuck=1:0", "A data bit of SCC2 stuck at the other level (here bit 1 at 0)."},
    {"scc2:invert", "SCC2 reads back the complement of what was written."},
    {"scc2:short=1:6", "Two data bits of SCC2 shorted together (here bits 1 and 6)."},
    {scc2_glitch(0, 100), "One bad read-back from SCC2 during its address-part check."},
    {scc2_glitch(ADDRESS_CHECK_READS, 100),
     "One bad read-back from SCC2 during its data-part check."},
    {scc2_glitch(ADDRESS_CHECK_READS + DATA_CHECK_READS, 100),
     "One bad read-back from SCC2 during the comparison of SCC2-3."},
    {"scc2:flaky=1000", "SCC2 fails now and then: every 1,000th read-back is wrong."},
    {"scc2:noise=1000", "SCC2 fails at random: about one read-back in 1,000 has a bit wrong."},
    {"scc2-3:shared", "The two channels of a pair answer at one address (one register 13)."},
    {"scc1-2:shared",
     "Two channels of different pairs answer at one address: no check can see it."},
    {"addr=1:0",
     "Address line A1 of the channel decoding stuck at 0: SCC2, 3, 6 and 7 answer at the "
     "addresses of SCC0, 1, 4 and 5."},
    {"addr=0:1",
     "Address line A0 of the channel decoding stuck at 1: each even channel answers at the "
     "address of the odd one above it."},
    {"binio:unwired", "The binary outputs are not wired to the inputs (the inputs read 0xFF)."},
    {"binio:open=3:0", "One loopback wire missing (input bit 3 reads 0)."},
    {"binio:swap=1:6", "Two loopback wires swapped (bits 1 and 6)."},
    {"binio:invert", "The inputs read the complement of the outputs."},
    {"binio:slow=0", "Input bit 0 follows its output too slowly for the read."},
    {"binio:short=2:5", "Two binary inputs shorted together (here bits 2 and 5)."},
    {"binio:glitch=1000", "One bad read of the binary inputs."},
    {"binio:flaky=1000", "The binary inputs fail now and then: every 1,000th read is wrong."},
    {"binio:noise=1000", "The binary inputs fail at random: about one read in 1,000 is wrong."},
};

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "sccio-fault-dictionary: " << what << "\n";
    std::exit(2);
}

// The self-test's report on the board described: sccio-test-sim beside this
// program, run in a session of its own (no controlling terminal) with stdin
// and stdout on /dev/null, its stderr read.
std::string report_of(const std::string& description) {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) fail(std::string("/proc/self/exe: ") + std::strerror(errno));
    std::string program(self, static_cast<std::size_t>(length));
    program = program.substr(0, program.rfind('/') + 1) + "sccio-test-sim";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const std::string sim = "SCCIO_SIM=" + description;
    char* const argv[] = {program.data(), nullptr};
    char* const envp[] = {const_cast<char*>(sim.c_str()), const_cast<char*>("LC_ALL=C"), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &files, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    if (error != 0) fail(program + ": " + std::strerror(error));
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(std::string("reading the report: ") + std::strerror(errno));
        report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("SCCIO_SIM=" + description + " " + program + " did not end with status 0:\n" + report);
    return report;
}

// The report lines that read NEFUNKCNI on the board described, as the
// program wrote them: an empty line, then 21 verdict lines, then the hint
// line where it follows.
std::string failing_lines(const std::string& description) {
    const std::string report = report_of(description);
    std::istringstream in(report);
    std::vector<std::string> failed;
    std::size_t verdicts = 0;
    bool hint = false;
    std::string line;
    const auto unexpected = [&] { fail("SCCIO_SIM=" + description + ": a report of\n" + report); };
    if (!std::getline(in, line) || !line.empty()) unexpected();
    while (std::getline(in, line)) {
        if (hint) unexpected();  // the hint line is the last
        if (line == sccio::BINARY_HINT_TEXT) {
            hint = true;
            continue;
        }
        const std::size_t colon = line.rfind(": ");
        if (colon == std::string::npos || verdicts == sccio::RUN_ORDER_SIZE) unexpected();
        const std::string verdict = line.substr(colon + 2);
        std::string name = line.substr(0, colon);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (verdict == sccio::VERDICT_FAILED)
            failed.push_back(name);
        else if (verdict != sccio::VERDICT_OK)
            unexpected();
        ++verdicts;
    }
    if (verdicts != sccio::RUN_ORDER_SIZE) unexpected();
    if (failed.empty()) return hint ? "the hint line alone" : "none: every line reads OK";
    std::string text;
    if (failed.size() == sccio::RUN_ORDER_SIZE) {
        text = "all 21 verdict lines";
    } else {
        for (const std::string& name : failed) sccio::append_joined(text, ", ", name);
    }
    if (hint) text += ", and the hint line";
    return text;
}

std::string markdown() {
    std::ostringstream out;
    out << "| `SCCIO_SIM` | Fault on the board | Report lines that read NEFUNKCNI |\n"
        << "|---|---|---|\n";
    for (const Fault& f : FAULTS)
        out << "| `" << f.description << "` | " << f.meaning << " | "
            << failing_lines(f.description) << " |\n";
    return out.str();
}

std::string roff_escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

std::string roff() {
    std::ostringstream out;
    for (const Fault& f : FAULTS) {
        out << ".TP\n.B " << roff_escaped(f.description) << "\n"
            << roff_escaped(f.meaning)
            << "\n.br\nFails: " << roff_escaped(failing_lines(f.description)) << ".\n";
    }
    return out.str();
}

// The table as it belongs in this file: Markdown for a .md file, else roff
// (a manual page, or its source).
std::string table_for(const std::string& path) {
    return path.size() > 3 && path.substr(path.size() - 3) == ".md" ? markdown() : roff();
}

bool with_table(const std::string& path, std::string& content, std::string& rewritten) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
    const std::size_t begin_marker = content.find("fault-dictionary begin");
    const std::size_t end_marker = content.find("fault-dictionary end");
    if (!in || begin_marker == std::string::npos || end_marker == std::string::npos) return false;
    const std::size_t body = content.find('\n', begin_marker) + 1;
    const std::size_t body_end = content.rfind('\n', end_marker) + 1;
    rewritten = content.substr(0, body) + table_for(path) + content.substr(body_end);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "markdown" && argc == 2) {
        std::cout << markdown();
        return 0;
    }
    if (mode == "roff" && argc == 2) {
        std::cout << roff();
        return 0;
    }
    if ((mode == "check" || mode == "update") && argc > 2) {
        int status = 0;
        for (int i = 2; i < argc; ++i) {
            std::string content, rewritten;
            if (!with_table(argv[i], content, rewritten)) {
                std::cerr << argv[i] << ": no fault-dictionary begin/end lines\n";
                return 2;
            }
            if (content == rewritten) continue;
            if (mode == "check") {
                std::cerr << argv[i] << ": the fault dictionary is not what the model reports; "
                          << "run sccio-fault-dictionary update " << argv[i] << "\n";
                status = 1;
            } else {
                std::ofstream(argv[i]) << rewritten;
            }
        }
        return status;
    }
    std::cerr << "usage: sccio-fault-dictionary markdown|roff | check FILE... | update FILE...\n";
    return 2;
}
