// SPDX-License-Identifier: MIT
// sccio-diagnose's options read with getopt_long.
#include "station/options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/shown_text.h"

namespace sccio::station {

using diagnose::ScopeKind;
using diagnose::ScopeTarget;
namespace {

// Long options only; their values lie above every character, so that
// getopt's optopt tells a long option from a short one.
enum : int {
    JSON = 256,
    OCP,
    QUICK,
    LOG,
    SERIAL,
    STATION,
    REPEAT,
    HELP,
    VERSION,
    VERBOSE,
    UNTIL_FAIL,
    SOAK,
    SCOPE,
    BOARD_MAP,
    REPAIRED
};

const option OPTIONS[] = {{"json", no_argument, nullptr, JSON},
                          {"ocp", no_argument, nullptr, OCP},
                          {"quick", no_argument, nullptr, QUICK},
                          {"log", required_argument, nullptr, LOG},
                          {"serial", required_argument, nullptr, SERIAL},
                          {"station", required_argument, nullptr, STATION},
                          {"repeat", required_argument, nullptr, REPEAT},
                          {"verbose", no_argument, nullptr, VERBOSE},
                          {"until-fail", no_argument, nullptr, UNTIL_FAIL},
                          {"soak", no_argument, nullptr, SOAK},
                          {"scope", required_argument, nullptr, SCOPE},
                          {"board-map", required_argument, nullptr, BOARD_MAP},
                          {"repaired", no_argument, nullptr, REPAIRED},
                          {"help", no_argument, nullptr, HELP},
                          {"version", no_argument, nullptr, VERSION},
                          {nullptr, 0, nullptr, 0}};

// Takes the options by value and returns them with the problem set, so whatever was parsed before
// the error is still in the result. A name that printable_ascii refuses at a limit of 80 is
// replaced by an empty one.
Options fail(Options o, Problem problem, std::string name = {}) {
    o.problem = problem;
    o.name = printable_ascii(name.c_str(), 80) ? std::move(name) : std::string();
    return o;
}

// A digit from 0 to 7 at text into out, text moved past it.
bool octal_digit(const char*& text, unsigned& out) {
    if (*text < '0' || *text > '7') return false;
    out = static_cast<unsigned>(*text++ - '0');
    return true;
}

}  // namespace

std::optional<ScopeTarget> parse_scope_target(const char* text) {
    // Accepts four forms: "wire3", "scc2", "scc2:bit5" and "scc2-3". Each must end right after its
    // last digit, so "scc12" or "wire3x" gives no target.
    ScopeTarget target;
    if (std::strncmp(text, "wire", 4) == 0) {
        text += 4;
        target.kind = ScopeKind::Wire;
        if (!octal_digit(text, target.bit) || *text != '\0') return std::nullopt;
        return target;
    }
    if (std::strncmp(text, "scc", 3) != 0) return std::nullopt;
    text += 3;
    if (!octal_digit(text, target.channel)) return std::nullopt;
    // A channel alone leaves kind at the default that ScopeTarget gives it.
    if (*text == '\0') return target;
    if (std::strncmp(text, ":bit", 4) == 0) {
        text += 4;
        target.kind = ScopeKind::Bit;
        if (!octal_digit(text, target.bit) || *text != '\0') return std::nullopt;
        return target;
    }
    unsigned odd = 0;
    // A pair is an even channel and the next one: "scc2-3" passes, "scc3-4" and "scc2-4" do not.
    // Stepping past the character before the test is in bounds, since the end of the text was
    // ruled out above.
    if (*text++ != '-' || !octal_digit(text, odd) || *text != '\0' || target.channel % 2 != 0 ||
        odd != target.channel + 1)
        return std::nullopt;
    target.kind = ScopeKind::Pair;
    return target;
}

Options parse_options(int argc, char** argv) {
    Options o;
    opterr = 0;
    optind = 1;
    // "-": operands come in their place among the options, whatever the
    // environment says, and "--" ends the options; ":": a missing argument
    // is told apart.
    std::vector<const char*> operands;
    bool& repeat_given = o.repeat_given;
    std::vector<int> given;  // the options that take one value, so far
    for (int c; (c = getopt_long(argc, argv, "-:", OPTIONS, nullptr)) != -1;) {
        const char* arg = argv[optind - 1];
        // An option that takes one value is given once: a second would
        // silently replace the first.
        if (c == LOG || c == SERIAL || c == STATION || c == REPEAT || c == SCOPE ||
            c == BOARD_MAP) {
            if (std::find(given.begin(), given.end(), c) != given.end())
                return fail(o, Problem::Repeated, std::string("--") + long_option_name(OPTIONS, c));
            given.push_back(c);
        }
        switch (c) {
        case 1:
            operands.push_back(optarg);
            break;
        case JSON:
            o.json = true;
            break;
        case OCP:
            o.ocp = true;
            break;
        case QUICK:
            o.quick = true;
            break;
        case REPAIRED:
            o.repaired = true;
            break;
        case LOG:
            if (*optarg == '\0') return fail(o, Problem::EmptyLog);
            o.log = optarg;
            break;
        case SERIAL:
            if (!printable_ascii(optarg, MAX_LABEL)) return fail(o, Problem::BadSerial);
            o.serial = optarg;
            break;
        case STATION:
            if (!printable_ascii(optarg, MAX_LABEL)) return fail(o, Problem::BadStation);
            o.station = optarg;
            break;
        case REPEAT: {
            char* end = nullptr;
            errno = 0;
            const unsigned long n = std::strtoul(optarg, &end, 10);
            if (*optarg < '0' || *optarg > '9' || *end != '\0' || errno != 0 || n < 1 ||
                n > MAX_REPEAT)
                return fail(o, Problem::BadRepeat);
            o.repeat = static_cast<unsigned>(n);
            repeat_given = true;
            break;
        }
        case VERBOSE:
            o.verbose = true;
            break;
        case UNTIL_FAIL:
            o.until_fail = true;
            break;
        case SOAK:
            o.soak = true;
            break;
        case SCOPE:
            o.scope = parse_scope_target(optarg);
            if (!o.scope) {
                o.value = optarg;
                return fail(o, Problem::BadScope);
            }
            break;
        case BOARD_MAP:
            if (*optarg == '\0') return fail(o, Problem::EmptyBoardMap);
            o.board_map = optarg;
            break;
        // --help and --version are answered once every option is read: a
        // bad one beside them is a usage error all the same.
        case HELP:
            o.help = true;
            break;
        case VERSION:
            o.version = true;
            break;
        default: {
            RefusedOption refused = refused_option(OPTIONS, c, arg, JSON);
            o.refused = refused.problem;
            o.candidates = std::move(refused.candidates);
            return fail(o, Problem::Refused, std::move(refused.name));
        }
        }
    }
    for (int i = optind; i < argc; ++i) operands.push_back(argv[i]);
    if (o.help || o.version) return o;
    if (o.json && o.ocp) return fail(o, Problem::JsonAndOcp);
    // The options of a run that --scope does not take.
    const bool run_option = o.ocp || o.quick || o.log != nullptr || o.serial != nullptr ||
                            o.station != nullptr || repeat_given || o.verbose || o.until_fail ||
                            o.soak || o.repaired;
    if (!operands.empty()) return fail(o, Problem::Operands);
    if (o.scope && (o.json || run_option)) return fail(o, Problem::ScopeAndRun);
    // Until the first fault: --repeat is the most passes it makes.
    if (o.soak && o.until_fail) return fail(o, Problem::SoakAndUntilFail);
    if ((o.until_fail || o.soak) && !repeat_given) o.repeat = MAX_REPEAT;
    return o;
}

}  // namespace sccio::station
