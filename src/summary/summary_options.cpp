// SPDX-License-Identifier: MIT
// sccio-summary's options read with getopt_long, and its times and shifts.
#include "summary/summary_options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/shown_text.h"

namespace sccio::summary {
namespace {

// Long options only; their values lie above every character, so that
// getopt's optopt tells a long option from a short one.
enum : int {
    JSON = 256,
    CSV,
    RUNS,
    HTML,
    BY,
    SHIFTS,
    SINCE,
    UNTIL,
    SERIAL,
    SERIAL_FILE,
    TREND,
    TARGET,
    CSV_SEPARATOR,
    HELP,
    VERSION
};

// The null flag makes getopt_long return the last value of an entry, which the switch in
// parse_summary_command handles. The entry of zeros ends the table and must stay last.
const option OPTIONS[] = {{"json", no_argument, nullptr, JSON},
                          {"csv", no_argument, nullptr, CSV},
                          {"runs", no_argument, nullptr, RUNS},
                          {"html", required_argument, nullptr, HTML},
                          {"by", required_argument, nullptr, BY},
                          {"shifts", required_argument, nullptr, SHIFTS},
                          {"since", required_argument, nullptr, SINCE},
                          {"until", required_argument, nullptr, UNTIL},
                          {"serial", required_argument, nullptr, SERIAL},
                          {"serial-file", required_argument, nullptr, SERIAL_FILE},
                          {"trend", required_argument, nullptr, TREND},
                          {"target", required_argument, nullptr, TARGET},
                          {"csv-separator", required_argument, nullptr, CSV_SEPARATOR},
                          {"help", no_argument, nullptr, HELP},
                          {"version", no_argument, nullptr, VERSION},
                          {nullptr, 0, nullptr, 0}};

// Works on a copy and returns it with the problem set. A name goes into a message on the terminal,
// so one that fails printable_ascii is dropped and left empty.
SummaryCommand fail(SummaryCommand o, SummaryProblem problem, std::string name = {}) {
    o.problem = problem;
    o.name = printable_ascii(name.c_str(), 80) ? std::move(name) : std::string();
    return o;
}

// Digits at text, exactly n of them, as a number.
bool digits(const char*& text, int n, int& out) {
    // Moves text past the digits it reads. On failure text stays at the character that didn't fit
    // and out holds a partial number, so callers must give up then.
    out = 0;
    for (int i = 0; i < n; ++i, ++text) {
        // The terminating null is no digit either, so a short string stops here and is not read
        // past its end.
        if (*text < '0' || *text > '9') return false;
        out = out * 10 + (*text - '0');
    }
    return true;
}

// Steps over c if it comes next, and otherwise leaves text where it was.
bool expect(const char*& text, char c) {
    if (*text != c) return false;
    ++text;
    return true;
}

// "HH:MM" into minutes after midnight.
bool time_of_day(const char*& text, int& minutes) {
    int h = 0, m = 0;
    // The tests run from left to right and each moves text on, so their order is the format. 24:00
    // is refused.
    if (!digits(text, 2, h) || !expect(text, ':') || !digits(text, 2, m) || h > 23 || m > 59)
        return false;
    // 06:30 gives 390. minutes is written only on success.
    minutes = h * 60 + m;
    return true;
}

// --by's words, each once.
bool add_breakdowns(const char* text, std::vector<Breakdown>& by, std::string& bad) {
    const std::string list = text;
    std::size_t at = 0;
    do {
        // Without a further comma find returns npos, which min turns into the end of the list. For
        // "day,shift" the words are taken at 0 and 4; at then becomes 10, beyond the length 9, and
        // the loop ends.
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string word = list.substr(at, comma - at);
        const auto* found = std::find(BREAKDOWN_NAMES.begin(), BREAKDOWN_NAMES.end(), word);
        if (found == BREAKDOWN_NAMES.end()) {
            bad = word;
            return false;
        }
        // The position among the names is the value of the enumeration, so both must be kept in
        // the same order.
        const auto b = static_cast<Breakdown>(found - BREAKDOWN_NAMES.begin());
        // A repeated word is accepted but adds nothing; the tables keep the order of first
        // mention.
        if (std::find(by.begin(), by.end(), b) == by.end()) by.push_back(b);
        // One past the comma. As the loop also runs when at equals the length, a trailing comma
        // leaves an empty word that is looked up like the others.
        at = comma + 1;
    } while (at <= list.size());
    return true;
}

}  // namespace

// Reads a date, or a date and time with optional seconds, fraction and offset, into milliseconds
// since the epoch. Without an offset it is local time. A date alone means its first moment, or
// with end_of_day the first moment of the next day, which suits a limit that is itself excluded.
std::optional<std::int64_t> parse_instant(const char* text, bool end_of_day) {
    std::tm tm{};
    int year = 0, month = 0, day = 0;
    // The date is checked here because mktime and timegm don't refuse an impossible one: they
    // would carry 2026-02-30 over to 2 March.
    if (!digits(text, 4, year) || !expect(text, '-') || !digits(text, 2, month) ||
        !expect(text, '-') || !digits(text, 2, day) || !calendar_date(year, month, day))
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
            if (!digits(text, 2, tm.tm_sec) || tm.tm_sec > 59) return std::nullopt;
            if (*text == '.' || *text == ',') {
                ++text;
                // Each of the first three digits is worth a tenth of the one before: .25 gives 200
                // + 50 = 250 ms. Further digits are read but dropped, so .1239 gives 123.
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
            // Takes +0530 as well as +05:30; both give 330 minutes.
            const int sign = *text++ == '-' ? -1 : 1;
            int h = 0, m = 0;
            if (!digits(text, 2, h)) return std::nullopt;
            if (*text == ':') ++text;
            if (!digits(text, 2, m) || h > 23 || m > 59) return std::nullopt;
            offset_minutes = sign * (h * 60 + m);
        }
        // Anything left over makes the whole text invalid.
        if (*text != '\0') return std::nullopt;
    }
    // May give a day such as 32 December, which the conversions below carry into January. Raising
    // the day instead of adding 24 hours stays right on days when the clocks change.
    if (date_only && end_of_day) ++tm.tm_mday;
    std::int64_t seconds = 0;
    if (offset_minutes) {
        // timegm reads the fields as UTC, so the offset is taken off: 06:00+02:00 is 04:00 UTC.
        seconds = static_cast<std::int64_t>(timegm(&tm)) - *offset_minutes * 60;
    } else {
        // Lets mktime find out whether summer time applied on that date. The zero from the
        // initialisation would claim standard time and shift summer times by an hour.
        tm.tm_isdst = -1;
        const time_t t = mktime(&tm);
        if (t == static_cast<time_t>(-1)) return std::nullopt;
        seconds = t;
    }
    return seconds * 1000 + milliseconds;
}

// Takes the starts in any order and returns them rising, in minutes after midnight:
// 22:00,06:00,14:00 gives 360, 840, 1320. An empty text or a trailing comma fails, since a time
// must follow.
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
    // Once sorted, equal starts are neighbours. Two shifts with the same start are refused, as one
    // of them would have no length.
    if (std::adjacent_find(shifts.begin(), shifts.end()) != shifts.end()) return std::nullopt;
    return shifts;
}

SummaryCommand parse_summary_command(int argc, char** argv) {
    SummaryCommand o;
    // Keeps getopt from printing its own untranslated messages; the default branch below records
    // the problem instead.
    opterr = 0;
    optind = 1;
    // "-": operands come in their place among the options (LOG --json),
    // whatever the environment says, and "--" ends the options; ":": a
    // missing argument is told apart.
    bool json = false;
    for (int c; (c = getopt_long(argc, argv, "-:", OPTIONS, nullptr)) != -1;) {
        const char* arg = argv[optind - 1];
        switch (c) {
        // The code getopt gives an operand because of the leading "-" in the option string.
        case 1:
            o.files.push_back(optarg);
            break;
        case JSON:
            // Held apart from the format until the loop ends, so that --json with --csv is noticed
            // in either order.
            json = true;
            break;
        case CSV:
            o.options.format = SummaryFormat::Csv;
            break;
        case RUNS:
            o.options.runs = true;
            break;
        case HTML:
            if (*optarg == '\0') return fail(o, SummaryProblem::EmptyHtml);
            o.options.html = optarg;
            break;
        case BY: {
            std::string bad;
            // Repeated --by options add to one list, whereas a repeated --shifts replaces the
            // earlier one.
            if (!add_breakdowns(optarg, o.options.by, bad))
                return fail(o, SummaryProblem::BadBy, bad);
            break;
        }
        case SHIFTS: {
            const auto shifts = parse_shifts(optarg);
            if (!shifts) return fail(o, SummaryProblem::BadShifts);
            o.options.shifts = *shifts;
            break;
        }
        case SINCE:
        case UNTIL: {
            // Only --until takes a bare date to its end, so the same date for both options selects
            // that whole day.
            const auto instant = parse_instant(optarg, c == UNTIL);
            if (!instant)
                return fail(o, SummaryProblem::BadTime, c == SINCE ? "--since" : "--until");
            (c == SINCE ? o.options.since_ms : o.options.until_ms) = *instant;
            break;
        }
        case SERIAL:
            if (!printable_ascii(optarg, 64)) return fail(o, SummaryProblem::BadSerial);
            o.options.serials.emplace_back(optarg);
            break;
        case SERIAL_FILE:
            if (*optarg == '\0') return fail(o, SummaryProblem::EmptySerialFile);
            o.options.serial_file = optarg;
            break;
        case TREND:
            if (std::strcmp(optarg, "hour") != 0 && std::strcmp(optarg, "day") != 0)
                return fail(o, SummaryProblem::BadTrend);
            o.options.trend_hourly = std::strcmp(optarg, "hour") == 0;
            break;
        case TARGET: {
            char* end = nullptr;
            // strtod sets errno on a range error but doesn't clear it, so an old value would look
            // like a failure.
            errno = 0;
            const double t = std::strtod(optarg, &end);
            // strtod also takes leading blanks, signs, "inf" and "nan"; asking for a digit first
            // rules them out. An empty argument fails here too.
            if (*optarg < '0' || *optarg > '9' || *end != '\0' || errno != 0 || !(t <= 100))
                return fail(o, SummaryProblem::BadTarget);
            o.options.target = t;
            break;
        }
        case CSV_SEPARATOR:
            if (std::strcmp(optarg, ",") != 0 && std::strcmp(optarg, ";") != 0)
                return fail(o, SummaryProblem::BadSeparator);
            o.options.separator = *optarg;
            break;
        case HELP:
            // Returns at once, so options after --help aren't examined. A problem before it has
            // already been returned.
            o.help = true;
            return o;
        case VERSION:
            o.version = true;
            return o;
        default: {
            RefusedOption refused = refused_option(OPTIONS, c, arg, JSON);
            o.refused = refused.problem;
            o.candidates = std::move(refused.candidates);
            return fail(o, SummaryProblem::Refused, std::move(refused.name));
        }
        }
    }
    // Operands before "--" came through case 1; what remains here are those after it, taken as
    // files even if they begin with a dash.
    for (int i = optind; i < argc; ++i) o.files.push_back(argv[i]);
    if (json && o.options.format == SummaryFormat::Csv) return fail(o, SummaryProblem::CsvAndJson);
    if (json) o.options.format = SummaryFormat::Json;
    // Checked after the loop, and after the format is settled, so --runs may come before --csv.
    if (o.options.runs && o.options.format != SummaryFormat::Csv)
        return fail(o, SummaryProblem::RunsWithoutCsv);
    // Equal limits are refused too, since --until is excluded and the window would hold no run.
    if (const SummaryOptions& s = o.options; s.since_ms && s.until_ms && *s.until_ms <= *s.since_ms)
        return fail(o, SummaryProblem::InvertedWindow);
    // Last, so that a mistake in the options is reported before a missing log.
    if (o.files.empty()) return fail(o, SummaryProblem::WithoutLog);
    return o;
}

}  // namespace sccio::summary
