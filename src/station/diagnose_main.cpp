// SPDX-License-Identifier: MIT
// sccio-diagnose: says what is broken on the SCC and binary I/O board, not
// only that something is. It runs the self-test's 21 checks and the probes
// that localise a fault, prints its findings, and can keep a record.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "board/board_ports.h"
#include "board/linked_board.h"
#include "common/error_line.h"
#include "common/shown_text.h"
#include "common/signals.h"
#include "common/standard_streams.h"
#include "common/write_all.h"
#include "diagnose/diagnosis.h"
#include "station/board_map.h"
#include "station/exit_status.h"
#include "station/i18n.h"
#include "station/log_file.h"
#include "station/ocp.h"
#include "station/options.h"
#include "station/progress.h"
#include "station/record.h"
#include "station/report.h"
#include "station/run_output.h"
#include "station/soak_screen.h"
#include "station/soak_words.h"
#include "station/wording.h"
#include "terminal/raw_keys.h"

namespace {

using namespace sccio;
using namespace sccio::diagnose;
using namespace sccio::station;

// The signals that end a run: the pass in progress is abandoned, and the
// run still leaves its record.
constexpr std::initializer_list<int> ENDING_SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t g_signal = 0;       // the first that came
volatile std::sig_atomic_t g_last_signal = 0;  // and the last
volatile std::sig_atomic_t g_signals = 0;      // how many came

// Looked at between two loops of --scope: set once a second by the
// interval timer, and by an ending signal.
volatile std::sig_atomic_t g_wake = 0;

extern "C" void on_ending_signal(int signal) {
    if (g_signal == 0) g_signal = signal;
    g_last_signal = signal;
    g_signals = g_signals + 1;
    g_wake = 1;
}

extern "C" void on_tick(int) {
    g_wake = 1;
}

bool stopping() {
    return g_signal != 0;
}

// The wait for the log's lock ends on an ending signal that comes while it
// waits; the one that ended the run (whose record is being kept) does not.
std::sig_atomic_t g_signals_before_log = 0;
bool new_signal() {
    return g_signals != g_signals_before_log;
}

// Installed first thing in main, so that a signal from then on ends the
// program with its documented status; one that comes earlier, while the
// dynamic loader still runs, meets no handler yet and ends the program by
// its default action (the manual page says so). A signal ignored when the
// program was started (nohup, a background job without job control) stays
// ignored.
void install_signal_handling() {
    const sigset_t ending = signal_set(ENDING_SIGNALS);
    for (const int signal : ENDING_SIGNALS)
        install_unless_ignored(signal, on_ending_signal, &ending);
    // A reader that went away is a failed write, said so, not a silent death;
    // so is a file grown past the size limit (EFBIG), whose torn part is
    // taken out again.
    install_handler(SIGPIPE, SIG_IGN);
    install_handler(SIGXFSZ, SIG_IGN);
}

const char* name() {
    return program_invocation_short_name;
}

void say(const std::string& line) {
    error_line(line);
}

#ifdef SCCIO_LOCALEDIR_FROM_ENVIRONMENT
// The board model's twin may run from the build folder, where the
// catalogue is built beside it; the program for the board reads only the
// installed catalogue.
std::string catalogue_folder() {
    return catalogue_found(SCCIO_LOCALEDIR);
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

// The bytes of a refused value shown before the rest is "...".
constexpr std::size_t MAX_SHOWN_VALUE = 80;

std::string problem_text(const Options& o) {
    switch (o.problem) {
    case Problem::None:
        break;
    case Problem::Refused:
        return refused_option_text(o.refused, o.name, o.candidates);
    case Problem::EmptyLog:
        return _("--log needs a file name");
    case Problem::BadSerial:
        return _("--serial takes 1 to 64 printable ASCII characters");
    case Problem::BadStation:
        return _("--station takes 1 to 64 printable ASCII characters");
    case Problem::BadRepeat:
        return format(_("--repeat takes a number from %1$s to %2$s"),
                      {number(1), number(MAX_REPEAT)});
    case Problem::Operands:
        return _("no arguments are taken besides the options");
    case Problem::JsonAndOcp:
        return _("--json and --ocp exclude each other");
    case Problem::EmptyBoardMap:
        return _("--board-map needs a file name");
    case Problem::BadScope:
        return format(_("--scope takes sccN, sccN:bitK, sccN-M (an even channel and the odd one "
                        "above it) or wireK, with N and K from 0 to 7, not '%1$s'"),
                      {in_message_charset(shown(o.value, Shown::Printable, MAX_SHOWN_VALUE))});
    case Problem::ScopeAndRun:
        return _(
            "--scope repeats one access pattern and keeps no record: it takes no option "
            "of a run but --board-map");
    case Problem::SoakAndUntilFail:
        return _("--soak and --until-fail exclude each other");
    case Problem::Repeated:
        return format(_("option '%1$s' given twice: it takes one value"), {o.name});
    }
    return {};
}

int usage_error(const Options& o) {
    say(problem_text(o));
    // As GNU tools say it: the problem, then where to read more.
    write_all(STDERR_FILENO, try_help_text(name()) + "\n");
    return USAGE;
}

// Says that standard output refused what was written to it (error is the
// write's): status 4.
int undelivered(int error) {
    say(undelivered_text(std::strerror(error)));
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
                 "  --repaired       the board was repaired since its last run (for the record)\n"
                 "  --repeat N       run the checks and probes N times (1 to %3$s) and\n"
                 "                   report intermittent faults over all passes\n"
                 "  --until-fail     repeat the passes until the first fault shows, then beep\n"
                 "                   (with --repeat N: at most N passes)\n"
                 "  --soak           repeat the passes until q or Ctrl+C, listing each pass\n"
                 "                   that saw a bad read (p or space pauses; with --repeat N:\n"
                 "                   at most N passes)\n"
                 "  --verbose        the whole report: every check and every component\n"
                 "  --board-map FILE where the board's chips, pins and contacts are (TOML;\n"
                 "                   /etc/sccio/board-map.toml by default, if it exists)\n"
                 "  --scope TARGET   repeat one access pattern until Ctrl+C, for an\n"
                 "                   oscilloscope: sccN, sccN:bitK, sccN-M or wireK\n"
                 "  --help           print this help and exit\n"
                 "  --version        print the version and exit\n"
                 "\n"
                 "Exit status: 0 no fault found, 1 a fault found, 2 usage error, 3 no access\n"
                 "to the board's ports, 4 the log could not be written, 128+N ended by signal N\n"
                 "(130: Ctrl+C).\n"
                 "See %2$s(1).\n"),
               {name(), "sccio-diagnose", number(MAX_REPEAT)});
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
    const std::string why = file_error_text(error);
    say(format(before_run ? _("--log %1$s: %2$s; nothing was run")
                          : _("--log %1$s: %2$s; the record was not kept"),
               {shown, why}));
}

#ifdef SCCIO_LOCALEDIR_FROM_ENVIRONMENT
// The board model's twin takes its default map from SCCIO_BOARD_MAP, where
// set, so that a test need not put one into /etc.
const char* default_board_map() {
    const char* from = std::getenv("SCCIO_BOARD_MAP");
    return from != nullptr ? from : DEFAULT_BOARD_MAP;
}
#else
const char* default_board_map() {
    return DEFAULT_BOARD_MAP;
}
#endif

// The board map, read once no privilege is held: --board-map's, or the
// default one where it exists. False when it cannot be used (said so).
bool read_the_map(const Options& options, bool& mapped, BoardMap& map) {
    const char* path = options.board_map != nullptr ? options.board_map : default_board_map();
    mapped = false;
    const std::optional<MapError> error = read_board_map(path, map);
    if (!error) {
        mapped = true;
        return true;
    }
    if (options.board_map == nullptr && error->problem == MapProblem::Unreadable &&
        error->error == ENOENT)
        return true;
    say(map_error_text(*error, path));
    return false;
}

// The terminal the program was started from, for a beep: standard error
// where it is one, else the controlling terminal; never a file or a pipe.
void beep() {
    if (isatty(STDERR_FILENO) == 1) {
        write_all(STDERR_FILENO, "\a");
        return;
    }
    const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    if (isatty(tty) == 1) write_all(tty, "\a");
    ::close(tty);
}

// The port grant, after which the program holds no privilege, and then its
// language. What went wrong with the ports is said once no privilege is
// held, in the user's language; a program that could not even give them up
// says it as it is, and ends. A status comes back when the program must end
// at once; a refusal is said and left to the caller.
std::optional<int> open_the_board(BoardOpening& opened) {
    opened = board_open();
    if (opened.access == BoardAccess::Malformed) {
        say(board_access_text(opened, name()));
        return USAGE;
    }
    if (opened.still_privileged) {
        say(board_access_text(opened, name()));
        _exit(NO_ACCESS);
    }
    set_language();
    if (opened.access == BoardAccess::Refused) say(board_access_text(opened, name()));
    return std::nullopt;
}

// The columns the scope's status line leaves free at the right.
constexpr unsigned SCOPE_KEEP_COLUMNS = 3;

// --scope: one access pattern without end, until an ending signal; once a
// second, between two whole patterns, how many loops so far and whether
// the last read back as written. No record is kept.
int scope(const Options& options) {
    BoardOpening opened;
    if (const std::optional<int> ended = open_the_board(opened)) return *ended;
    if (opened.access == BoardAccess::Refused) return NO_ACCESS;
    bool mapped = false;
    BoardMap map;
    if (!read_the_map(options, mapped, map)) return USAGE;
    const ScopeTarget& target = *options.scope;
    // Where to probe: what a finding on that bit, pair or wire points at.
    std::vector<Place> places;
    if (mapped) {
        Finding at;
        at.component = target.kind == ScopeKind::Wire ? Component::Binio : Component::Scc;
        at.kind = target.kind == ScopeKind::Wire  ? Kind::Open
                  : target.kind == ScopeKind::Bit ? Kind::Stuck
                                                  : Kind::Constant;
        if (target.kind == ScopeKind::Wire) at.wires = {target.bit};
        if (target.kind != ScopeKind::Wire) at.channels = {target.channel};
        if (target.kind == ScopeKind::Pair) at.channels.push_back(target.channel + 1);
        if (target.kind == ScopeKind::Bit) at.bits = {target.bit};
        places = places_of(map, at);
    }
    say(scope_start_text(target, places));
    board_console_ready();
    ProgressLine progress(STDERR_FILENO);
    install_handler(SIGALRM, on_tick, nullptr, SA_RESTART);
    const itimerval second{{1, 0}, {1, 0}};
    setitimer(ITIMER_REAL, &second, nullptr);
    const auto started = std::chrono::steady_clock::now();
    ScopeTally tally;
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    for (;;) {
        g_wake = 0;
        if (stopping()) break;
        scope_loop(target, g_wake, tally);
        if (stopping()) break;
        const std::string status = scope_status_text(target, tally, elapsed());
        // Three columns short: the "^C" the terminal echoes at the break
        // key fits behind it, and the last status is drawn over both.
        if (progress.shown())
            progress.draw(status, SCOPE_KEEP_COLUMNS);
        else
            say(status);
    }
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    // The last status stays, cut to the terminal's width as the live one.
    if (progress.shown()) {
        progress.draw(scope_status_text(target, tally, elapsed()), SCOPE_KEEP_COLUMNS);
        write_all(STDERR_FILENO, "\n");
    } else {
        say(scope_status_text(target, tally, elapsed()));
    }
    return ENDED_BY_SIGNAL + g_signal;
}

// One run of the checks and probes, from its start to its delivery.
struct Run {
    explicit Run(const Options& given)
        : options(given),
          output(make_run_output(given.ocp    ? OutputFormat::Ocp
                                 : given.json ? OutputFormat::Json
                                              : OutputFormat::Report,
                                 STDOUT_FILENO, given.verbose)) {}
    const Options& options;
    std::unique_ptr<RunOutput> output;  // the report, the JSON record or the OCP stream
    RunInfo info;
    std::chrono::system_clock::time_point wall_start;
    std::chrono::steady_clock::time_point started;
    RecordLog log;
    Evidence evidence;
    int status = NO_FAULT;
};

// Help, the version or a usage error: no run, and no port asked for.
int answer_without_a_run(const Options& options) {
    if (!board_give_up_privileges()) return NO_ACCESS;
    set_language();
    if (options.problem != Problem::None) return usage_error(options);
    if (options.help) return print_help() ? NO_FAULT : undelivered(errno);
    if (!write_all(STDOUT_FILENO, std::string(name()) + " " + SCCIO_VERSION + "\n"))
        return undelivered(errno);
    return NO_FAULT;
}

// The run's start: the port grant, after which the program holds no
// privilege, its language, the run's metadata, the stream's start and the
// log. What cannot start is said, and kept as the run's error; a status
// comes back only when the program must end at once.
std::optional<int> start_run(Run& run, int argc, char** argv) {
    const Options& options = run.options;
    BoardOpening opened;
    if (const std::optional<int> ended = open_the_board(opened)) return *ended;
    bool mapped = false;
    BoardMap map;
    if (!read_the_map(options, mapped, map)) return USAGE;

    run.wall_start = std::chrono::system_clock::now();
    run.started = std::chrono::steady_clock::now();
    std::string command_line;
    for (int i = 0; i < argc; ++i) {
        if (i != 0) command_line += ' ';
        command_line += argv[i];
    }
    const std::string host = host_name();
    run.info = begin_run({.program = argc > 0 && argv[0] != nullptr ? name() : "sccio-diagnose",
                          .version = SCCIO_VERSION,
                          .simulated = board_is_simulated(),
                          .simulation = board_description_text(),
                          .host = host,
                          .station = options.station != nullptr ? options.station : "",
                          .serial = options.serial != nullptr ? options.serial : "",
                          .command_line = command_line,
                          .passes = options.repeat,
                          .quick = options.quick,
                          .repaired = options.repaired},
                         run.wall_start);
    RunInfo& info = run.info;
    info.until_fail = options.until_fail;
    info.mapped = mapped;
    info.map = std::move(map);
    run.output->start(info);
    if (opened.access == BoardAccess::Refused) {
        info.error = RunError::PortsRefused;
        info.error_number = opened.error;
        run.status = NO_ACCESS;
        run.output->error(OcpError::PortsRefused, opened.error);
    }
    if (options.log != nullptr) {
        if (const int error = run.log.open(options.log); error != 0) {
            say_log_problem(options.log, error, true);
            if (info.error == RunError::None) {
                info.error = RunError::LogUnusable;
                info.error_number = error;
            }
            run.status = LOG_FAILED;
            run.output->error(OcpError::LogUnusable, error);
        }
    }
    return std::nullopt;
}

// --soak: what the keys and the screen need between two checks.
struct Soak {
    Run* run = nullptr;
    SoakScreen* screen = nullptr;
    RawKeys* keys = nullptr;
    unsigned pass = 0;
    bool paused = false;
    std::deque<std::string> lines;  // the newest entries, as the screen shows them
};
Soak g_soak;

void draw_soak() {
    const Run& run = *g_soak.run;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started).count();
    g_soak.screen->draw({soak_header_text(g_soak.pass, run.options.repeat, run.options.repeat_given,
                                          elapsed, run.info.soak),
                         soak_keys_text(g_soak.paused), ""},
                        g_soak.lines);
}

// Looked at after each check and probe: q ends the loop, p or space
// pauses it until p, space or q.
volatile std::sig_atomic_t g_quit = 0;
bool soak_stopping() {
    if (stopping() || g_quit) return true;
    const auto is_pause = [](int k) { return k == 'p' || k == 'P' || k == ' '; };
    const auto is_quit = [](int k) { return k == 'q' || k == 'Q'; };
    const int key = g_soak.keys->key();
    if (is_quit(key)) g_quit = 1;
    if (!is_pause(key)) return g_quit != 0;
    g_soak.paused = true;
    draw_soak();
    while (!stopping()) {
        g_wake = 0;
        const int next = g_soak.keys->wait_key(g_wake, 500);
        if (is_quit(next)) g_quit = 1;
        if (is_quit(next) || is_pause(next)) break;
        if (RawKeys::continued()) draw_soak();  // back from Ctrl+Z and fg
    }
    g_soak.paused = false;
    draw_soak();
    return stopping() || g_quit;
}

// The soak loop: passes until q, Ctrl+C or the most passes. Each pass that
// saw a bad read adds an entry to the error list, with a bell when that
// place and those bits are new; the screen shows the header and the newest
// entries. The terminal is raw only while the loop runs.
void run_soak(Run& run) {
    const Options& options = run.options;
    RunInfo& info = run.info;
    Evidence& evidence = run.evidence;
    info.soak.on = true;
    board_console_ready();
    SoakScreen screen(STDERR_FILENO);
    RawKeys keys(STDIN_FILENO);
    g_soak = {&run, &screen, &keys, 0, false, {}};
    auto drawn = std::chrono::steady_clock::now() - std::chrono::hours(1);
    for (unsigned pass = 1; pass <= options.repeat && !stopping() && !g_quit; ++pass) {
        g_soak.pass = pass;
        const SoakMark before = soak_mark(evidence);
        const bool whole = options.quick
                               ? run_quick_pass(evidence, soak_stopping)
                               : run_pass(evidence, soak_stopping, run.output->checks(pass));
        const auto now = std::chrono::steady_clock::now();
        const auto ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - run.started).count());
        const SoakError* error = info.soak.add_pass(before, evidence, pass, ms);
        if (error != nullptr) {
            std::vector<Place> places;
            if (info.mapped) places = places_of(info.map, soak_finding(*error));
            // Two channels of a pair on one chip name its pins once.
            for (std::size_t i = 0; i < places.size(); ++i)
                for (std::size_t j = places.size(); j-- > i + 1;)
                    if (places[j].part == places[i].part && places[j].pin == places[i].pin)
                        places.erase(places.begin() + static_cast<std::ptrdiff_t>(j));
            const std::string text = soak_error_text(*error, places);
            g_soak.lines.push_back(text);
            if (g_soak.lines.size() > SOAK_SHOWN) g_soak.lines.pop_front();
            if (!screen.shown()) screen.line(text);
            if (error->new_error) beep();
            run.output->soak_pass(*error);
        }
        if (error != nullptr || now - drawn > std::chrono::milliseconds(250) ||
            RawKeys::continued()) {
            draw_soak();
            drawn = now;
        }
        if (!whole) break;
    }
    draw_soak();
    // q ends the loop as asked; a signal interrupts it.
    info.interrupted = evidence.passes < options.repeat && stopping();
    info.signal = info.interrupted ? g_signal : 0;
}

// The passes, for a run that started, with the progress line; an ending
// signal stops them after the check or probe in progress.
void run_passes(Run& run) {
    const Options& options = run.options;
    RunInfo& info = run.info;
    Evidence& evidence = run.evidence;
    if (info.error == RunError::None && options.soak) {
        run_soak(run);
    } else if (info.error == RunError::None) {
        board_console_ready();
        ProgressLine progress(STDERR_FILENO);
        auto drawn = run.started - std::chrono::hours(1);
        for (unsigned pass = 1; pass <= options.repeat && !stopping(); ++pass) {
            const auto now = std::chrono::steady_clock::now();
            if (progress.shown() &&
                (now - drawn > std::chrono::milliseconds(250) || progress.resized())) {
                const double elapsed = std::chrono::duration<double>(now - run.started).count();
                const double left =
                    pass > 1 ? elapsed / (pass - 1) * (options.repeat - pass + 1) : 0.0;
                progress.draw(
                    options.until_fail
                        ? until_fail_progress_text(pass, options.repeat, options.repeat_given,
                                                   elapsed)
                        : progress_text(pass, options.repeat, elapsed, left,
                                        pass > 1 ? fault_count(diagnose::diagnose(evidence)) : 0));
                drawn = now;
            }
            const bool whole = options.quick
                                   ? run_quick_pass(evidence, stopping)
                                   : run_pass(evidence, stopping, run.output->checks(pass));
            if (!whole) break;
            // Until the first fault: a read that differed, or a finding.
            if (options.until_fail &&
                (evidence.any_read_differed() || !diagnose::diagnose(evidence).findings.empty())) {
                progress.erase();
                beep();
                break;
            }
        }
        progress.erase();
        // A signal after the last pass ended finds the run complete.
        info.interrupted = evidence.passes < options.repeat && stopping();
        info.signal = info.interrupted ? g_signal : 0;
    }
    const auto ended = std::chrono::steady_clock::now();
    info.end = utc_text(run.wall_start + (ended - run.started));
    info.duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(ended - run.started).count());
}

// The record into the log, for a run that has one; what kept it out is
// said, and decides the status.
void keep_the_record(Run& run, const std::function<std::string()>& line) {
    const Options& options = run.options;
    g_signals_before_log = g_signals;
    const RecordLog::Appended appended = run.log.append(
        [&](std::uint64_t cut_bytes, std::uint64_t kept_bytes) {
            run.info.log_cut_bytes = cut_bytes;
            run.info.log_kept_bytes = kept_bytes;
            return line() + "\n";
        },
        new_signal, LOG_LOCK_WAIT);
    if (appended.kept_bytes != 0)
        say(format(P_("--log %1$s: its last line (%2$s byte) was not one of our records; it was "
                      "ended with a newline and kept",
                      "--log %1$s: its last line (%2$s bytes) was not one of our records; it was "
                      "ended with a newline and kept",
                      appended.kept_bytes),
                   {shown_name(options.log), number(appended.kept_bytes)}));
    if (appended.error == 0) return;
    OcpError why = OcpError::LogNotWritten;
    if (appended.stopped) {
        const char* abbrev = sigabbrev_np(g_last_signal);
        say(format(_("--log %1$s: ended by SIG%2$s while waiting for its lock; the record "
                     "was not kept"),
                   {shown_name(options.log), abbrev != nullptr ? abbrev : "?"}));
        why = OcpError::LockWaitEnded;
        run.status = ENDED_BY_SIGNAL + g_last_signal;
    } else if (appended.timed_out) {
        say(format(_("--log %1$s: its lock was not free within %2$s seconds (another "
                     "process holds it); the record was not kept"),
                   {shown_name(options.log), number(LOG_LOCK_WAIT.count())}));
        why = OcpError::LockNotFree;
        run.status = LOG_FAILED;
    } else {
        say_log_problem(options.log, appended.error, false);
        run.status = LOG_FAILED;
    }
    run.output->error(why, appended.error);
}

// What the run found: its result, the record in the log, and the output
// on standard output. Returns the status.
int deliver(Run& run) {
    const RunInfo& info = run.info;
    const Evidence& evidence = run.evidence;
    const Diagnosis diagnosis = diagnose::diagnose(evidence);
    if (info.error == RunError::None) {
        run.status =
            run_result(info, evidence, diagnosis) == RunResult::Fail ? FAULT_FOUND : NO_FAULT;
        if (info.interrupted) run.status = ENDED_BY_SIGNAL + info.signal;
    }
    run.output->diagnosed(info, diagnosis);
    if (run.log.is_open())
        keep_the_record(run, [&] { return record_text(info, evidence, diagnosis); });
    int write_error = 0;
    if (!run.output->deliver(info, evidence, diagnosis, write_error))
        run.status = undelivered(write_error);
    return run.status;
}

}  // namespace

int main(int argc, char** argv) {
    install_signal_handling();
    hold_standard_streams();
    const Options options = parse_options(argc, argv);
    if (options.help || options.version || options.problem != Problem::None)
        return answer_without_a_run(options);
    if (options.scope) return scope(options);
    Run run(options);
    if (const std::optional<int> ended = start_run(run, argc, argv)) return *ended;
    run_passes(run);
    return deliver(run);
}
