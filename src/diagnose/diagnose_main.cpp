// SPDX-License-Identifier: MIT
// sccio-diagnose: says what is broken on the SCC and binary I/O board, not
// only that something is. It runs the self-test's 21 checks and the probes
// that localise a fault, prints its findings, and can keep a record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_ports.h"
#include "diagnosis.h"
#include "i18n.h"
#include "linked_board.h"
#include "log_file.h"
#include "ocp.h"
#include "options.h"
#include "progress.h"
#include "record.h"
#include "report.h"
#include "summary.h"
#include "wording.h"
#include "write_all.h"

namespace {

using namespace sccio;
using namespace sccio::diagnose;

// Exit statuses; a signal that ends the run gives 128 + its number.
constexpr int NO_FAULT = 0;
constexpr int FAULT_FOUND = 1;
constexpr int USAGE = 2;
constexpr int NO_ACCESS = 3;
constexpr int LOG_FAILED = 4;

// The signals that end a run: the pass in progress is abandoned, and the
// run still leaves its record.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_ending_signal(int signal) {
    if (g_signal == 0) g_signal = signal;
}

bool stopping() {
    return g_signal != 0;
}

// The stream for a test executive, told of each check as it ends.
OcpStream* g_ocp = nullptr;
unsigned g_pass = 0;

void on_check(std::size_t entry, MismatchCount count) {
    g_ocp->check(g_pass, entry, count);
}

// Installed first thing in main, so that a signal from then on ends the
// program with its documented status; one that comes earlier, while the
// dynamic loader still runs, meets no handler yet and ends the program by
// its default action (the manual page says so). A signal ignored when the
// program was started (nohup, a background job without job control) stays
// ignored.
void install_signal_handling() {
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal : ENDING_SIGNALS) sigaddset(&action.sa_mask, signal);
    for (const int signal : ENDING_SIGNALS) {
        struct sigaction found {};
        sigaction(signal, nullptr, &found);
        if (found.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
    }
    // A reader that went away is a failed write, said so, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
}

// A standard stream that is closed gets /dev/null in its place, so that no
// file the program opens later takes its number. Standard output stays
// unwritable, so that a report into a closed stdout fails as it should.
bool stdout_was_closed = false;
void hold_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            ::close(held);
        }
        if (fd == 1) stdout_was_closed = true;
    }
}

const char* name() {
    return program_invocation_short_name;
}

void say(const std::string& line) {
    write_all(STDERR_FILENO, std::string(name()) + ": " + line + "\n");
}

#ifdef SCCIO_LOCALEDIR_FROM_ENVIRONMENT
// The board model's twin may run from the build folder, where the
// catalogue is built beside it (the folder locale/ next to the program);
// SCCIO_LOCALEDIR names another. Installed, it has no such folder beside it
// (bin/locale is the locale program) and reads the installed catalogue, as
// the program for the board always does.
std::string catalogue_folder() {
    if (const char* from = std::getenv("SCCIO_LOCALEDIR"); from != nullptr && *from != '\0')
        return from;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string beside(self, static_cast<std::size_t>(n));
        beside.erase(beside.rfind('/') + 1);
        beside += "locale";
        struct stat found {};
        if (::stat(beside.c_str(), &found) == 0 && S_ISDIR(found.st_mode)) return beside;
    }
    return SCCIO_LOCALEDIR;
}
#else
std::string catalogue_folder() {
    return SCCIO_LOCALEDIR;
}
#endif

// The language of the user's locale, once no privilege is held.
void set_language() {
    std::setlocale(LC_ALL, "");
    bind_wording(catalogue_folder().c_str());
}

std::string problem_text(const Options& o) {
    switch (o.problem) {
    case Problem::None:
        break;
    case Problem::UnknownOption:
        return o.name.empty() ? std::string(_("unrecognized option"))
                              : format(_("unrecognized option '%1$s'"), {o.name});
    case Problem::AmbiguousOption: {
        std::string may_be;
        for (const std::string& candidate : o.candidates)
            may_be += (may_be.empty() ? "'" : " '") + candidate + "'";
        return format(_("option '%1$s' is ambiguous; possibilities: %2$s"), {o.name, may_be});
    }
    case Problem::MissingArgument:
        return format(_("option '%1$s' requires an argument"), {o.name});
    case Problem::ExtraArgument:
        return format(_("option '%1$s' doesn't allow an argument"), {o.name});
    case Problem::EmptyLog:
        return _("--log needs a file name");
    case Problem::BadSerial:
        return _("--serial takes 1 to 64 printable ASCII characters");
    case Problem::BadStation:
        return _("--station takes 1 to 64 printable ASCII characters");
    case Problem::BadRepeat:
        return _("--repeat takes a number from 1 to 1000000");
    case Problem::Operands:
        return _("no arguments are taken besides the options");
    case Problem::JsonAndOcp:
        return _("--json and --ocp exclude each other");
    case Problem::SummaryWithoutLog:
        return _("--summary needs at least one log file");
    case Problem::SummaryAndRun:
        return _("--summary reads logs and runs nothing: it takes none of the options of a run");
    case Problem::SummaryOnly:
        return format(_("%1$s is an option of --summary"), {o.name});
    case Problem::BadBy:
        return format(_("--by takes station, day, shift or serial, not '%1$s'"), {o.name});
    case Problem::BadShifts:
        return _("--shifts takes the start of each shift as HH:MM, separated by commas");
    case Problem::BadTime:
        return format(_("%1$s takes an ISO 8601 date or time, such as 2026-12-23 or "
                        "2026-12-23T06:00"),
                      {o.name});
    case Problem::CsvAndJson:
        return _("--csv and --json exclude each other");
    case Problem::RunsWithoutCsv:
        return _("--runs is a table of --csv: give --csv with it");
    }
    return {};
}

int usage_error(const Options& o) {
    say(problem_text(o));
    say(format(_("usage: %1$s [--json | --ocp] [--quick] [--log FILE] [--serial TEXT] "
                 "[--station NAME] [--repeat N], or %1$s --summary [--json | --csv [--runs]] "
                 "[--html FILE] [--by WHAT] [--shifts LIST] [--since TIME] [--until TIME] "
                 "LOG...; see --help"),
               {name()}));
    return USAGE;
}

// Says that standard output refused what was for it: status 4.
int undelivered() {
    say(format(_("standard output: %1$s; the result was not delivered"), {std::strerror(errno)}));
    return LOG_FAILED;
}

bool print_help() {
    const std::string text =
        format(_("Usage: %1$s [OPTION]...\n"
                 "Says what is broken on the SCC and binary I/O board: runs the self-test's 21\n"
                 "checks and the probes that localise a fault, then names the channel, data\n"
                 "bit, address line or loopback wire at fault.\n"
                 "\n"
                 "  --json           print one JSON document instead of the report\n"
                 "  --ocp            print the run as an OCP Test and Validation stream\n"
                 "  --quick          run the probes only, not the self-test's checks\n"
                 "  --log FILE       also append the record to FILE, one JSON line\n"
                 "  --serial TEXT    the board's serial number for the record (printable\n"
                 "                   ASCII, at most 64 characters)\n"
                 "  --station NAME   the test station, for the record (the host name by default)\n"
                 "  --repeat N       run the checks and probes N times (1 to 1000000) and\n"
                 "                   report intermittent faults over all passes\n"
                 "  --summary        summarise the records of the logs given (-: standard\n"
                 "                   input): yield, failures, retests, boards that never passed\n"
                 "  --csv            with --summary: its tables as CSV instead\n"
                 "  --runs           with --csv: one row per run instead\n"
                 "  --html FILE      with --summary: also write a page with charts to FILE\n"
                 "  --by WHAT        with --summary: a table by station, day, shift or serial\n"
                 "                   (a list, separated by commas)\n"
                 "  --shifts LIST    the start of each shift, local time (06:00,14:00,22:00)\n"
                 "  --since TIME     only runs started at TIME (ISO 8601) or later\n"
                 "  --until TIME     only runs started before TIME (a date: until its end)\n"
                 "  --help           print this help and exit\n"
                 "  --version        print the version and exit\n"
                 "\n"
                 "Exit status: 0 no fault found, 1 a fault found, 2 usage error, 3 no access\n"
                 "to the board's ports, 4 the log could not be written, 128+N ended by signal N\n"
                 "(130: Ctrl+C).\n"
                 "See %2$s(1).\n"),
               {name(), "sccio-diagnose"});
    return write_all(STDOUT_FILENO, text);
}

std::string host_name() {
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0) return "unknown";
    return host;
}

// The line for a log that cannot be used, its name shown escaped.
void say_log_problem(const char* path, int error, bool before_run) {
    const std::string shown = shown_name(path);
    const std::string why =
        error == ENOTSUP ? std::string(_("not a regular file")) : std::string(std::strerror(error));
    say(format(before_run ? _("--log %1$s: %2$s; nothing was run")
                          : _("--log %1$s: %2$s; the record was not kept"),
               {shown, why}));
}

}  // namespace

int main(int argc, char** argv) {
    install_signal_handling();
    hold_standard_streams();
    const Options options = parse_options(argc, argv);
    if (options.help || options.version || options.problem != Problem::None || options.summary) {
        if (!board_give_up_privileges()) return NO_ACCESS;
        set_language();
        if (options.problem != Problem::None) return usage_error(options);
        if (options.help) return print_help() ? NO_FAULT : undelivered();
        if (options.summary)
            return summarise(options.files, options.summary_options, stopping,
                             [] { return static_cast<int>(g_signal); });
        if (!write_all(STDOUT_FILENO, std::string(name()) + " " + SCCIO_VERSION + "\n"))
            return undelivered();
        return NO_FAULT;
    }

    // The port grant; the program holds no privilege after it.
    const BoardAccess access = board_open();
    const int refusal = errno;
    if (access == BoardAccess::Malformed) return USAGE;
    set_language();

    const auto wall_start = std::chrono::system_clock::now();
    const auto started = std::chrono::steady_clock::now();
    RunInfo info;
    info.program = argc > 0 && argv[0] != nullptr ? name() : "sccio-diagnose";
    info.version = SCCIO_VERSION;
    info.board = board_is_simulated() ? "model" : "board";
    info.simulation = board_description_text();
    info.host = host_name();
    info.station = options.station != nullptr ? options.station : info.host;
    info.serial = options.serial != nullptr ? options.serial : "";
    info.run_id = random_uuid();
    info.passes_requested = options.repeat;
    info.quick = options.quick;
    info.start = utc_text(wall_start);

    OcpStream ocp(STDOUT_FILENO);
    if (options.ocp) {
        std::string command_line;
        for (int i = 0; i < argc; ++i) {
            if (i != 0) command_line += ' ';
            command_line += argv[i];
        }
        g_ocp = &ocp;
        ocp.start(info, command_line);
    }
    int status = NO_FAULT;
    RecordLog log;
    if (access == BoardAccess::Refused) {
        info.error = RunError::PortsRefused;
        info.error_number = refusal;
        status = NO_ACCESS;
        if (options.ocp)
            ocp.error("ports-refused",
                      std::string("no access to the board's I/O ports: ") +
                          (strerrorname_np(refusal) != nullptr ? strerrorname_np(refusal) : "?"));
    }
    if (options.log != nullptr) {
        if (const int error = log.open(options.log); error != 0) {
            say_log_problem(options.log, error, true);
            if (info.error == RunError::None) {
                info.error = RunError::LogUnusable;
                info.error_number = error;
            }
            status = LOG_FAILED;
            if (options.ocp) {
                const EnglishWords english;
                ocp.error("log-unusable", std::string("--log: ") + std::strerror(error));
            }
        }
    }

    Evidence evidence;
    if (info.error == RunError::None) {
        board_console_ready();
        ProgressLine progress(STDERR_FILENO);
        auto drawn = started - std::chrono::hours(1);
        for (unsigned pass = 1; pass <= options.repeat && !stopping(); ++pass) {
            const auto now = std::chrono::steady_clock::now();
            if (progress.shown() &&
                (now - drawn > std::chrono::milliseconds(250) || progress.resized())) {
                const double elapsed = std::chrono::duration<double>(now - started).count();
                const double left =
                    pass > 1 ? elapsed / (pass - 1) * (options.repeat - pass + 1) : 0.0;
                progress.draw(
                    progress_text(pass, options.repeat, elapsed, left,
                                  pass > 1 ? fault_count(diagnose::diagnose(evidence)) : 0));
                drawn = now;
            }
            g_pass = pass;
            const bool whole = options.quick
                                   ? run_quick_pass(evidence, stopping)
                                   : run_pass(evidence, stopping, options.ocp ? on_check : nullptr);
            if (!whole) break;
        }
        progress.erase();
        // A signal after the last pass ended finds the run complete.
        info.interrupted = evidence.passes < options.repeat && stopping();
        info.signal = info.interrupted ? g_signal : 0;
    }
    const auto ended = std::chrono::steady_clock::now();
    info.end = utc_text(wall_start + (ended - started));
    info.duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(ended - started).count());

    const Diagnosis diagnosis = diagnose::diagnose(evidence);
    const nlohmann::ordered_json record = json_record(info, evidence, diagnosis);
    const auto dump = [&](int indent) {
        return record.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    if (info.error == RunError::None) {
        status = fault_count(diagnosis) > 0 ? FAULT_FOUND : NO_FAULT;
        if (info.interrupted) status = 128 + info.signal;
    }
    if (log.is_open()) {
        if (const int error = log.append(dump(-1) + "\n"); error != 0) {
            say_log_problem(options.log, error, false);
            status = LOG_FAILED;
        }
    }
    // The stream, or the report for a run that ran; the JSON record for
    // every run.
    bool delivered = true;
    if (options.ocp) {
        ocp.end(info, diagnosis);
        delivered = ocp.delivered();
    } else if (options.json || info.error == RunError::None) {
        delivered = write_all(
            STDOUT_FILENO, options.json ? dump(2) + "\n" : human_report(info, evidence, diagnosis));
    }
    if (!delivered) status = undelivered();
    return status;
}
