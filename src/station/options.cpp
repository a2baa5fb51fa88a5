// SPDX-License-Identifier: MIT
#include "station/options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/shown_text.h"

namespace sccio::diagnose {
namespace {

// Long options only; their values lie above every character, so that
// getopt's optopt tells a long option from a short one.
enum : int {
    JSON = 256,
    OCP,
    QUICK,
    SUMMARY,
    LOG,
    SERIAL,
    STATION,
    REPEAT,
    HELP,
    VERSION,
    CSV,  // CSV to UNTIL: the options of --summary alone
    RUNS,
    HTML,
    BY,
    SHIFTS,
    SINCE,
    UNTIL,
    SERIAL_FILE,
    TREND,
    TARGET,
    CSV_SEPARATOR,  // the last of the options of --summary alone
    VERBOSE,
    REPAIRED,
    UNTIL_FAIL,
    SCOPE,
    BOARD_MAP
};

const option OPTIONS[] = {{"json", no_argument, nullptr, JSON},
                          {"ocp", no_argument, nullptr, OCP},
                          {"quick", no_argument, nullptr, QUICK},
                          {"summary", no_argument, nullptr, SUMMARY},
                          {"log", required_argument, nullptr, LOG},
                          {"serial", required_argument, nullptr, SERIAL},
                          {"station", required_argument, nullptr, STATION},
                          {"repeat", required_argument, nullptr, REPEAT},
                          {"csv", no_argument, nullptr, CSV},
                          {"runs", no_argument, nullptr, RUNS},
                          {"html", required_argument, nullptr, HTML},
                          {"by", required_argument, nullptr, BY},
                          {"shifts", required_argument, nullptr, SHIFTS},
                          {"since", required_argument, nullptr, SINCE},
                          {"until", required_argument, nullptr, UNTIL},
                          {"serial-file", required_argument, nullptr, SERIAL_FILE},
                          {"trend", required_argument, nullptr, TREND},
                          {"target", required_argument, nullptr, TARGET},
                          {"csv-separator", required_argument, nullptr, CSV_SEPARATOR},
                          {"repaired", no_argument, nullptr, REPAIRED},
                          {"verbose", no_argument, nullptr, VERBOSE},
                          {"until-fail", no_argument, nullptr, UNTIL_FAIL},
                          {"scope", required_argument, nullptr, SCOPE},
                          {"board-map", required_argument, nullptr, BOARD_MAP},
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

// Digits at text, exactly n of them, as a number.
bool digits(const char*& text, int n, int& out) {
    out = 0;
    for (int i = 0; i < n; ++i, ++text) {
        if (*text < '0' || *text > '9') return false;
        out = out * 10 + (*text - '0');
    }
    return true;
}

bool expect(const char*& text, char c) {
    if (*text != c) return false;
    ++text;
    return true;
}

// "HH:MM" into minutes after midnight.
bool time_of_day(const char*& text, int& minutes) {
    int h = 0, m = 0;
    if (!digits(text, 2, h) || !expect(text, ':') || !digits(text, 2, m) || h > 23 || m > 59)
        return false;
    minutes = h * 60 + m;
    return true;
}

// --by's words, each once.
bool add_breakdowns(const char* text, std::vector<Breakdown>& by, std::string& bad) {
    const std::string list = text;
    std::size_t at = 0;
    do {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string word = list.substr(at, comma - at);
        const auto* found = std::find(BREAKDOWN_NAMES.begin(), BREAKDOWN_NAMES.end(), word);
        if (found == BREAKDOWN_NAMES.end()) {
            bad = word;
            return false;
        }
        const auto b = static_cast<Breakdown>(found - BREAKDOWN_NAMES.begin());
        if (std::find(by.begin(), by.end(), b) == by.end()) by.push_back(b);
        at = comma + 1;
    } while (at <= list.size());
    return true;
}

// A digit from 0 to 7 at text into out, text moved past it.
bool octal_digit(const char*& text, unsigned& out) {
    if (*text < '0' || *text > '7') return false;
    out = static_cast<unsigned>(*text++ - '0');
    return true;
}

}  // namespace

std::optional<ScopeTarget> parse_scope_target(const char* text) {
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
    if (*text == '\0') return target;
    if (std::strncmp(text, ":bit", 4) == 0) {
        text += 4;
        target.kind = ScopeKind::Bit;
        if (!octal_digit(text, target.bit) || *text != '\0') return std::nullopt;
        return target;
    }
    unsigned odd = 0;
    if (*text++ != '-' || !octal_digit(text, odd) || *text != '\0' || target.channel % 2 != 0 ||
        odd != target.channel + 1)
        return std::nullopt;
    target.kind = ScopeKind::Pair;
    return target;
}

std::optional<std::int64_t> parse_instant(const char* text, bool end_of_day) {
    std::tm tm{};
    int year = 0, month = 0, day = 0;
    if (!digits(text, 4, year) || !expect(text, '-') || !digits(text, 2, month) ||
        !expect(text, '-') || !digits(text, 2, day) || month < 1 || month > 12 || day < 1 ||
        day > 31)
        return std::nullopt;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    int milliseconds = 0;
    bool date_only = *text == '\0';
    std::optional<int> offset_minutes;  // east of UTC; none: local time
    if (!date_only) {
        if (*text != 'T' && *text != ' ') return std::nullopt;
        ++text;
        int minutes = 0;
        if (!time_of_day(text, minutes)) return std::nullopt;
        tm.tm_hour = minutes / 60;
        tm.tm_min = minutes % 60;
        if (*text == ':') {
            ++text;
            if (!digits(text, 2, tm.tm_sec) || tm.tm_sec > 60) return std::nullopt;
            if (*text == '.' || *text == ',') {
                ++text;
                int place = 100, n = 0;
                if (*text < '0' || *text > '9') return std::nullopt;
                for (; *text >= '0' && *text <= '9'; ++text, ++n)
                    if (n < 3) {
                        milliseconds += (*text - '0') * place;
                        place /= 10;
                    }
            }
        }
        if (*text == 'Z') {
            ++text;
            offset_minutes = 0;
        } else if (*text == '+' || *text == '-') {
            const int sign = *text++ == '-' ? -1 : 1;
            int h = 0, m = 0;
            if (!digits(text, 2, h)) return std::nullopt;
            if (*text == ':') ++text;
            if (!digits(text, 2, m) || h > 23 || m > 59) return std::nullopt;
            offset_minutes = sign * (h * 60 + m);
        }
        if (*text != '\0') return std::nullopt;
    }
    if (date_only && end_of_day) ++tm.tm_mday;
    std::int64_t seconds = 0;
    if (offset_minutes) {
        seconds = static_cast<std::int64_t>(timegm(&tm)) - *offset_minutes * 60;
    } else {
        tm.tm_isdst = -1;
        const time_t t = mktime(&tm);
        if (t == static_cast<time_t>(-1)) return std::nullopt;
        seconds = t;
    }
    return seconds * 1000 + milliseconds;
}

std::optional<std::vector<int>> parse_shifts(const char* text) {
    std::vector<int> shifts;
    for (;;) {
        int minutes = 0;
        if (!time_of_day(text, minutes)) return std::nullopt;
        shifts.push_back(minutes);
        if (*text == '\0') break;
        if (!expect(text, ',')) return std::nullopt;
    }
    std::sort(shifts.begin(), shifts.end());
    if (std::adjacent_find(shifts.begin(), shifts.end()) != shifts.end()) return std::nullopt;
    return shifts;
}

Options parse_options(int argc, char** argv) {
    Options o;
    opterr = 0;
    optind = 1;
    // "-": operands come in their place among the options (--summary LOG
    // --json), whatever the environment says, and "--" ends the options;
    // ":": a missing argument is told apart.
    std::vector<const char*> operands;
    std::string summary_only;  // the first option of --summary given
    bool& repeat_given = o.repeat_given;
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
            o.summary_options.serials.emplace_back(optarg);
            break;
        case REPAIRED:
            o.repaired = true;
            break;
        case SERIAL_FILE:
            if (*optarg == '\0') return fail(o, Problem::MissingArgument, "--serial-file");
            o.summary_options.serial_file = optarg;
            break;
        case TREND:
            if (std::strcmp(optarg, "hour") != 0 && std::strcmp(optarg, "day") != 0)
                return fail(o, Problem::BadTrend);
            o.summary_options.trend_hourly = std::strcmp(optarg, "hour") == 0;
            break;
        case TARGET: {
            char* end = nullptr;
            errno = 0;
            const double t = std::strtod(optarg, &end);
            if (*optarg < '0' || *optarg > '9' || *end != '\0' || errno != 0 || !(t <= 100))
                return fail(o, Problem::BadTarget);
            o.summary_options.target = t;
            break;
        }
        case CSV_SEPARATOR:
            if (std::strcmp(optarg, ",") != 0 && std::strcmp(optarg, ";") != 0)
                return fail(o, Problem::BadSeparator);
            o.summary_options.separator = *optarg;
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
        case SCOPE:
            o.scope = parse_scope_target(optarg);
            if (!o.scope) return fail(o, Problem::BadScope, optarg);
            break;
        case BOARD_MAP:
            if (*optarg == '\0') return fail(o, Problem::EmptyBoardMap);
            o.board_map = optarg;
            break;
        case CSV:
            o.summary_options.format = SummaryFormat::Csv;
            break;
        case RUNS:
            o.summary_options.runs = true;
            break;
        case HTML:
            if (*optarg == '\0') return fail(o, Problem::MissingArgument, "--html");
            o.summary_options.html = optarg;
            break;
        case BY: {
            std::string bad;
            if (!add_breakdowns(optarg, o.summary_options.by, bad))
                return fail(o, Problem::BadBy, bad);
            break;
        }
        case SHIFTS: {
            const auto shifts = parse_shifts(optarg);
            if (!shifts) return fail(o, Problem::BadShifts);
            o.summary_options.shifts = *shifts;
            break;
        }
        case SINCE:
        case UNTIL: {
            const auto instant = parse_instant(optarg, c == UNTIL);
            if (!instant) return fail(o, Problem::BadTime, c == SINCE ? "--since" : "--until");
            (c == SINCE ? o.summary_options.since_ms : o.summary_options.until_ms) = *instant;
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
        if (c >= CSV && c <= CSV_SEPARATOR && summary_only.empty())
            summary_only = std::string("--") + long_name(c);
    }
    for (int i = optind; i < argc; ++i) operands.push_back(argv[i]);
    if (o.json && o.ocp) return fail(o, Problem::JsonAndOcp);
    if (!o.summary && !summary_only.empty()) return fail(o, Problem::SummaryOnly, summary_only);
    // The options of a run that neither --summary nor --scope takes.
    // --serial is a run's board, or with --summary the boards to follow.
    const bool run_option = o.ocp || o.quick || o.log != nullptr || o.station != nullptr ||
                            repeat_given || o.verbose || o.until_fail || o.repaired;
    if (o.summary) {
        if (o.json && o.summary_options.format == SummaryFormat::Csv)
            return fail(o, Problem::CsvAndJson);
        if (o.json) o.summary_options.format = SummaryFormat::Json;
        if (o.summary_options.runs && o.summary_options.format != SummaryFormat::Csv)
            return fail(o, Problem::RunsWithoutCsv);
        if (run_option || o.scope || o.board_map != nullptr) return fail(o, Problem::SummaryAndRun);
        o.serial = nullptr;
        o.files = std::move(operands);
        if (o.files.empty()) return fail(o, Problem::SummaryWithoutLog);
        return o;
    }
    if (!operands.empty()) return fail(o, Problem::Operands);
    o.summary_options.serials.clear();
    if (o.scope && (o.json || run_option || o.serial != nullptr))
        return fail(o, Problem::ScopeAndRun);
    // Until the first fault: --repeat is the most passes it makes.
    if (o.until_fail && !repeat_given) o.repeat = MAX_REPEAT;
    return o;
}

}  // namespace sccio::diagnose
