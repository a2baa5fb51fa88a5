// SPDX-License-Identifier: MIT
// sccio-diagnose: says what is broken on the SCC and binary I/O board, not
// only that something is. It runs the self-test's 21 checks and the probes
// that localise a fault, prints its findings, and can keep a record.
#include <fcntl.h>
#include <getopt.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "board_ports.h"
#include "diagnosis.h"
#include "linked_board.h"
#include "progress.h"
#include "record.h"
#include "write_all.h"

namespace {

using namespace sccio;
using namespace sccio::diagnose;

// Exit statuses.
constexpr int NO_FAULT = 0;
constexpr int FAULT_FOUND = 1;
constexpr int USAGE = 2;
constexpr int NO_ACCESS = 3;
constexpr int LOG_FAILED = 4;
constexpr int INTERRUPTED = 130;

constexpr unsigned MAX_REPEAT = 1'000'000;
constexpr std::size_t MAX_SERIAL = 64;

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) {
    g_interrupted = 1;
}

bool interrupted() {
    return g_interrupted != 0;
}

const char* name() {
    return program_invocation_short_name;
}

void say(const std::string& line) {
    write_all(STDERR_FILENO, std::string(name()) + ": " + line + "\n");
}

int usage_error(const std::string& what) {
    say(what);
    say("usage: " + std::string(name()) +
        " [--json] [--log FILE] [--serial TEXT] [--repeat N]; see --help");
    return USAGE;
}

void print_help() {
    std::printf(
        "Usage: %s [OPTION]...\n"
        "Says what is broken on the SCC and binary I/O board: runs the self-test's 21\n"
        "checks and the probes that localise a fault, then names the channel, data\n"
        "bit, address line or loopback wire at fault.\n"
        "\n"
        "  --json           print one JSON document instead of the report\n"
        "  --log FILE       also append the record to FILE, one JSON line\n"
        "  --serial TEXT    the board's serial number for the record (printable\n"
        "                   ASCII, at most 64 characters)\n"
        "  --repeat N       run the checks and probes N times (1 to 1000000) and\n"
        "                   report intermittent faults over all passes\n"
        "  --help           print this help and exit\n"
        "  --version        print the version and exit\n"
        "\n"
        "Exit status: 0 no fault found, 1 a fault found, 2 usage error, 3 no access\n"
        "to the board's ports, 4 the log could not be written, 130 interrupted.\n"
        "See %s(1).\n",
        name(), "sccio-diagnose");
}

bool printable_ascii(const char* text) {
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) > 0x7E)
            return false;
    return true;
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string host_name() {
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0) return "unknown";
    return host;
}

std::string minutes(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Appends one line to the log, whole, under an exclusive lock, and on disk
// before it returns; errno tells why when it could not.
bool append_log(const char* path, const std::string& line) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool done = flock(fd, LOCK_EX) == 0 && write_all(fd, line);
    // A log on a device that keeps nothing to sync (a pipe, a terminal) is fine.
    if (done && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) done = false;
    const int saved = errno;
    if (::close(fd) != 0 && done) return false;
    errno = saved;
    return done;
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    const char* log = nullptr;
    const char* serial = nullptr;
    unsigned repeat = 1;
    static const option OPTIONS[] = {{"json", no_argument, nullptr, 'j'},
                                     {"log", required_argument, nullptr, 'l'},
                                     {"serial", required_argument, nullptr, 's'},
                                     {"repeat", required_argument, nullptr, 'r'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "", OPTIONS, nullptr)) != -1;) {
        switch (c) {
        case 'j':
            json = true;
            break;
        case 'l':
            if (*optarg == '\0') return usage_error("--log needs a file name");
            log = optarg;
            break;
        case 's':
            serial = optarg;
            if (std::strlen(serial) == 0 || std::strlen(serial) > MAX_SERIAL ||
                !printable_ascii(serial))
                return usage_error("--serial takes 1 to 64 printable ASCII characters");
            break;
        case 'r': {
            char* end = nullptr;
            errno = 0;
            const unsigned long n = std::strtoul(optarg, &end, 10);
            if (*optarg < '0' || *optarg > '9' || *end != '\0' || errno != 0 || n < 1 ||
                n > MAX_REPEAT)
                return usage_error("--repeat takes a number from 1 to 1000000");
            repeat = static_cast<unsigned>(n);
            break;
        }
        case 'h':
            print_help();
            return NO_FAULT;
        case 'V':
            std::printf("%s %s\n", name(), SCCIO_VERSION);
            return NO_FAULT;
        default: {
            // Only the option's name: outside text goes back to the terminal
            // shown as printable ASCII, or not at all.
            const char* arg = argv[optind - 1];
            return usage_error(printable_ascii(arg) && std::strlen(arg) < 80
                                   ? "unknown option or missing argument: " + std::string(arg)
                                   : std::string("unknown option or missing argument"));
        }
        }
    }
    if (optind < argc) return usage_error("no arguments are taken besides the options");

    // The port grant; the program holds no privilege after it.
    switch (board_open()) {
    case BoardAccess::Granted:
        break;
    case BoardAccess::Refused:
        return NO_ACCESS;
    case BoardAccess::Malformed:
        return USAGE;
    }

    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);

    RunInfo info;
    info.program = name();
    info.version = SCCIO_VERSION;
    info.board = board_is_simulated() ? "model" : "board";
    info.simulation = board_description_text();
    info.host = host_name();
    info.serial = serial != nullptr ? serial : "";
    info.passes_requested = repeat;
    info.start = utc_now();

    Evidence evidence;
    ProgressLine progress(STDERR_FILENO);
    const auto started = std::chrono::steady_clock::now();
    auto drawn = started - std::chrono::hours(1);
    for (unsigned pass = 1; pass <= repeat && !interrupted(); ++pass) {
        const auto now = std::chrono::steady_clock::now();
        if (progress.shown() && now - drawn > std::chrono::milliseconds(250)) {
            const double elapsed = std::chrono::duration<double>(now - started).count();
            std::string line = "pass " + std::to_string(pass) + " of " + std::to_string(repeat) +
                               ", " + minutes(elapsed) + " elapsed";
            if (pass > 1) {
                line += ", " + minutes(elapsed / (pass - 1) * (repeat - pass + 1)) + " left, " +
                        std::to_string(fault_count(sccio::diagnose::diagnose(evidence))) +
                        " faults so far";
            }
            progress.draw(line);
            drawn = now;
        }
        if (!run_pass(evidence, interrupted)) break;
    }
    progress.erase();
    info.interrupted = interrupted();
    info.end = utc_now();

    const Diagnosis diagnosis = sccio::diagnose::diagnose(evidence);
    const nlohmann::ordered_json record = json_record(info, evidence, diagnosis);
    write_all(STDOUT_FILENO,
              json ? record.dump(2) + "\n" : human_report(info, evidence, diagnosis));

    int status = fault_count(diagnosis) > 0 ? FAULT_FOUND : NO_FAULT;
    if (info.interrupted) status = INTERRUPTED;
    if (log != nullptr && !append_log(log, record.dump() + "\n")) {
        const std::string shown = printable_ascii(log) ? log : "(a name with control characters)";
        say("--log " + shown + ": " + std::strerror(errno) + "; the record was not kept");
        status = LOG_FAILED;
    }
    return status;
}
