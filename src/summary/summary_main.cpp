// SPDX-License-Identifier: MIT
// sccio-summary: the summary of test stations' logs, for a line's test
// engineer or a supervisor: yield, what fails most, retests, the boards
// that never passed. It holds no privilege and never reaches the board;
// anyone who may read the logs may run it.
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstring>
#include <string>

#include "common/error_line.h"
#include "common/signals.h"
#include "common/standard_streams.h"
#include "common/write_all.h"
#include "station/exit_status.h"
#include "station/i18n.h"
#include "station/wording.h"
#include "summary/summary.h"
#include "summary/summary_options.h"

namespace {

using namespace sccio;
using namespace sccio::station;
using namespace sccio::summary;

// The signals that end the summary at once, in whatever phase.
constexpr std::initializer_list<int> ENDING_SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Zero means that no signal has come. The type is one that a handler may write while the program
// reads it.
volatile std::sig_atomic_t g_signal = 0;  // the first that came

// Only stores the number, since little else is allowed inside a handler. A later signal doesn't
// replace the first, so the number that main's callback hands to summarise stays the same once
// set.
extern "C" void on_ending_signal(int signal) {
    if (g_signal == 0) g_signal = signal;
}

// Handed to summarise as a plain function pointer, so it can take no state but the global.
bool stopping() {
    return g_signal != 0;
}

// A signal ignored when the program was started stays ignored; a reader
// that went away is a failed write, said so; a file grown past the size
// limit is one too.
void install_signal_handling() {
    const sigset_t ending = signal_set(ENDING_SIGNALS);
    for (const int signal : ENDING_SIGNALS)
        install_unless_ignored(signal, on_ending_signal, &ending);
    // Both signals end the process by default, before it could print a message. Ignored, they let
    // the write fail with EPIPE or EFBIG, and that errno supplies the text in undelivered.
    install_handler(SIGPIPE, SIG_IGN);
    install_handler(SIGXFSZ, SIG_IGN);
}

// The name the program was started under, without its directory, so that messages and help match
// what the user typed.
const char* name() {
    return program_invocation_short_name;
}

// Turns the parser's code into a translated sentence. The parser runs before the locale is set and
// so returns codes instead of text. The switch has no default, which lets the compiler warn of a
// new problem without a sentence here.
std::string problem_text(const SummaryCommand& c) {
    switch (c.problem) {
    case SummaryProblem::None:
        break;
    case SummaryProblem::Refused:
        return refused_option_text(c.refused, c.name, c.candidates);
    case SummaryProblem::WithoutLog:
        return _("no log given: name at least one (-: standard input)");
    case SummaryProblem::EmptyHtml:
        return _("--html needs a file name");
    case SummaryProblem::BadBy:
        // The name is the word that was refused. It is empty, and shown as '', when fail dropped
        // it as unprintable.
        return format(_("--by takes station, day, shift, day_shift or serial, not '%1$s'"),
                      {c.name});
    case SummaryProblem::BadShifts:
        return _("--shifts takes the start of each shift as HH:MM, separated by commas");
    case SummaryProblem::BadTime:
        // Here the name is the option, --since or --until, not the value given to it.
        return format(_("%1$s takes an ISO 8601 date or time, such as 2026-12-23 or "
                        "2026-12-23T06:00"),
                      {c.name});
    case SummaryProblem::InvertedWindow:
        return _("--until must be later than --since");
    case SummaryProblem::CsvAndJson:
        return _("--csv and --json exclude each other");
    case SummaryProblem::RunsWithoutCsv:
        return _("--runs is a table of --csv: give --csv with it");
    case SummaryProblem::BadSerial:
        return _("--serial takes 1 to 64 printable ASCII characters");
    case SummaryProblem::EmptySerialFile:
        return _("--serial-file needs a file name");
    case SummaryProblem::BadTrend:
        return _("--trend takes hour or day");
    case SummaryProblem::BadTarget:
        return _("--target takes a first-pass yield in percent, from 0 to 100");
    case SummaryProblem::BadSeparator:
        return _("--csv-separator takes , or ;");
    }
    return {};
}

// Writes both lines to standard error, leaving standard output empty for a program that reads the
// summary from it.
int usage_error(const SummaryCommand& c) {
    error_line(problem_text(c));
    // As GNU tools say it: the problem, then where to read more.
    write_all(STDERR_FILENO, try_help_text(name()) + "\n");
    return USAGE;
}

// Takes the error number as an argument so that the caller reads errno straight after the failed
// write, before another call can change it.
int undelivered(int error) {
    error_line(undelivered_text(std::strerror(error)));
    return LOG_FAILED;
}

// Returns whether the text was written in full; on false, main takes the reason from errno. The
// whole help is one translatable message, so its columns must be kept in each translation.
bool print_help() {
    const std::string text =
        format(_("Usage: %1$s [OPTION]... LOG...\n"
                 "Summarises the records that test stations keep of their runs (one JSON\n"
                 "line each, as sccio-diagnose --log writes them; -: standard input): yield,\n"
                 "failures, retests, the boards that never passed.\n"
                 "\n"
                 "  --json           print one JSON document instead of the text\n"
                 "  --csv            print its tables as CSV instead\n"
                 "  --runs           with --csv: one row per run instead\n"
                 "  --html FILE      also write a page with charts to FILE\n"
                 "  --by WHAT        a table by station, day, shift, day_shift (each shift of\n"
                 "                   each day) or serial (a list, separated by commas)\n"
                 "  --serial SN      the runs of board SN, in order (may be given again)\n"
                 "  --serial-file F  the runs of the boards whose serials F holds, one a line\n"
                 "  --trend WHEN     the yield over time by hour or by day\n"
                 "  --target PCT     the first-pass yield aimed at, drawn on the page\n"
                 "  --csv-separator C\n"
                 "                   , (the default) or ; for a comma-decimal spreadsheet\n"
                 "  --shifts LIST    the start of each shift, local time (06:00,14:00,22:00)\n"
                 "  --since TIME     only runs started at TIME (ISO 8601) or later\n"
                 "  --until TIME     only runs started before TIME (a date: until its end)\n"
                 "  --help           print this help and exit\n"
                 "  --version        print the version and exit\n"
                 "\n"
                 "Exit status: 0 the summary made in full, 2 usage error, 4 a log could not\n"
                 "be read or the summary not written, 128+N ended by signal N (130: Ctrl+C).\n"
                 "See %2$s(1).\n"),
               {name(), "sccio-summary"});
    return write_all(STDOUT_FILENO, text);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first, so that a signal during the later steps is already recorded instead of ending
    // the program by default.
    install_signal_handling();
    hold_standard_streams();
    // Parsed while the program is still in the C locale it starts in. strtod follows the locale,
    // so after setlocale a comma-decimal one would stop at the point of --target 97.5 and refuse
    // it. A problem found here is reported only after the wording is bound.
    const SummaryCommand command = parse_summary_command(argc, argv);
    std::setlocale(LC_ALL, "");
    bind_wording(catalogue_found(SCCIO_LOCALEDIR).c_str());
    if (command.problem != SummaryProblem::None) return usage_error(command);
    // Needs no check for logs: the parser returns as soon as it meets --help or --version, before
    // it asks for a file.
    if (command.help) return print_help() ? NO_FAULT : undelivered(errno);
    if (command.version)
        return write_all(STDOUT_FILENO, std::string(name()) + " " + SCCIO_VERSION + "\n")
                   ? NO_FAULT
                   : undelivered(errno);
    // The lambda captures nothing and so converts to the function pointer summarise expects. It
    // reads g_signal when called, not now, and gives the number behind the 128+N exit status in
    // the help.
    return summarise(command.files, command.options, stopping,
                     [] { return static_cast<int>(g_signal); });
}
