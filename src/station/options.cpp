// SPDX-License-Identifier: MIT
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shown_text.h"

namespace sccio::diagnose {
namespace {

// Long options only; their values lie above every character, so that
// getopt's optopt tells a long option from a short one.
enum : int { JSON = 256, OCP, QUICK, SUMMARY, LOG, SERIAL, STATION, REPEAT, HELP, VERSION };

const option OPTIONS[] = {{"json", no_argument, nullptr, JSON},
                          {"ocp", no_argument, nullptr, OCP},
                          {"quick", no_argument, nullptr, QUICK},
                          {"summary", no_argument, nullptr, SUMMARY},
                          {"log", required_argument, nullptr, LOG},
                          {"serial", required_argument, nullptr, SERIAL},
                          {"station", required_argument, nullptr, STATION},
                          {"repeat", required_argument, nullptr, REPEAT},
                          {"help", no_argument, nullptr, HELP},
                          {"version", no_argument, nullptr, VERSION},
                          {nullptr, 0, nullptr, 0}};

// The long option whose value is c.
const char* long_name(int c) {
    for (const option& o : OPTIONS)
        if (o.name != nullptr && o.val == c) return o.name;
    return nullptr;
}

// The option getopt stopped at: an unknown long one as given (without
// "=value"), a known long one by its full name, a short one as "-c".
std::string offending(const char* arg, int option) {
    if (option == 0) {
        if (arg == nullptr) return {};
        const char* equals = std::strchr(arg, '=');
        return equals != nullptr ? std::string(arg, equals) : std::string(arg);
    }
    if (const char* name = long_name(option); name != nullptr) return std::string("--") + name;
    if (option > 0x20 && option < 0x7F) return std::string("-") + static_cast<char>(option);
    return {};
}

// The long options that arg ("--s", "--s=x") is a prefix of.
std::vector<std::string> prefixed(const char* arg) {
    std::vector<std::string> out;
    if (arg == nullptr || std::strncmp(arg, "--", 2) != 0) return out;
    const char* equals = std::strchr(arg, '=');
    const std::string given =
        equals != nullptr ? std::string(arg + 2, equals) : std::string(arg + 2);
    for (const option& o : OPTIONS)
        if (o.name != nullptr && std::strncmp(o.name, given.c_str(), given.size()) == 0)
            out.push_back(std::string("--") + o.name);
    return out;
}

Options fail(Options o, Problem problem, std::string name = {}) {
    o.problem = problem;
    o.name = printable_ascii(name.c_str(), 80) ? std::move(name) : std::string();
    return o;
}

}  // namespace

Options parse_options(int argc, char** argv) {
    Options o;
    opterr = 0;
    optind = 1;
    // "-": operands come in their place among the options (--summary LOG
    // --json), whatever the environment says, and "--" ends the options;
    // ":": a missing argument is told apart.
    std::vector<const char*> operands;
    for (int c; (c = getopt_long(argc, argv, "-:", OPTIONS, nullptr)) != -1;) {
        const char* arg = argv[optind - 1];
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
        case SUMMARY:
            o.summary = true;
            break;
        case QUICK:
            o.quick = true;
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
            break;
        }
        case HELP:
            o.help = true;
            return o;
        case VERSION:
            o.version = true;
            return o;
        case ':':
            return fail(o, Problem::MissingArgument, offending(arg, optopt));
        default:
            // A long option that takes no argument, given one ("--json=x").
            if (optopt >= JSON) return fail(o, Problem::ExtraArgument, offending(arg, optopt));
            if (std::vector<std::string> may_be = prefixed(arg); optopt == 0 && may_be.size() > 1) {
                o.candidates = std::move(may_be);
                return fail(o, Problem::AmbiguousOption, offending(arg, optopt));
            }
            return fail(o, Problem::UnknownOption, offending(arg, optopt));
        }
    }
    for (int i = optind; i < argc; ++i) operands.push_back(argv[i]);
    if (o.json && o.ocp) return fail(o, Problem::JsonAndOcp);
    if (o.summary) {
        if (o.ocp || o.quick || o.log != nullptr || o.serial != nullptr || o.station != nullptr ||
            o.repeat != 1)
            return fail(o, Problem::SummaryAndRun);
        o.files = std::move(operands);
        if (o.files.empty()) return fail(o, Problem::SummaryWithoutLog);
        return o;
    }
    if (!operands.empty()) return fail(o, Problem::Operands);
    return o;
}

}  // namespace sccio::diagnose
