// SPDX-License-Identifier: MIT
// The reader of station logs: each line checked against the record's rules.
#include "summary/log_record.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "checks/run_order.h"

namespace sccio::summary {

using diagnose::BITS_FROM_NAMES;
using diagnose::BOARD_NAMES;
using diagnose::Component;
using diagnose::COMPONENT_NAMES;
using diagnose::Kind;
using diagnose::KIND_NAMES;
using diagnose::RECORD_CHECKS;
using diagnose::RECORD_OUTPUTS;
using diagnose::RECORD_SCHEMA;
using diagnose::RecordedSignal;
using diagnose::RUN_ERROR_NAMES;
using diagnose::RUN_RESULT_NAMES;
using diagnose::RunError;
using diagnose::SIGNAL_NAMES;
using diagnose::STATUS_NAMES;
using diagnose::VERDICT_NAMES;

static_assert(RECORD_PADDING >= simdjson::SIMDJSON_PADDING);

namespace {

using simdjson::ondemand::array;
using simdjson::ondemand::json_type;
using simdjson::ondemand::object;
using simdjson::ondemand::value;

// The names compared are short: a loop of their own, not a call.
bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// A key as it stands in the line (readable past its end: the padding) is
// name, a plain ASCII one.
bool key_is(const simdjson::ondemand::raw_json_string& key, std::string_view name) {
    const char* raw = key.raw();
    for (std::size_t i = 0; i < name.size(); ++i)
        if (raw[i] != name[i]) return false;
    return raw[name.size()] == '"';
}

// The position of name in names, or -1.
template <std::size_t N>
int index_of(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (same(names[i], name)) return static_cast<int>(i);
    return -1;
}

bool text(value& v, std::string_view& out) {
    return !v.get_string().get(out);
}

bool text_into(value& v, std::string& out) {
    std::string_view s;
    if (!text(v, s)) return false;
    out.assign(s);
    return true;
}

bool boolean(value& v, bool& out) {
    return !v.get_bool().get(out);
}

bool integer(value& v, std::uint64_t low, std::uint64_t high, std::uint64_t& out) {
    std::uint64_t n = 0;
    if (v.get_uint64().get(n) || n < low || n > high) return false;
    out = n;
    return true;
}

constexpr std::uint64_t ANY = UINT64_MAX;

template <typename Enum, std::size_t N>
bool one_of(value& v, const std::array<std::string_view, N>& names, Enum& out) {
    std::string_view s;
    if (!text(v, s)) return false;
    const int i = index_of(names, s);
    if (i < 0) return false;
    out = static_cast<Enum>(i);
    return true;
}

// The index of an object's key in names, or -1 for a key that is none of
// them. A known name is plain ASCII, matched as it stands; a key with an
// escape is compared unescaped, as every JSON reader reads it ("r\\u0065sult"
// is "result"). false: the key is not a JSON string.
template <std::size_t N>
bool key_index(simdjson::ondemand::field& field, const std::array<std::string_view, N>& names,
               std::size_t next, int& i) {
    const simdjson::ondemand::raw_json_string raw = field.key();
    i = next < N && key_is(raw, names[next]) ? static_cast<int>(next) : -1;
    for (std::size_t k = 0; i < 0 && k < N; ++k)
        if (key_is(raw, names[k])) i = static_cast<int>(k);
    if (i >= 0) return true;
    std::string_view key;
    if (field.unescaped_key().get(key)) return false;
    i = index_of(names, key);
    return true;
}

// The members of an object at depth, each handed to member(index, value),
// where index is its place in names. A member not in names (the schema
// allows no other), a known member twice, or one missing of those in
// required (a bit per index), breaks the rules.
template <std::size_t N, typename Member>
bool members(value& v, int depth, const std::array<std::string_view, N>& names,
             std::uint64_t required, Member member, std::uint64_t* present = nullptr) {
    static_assert(N <= 64);
    if (depth > MAX_RECORD_DEPTH) return false;
    object o;
    if (v.get_object().get(o)) return false;
    std::uint64_t seen = 0;
    std::size_t next = 0;  // the members come in the writer's order, as a rule
    for (auto entry : o) {
        simdjson::ondemand::field field;
        int i = -1;
        if (std::move(entry).get(field) || !key_index(field, names, next, i) || i < 0) return false;
        next = static_cast<std::size_t>(i + 1);
        const std::uint64_t bit = std::uint64_t{1} << i;
        if ((seen & bit) != 0 || !member(i, field.value())) return false;
        seen |= bit;
    }
    if (present != nullptr) *present = seen;
    return (seen & required) == required;
}

// Every element of an array at depth, each handed to element(value); at
// least min_items, at most max_items of them.
template <typename Element>
bool elements(value& v, int depth, std::size_t min_items, std::size_t max_items, Element element) {
    if (depth > MAX_RECORD_DEPTH) return false;
    array a;
    if (v.get_array().get(a)) return false;
    std::size_t n = 0;
    for (auto entry : a) {
        value item;
        if (std::move(entry).get(item) || ++n > max_items || !element(item)) return false;
    }
    return n >= min_items;
}

// [0-7, ...] into out (when given).
bool small_numbers(value& v, int depth, std::size_t min_items, std::uint64_t high,
                   std::vector<unsigned>* out) {
    if (out != nullptr) out->clear();
    return elements(v, depth, min_items, SIZE_MAX, [&](value& item) {
        std::uint64_t n = 0;
        if (!integer(item, 0, high, n)) return false;
        if (out != nullptr) out->push_back(static_cast<unsigned>(n));
        return true;
    });
}

bool digits(std::string_view s, std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

bool lower_hex(std::string_view s, std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

// A random (version 4) UUID, in lower case.
bool uuid_text(std::string_view s) {
    return s.size() == 36 && lower_hex(s, 0, 8) && s[8] == '-' && lower_hex(s, 9, 4) &&
           s[13] == '-' && s[14] == '4' && lower_hex(s, 15, 3) && s[18] == '-' &&
           (s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b') && lower_hex(s, 20, 3) &&
           s[23] == '-' && lower_hex(s, 24, 12);
}

// "1.0.0"
bool version_text(std::string_view s) {
    int parts = 0;
    std::size_t run = 0;
    for (const char c : s) {
        if (c >= '0' && c <= '9') {
            ++run;
        } else if (c == '.' && run > 0 && parts < 2) {
            ++parts;
            run = 0;
        } else {
            return false;
        }
    }
    return parts == 2 && run > 0;
}

bool serial_text(std::string_view s) {
    return !s.empty() && s.size() <= 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

// The check or probe a soak's error names: "address.scc3", "data.scc3",
// "pair.scc2-3", "binary", "probes.scc3", "probes.loopback".
bool soak_place(std::string_view s) {
    const auto channel = [](std::string_view t, std::string_view prefix, std::string_view digits) {
        return t.size() == prefix.size() + 1 && t.starts_with(prefix) &&
               digits.find(t.back()) != std::string_view::npos;
    };
    if (s == "binary" || s == "probes.loopback") return true;
    if (channel(s, "address.scc", "01234567") || channel(s, "data.scc", "01234567") ||
        channel(s, "probes.scc", "01234567"))
        return true;
    return s.size() == 11 && s.starts_with("pair.scc") &&
           std::string_view("0246").find(s[8]) != std::string_view::npos && s[9] == '-' &&
           std::string_view("1357").find(s[10]) != std::string_view::npos;
}

// A soak's error list and its counts per bit (--soak), every rule checked;
// the summary keeps none of it.
bool soak_entry(value& v) {
    static constexpr std::array<std::string_view, 5> NAMES = {"bad_passes", "bad_reads", "errors",
                                                              "errors_left_out", "bit_counts"};
    static constexpr std::array<std::string_view, 6> ERROR_NAMES = {"pass", "bad",   "bits",
                                                                    "ms",   "where", "others"};
    static constexpr std::array<std::string_view, 9> COMPONENTS = {
        "scc0", "scc1", "scc2", "scc3", "scc4", "scc5", "scc6", "scc7", "binio"};
    std::uint64_t n = 0;
    std::string_view s;
    return members(v, 2, NAMES, 0b11111, [&](int k, value& m) {
        switch (k) {
        case 2:
            return elements(m, 3, 0, 100, [&](value& e) {
                return members(e, 4, ERROR_NAMES, 0b111111, [&](int j, value& x) {
                    switch (j) {
                    case 0:
                    case 1:
                        return integer(x, 1, ANY, n);
                    case 2:
                        return small_numbers(x, 5, 0, 7, nullptr);
                    case 4:
                        return text(x, s) && soak_place(s);
                    default:
                        return integer(x, 0, ANY, n);
                    }
                });
            });
        case 4:
            return members(m, 3, COMPONENTS, 0, [&](int, value& counts) {
                return elements(counts, 4, 8, 8,
                                [&](value& item) { return integer(item, 0, ANY, n); });
            });
        default:
            return integer(m, 0, ANY, n);
        }
    });
}

// "Test adresove casti SCC3", "Test datove casti SCC3", "Porovnavaci test
// SCC2-3" (any even channel with any odd one, as the schema has it), "Test
// binarnich IN/OUT".
bool check_name(std::string_view s) {
    const auto in = [](char c, std::string_view allowed) {
        return allowed.find(c) != std::string_view::npos;
    };
    constexpr std::string_view address = "Test adresove casti SCC", data = "Test datove casti SCC",
                               pair = "Porovnavaci test SCC";
    switch (s.size()) {
    case address.size() + 1:
        return s.starts_with(address) && in(s.back(), "01234567");
    case data.size() + 1:
        return s.starts_with(data) && in(s.back(), "01234567");
    case pair.size() + 3:
        return s.starts_with(pair) && in(s[pair.size()], "0246") && s[pair.size() + 1] == '-' &&
               in(s.back(), "1357");
    }
    return s == "Test binarnich IN/OUT";
}

// The 32 hex digits of a run id (checked) as a number.
RunId run_id_number(std::string_view s) {
    RunId id;
    int digits = 0;
    for (const char c : s) {
        if (c == '-') continue;
        const std::uint64_t d = c <= '9' ? static_cast<std::uint64_t>(c - '0')
                                         : static_cast<std::uint64_t>(c - 'a' + 10);
        std::uint64_t& half = digits++ < 16 ? id.high : id.low;
        half = half << 4 | d;
    }
    return id;
}

std::int64_t number_at(std::string_view s, std::size_t at, std::size_t n) {
    std::int64_t v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// "2026-12-23T15:16:23.085Z": a time of the calendar, to the millisecond.
bool time_text(std::string_view s) {
    return s.size() == 24 && digits(s, 0, 4) && s[4] == '-' && digits(s, 5, 2) && s[7] == '-' &&
           digits(s, 8, 2) && s[10] == 'T' && digits(s, 11, 2) && s[13] == ':' &&
           digits(s, 14, 2) && s[16] == ':' && digits(s, 17, 2) && s[19] == '.' &&
           digits(s, 20, 3) && s[23] == 'Z' &&
           calendar_date(static_cast<int>(number_at(s, 0, 4)), static_cast<int>(number_at(s, 5, 2)),
                         static_cast<int>(number_at(s, 8, 2))) &&
           number_at(s, 11, 2) < 24 && number_at(s, 14, 2) < 60 && number_at(s, 17, 2) < 60;
}

// A checked time text ("2026-12-23T15:16:23.085Z") in milliseconds.
std::int64_t time_ms(std::string_view s) {
    const std::int64_t days =
        days_from_civil(number_at(s, 0, 4), number_at(s, 5, 2), number_at(s, 8, 2));
    return ((days * 24 + number_at(s, 11, 2)) * 60 + number_at(s, 14, 2)) * 60'000 +
           number_at(s, 17, 2) * 1000 + number_at(s, 20, 3);
}

// The names after the first: a cause and a signal of the record (None has
// no name), a component that has a state (every one but the board).
template <std::size_t N>
constexpr std::array<std::string_view, N - 1> after_first(
    const std::array<std::string_view, N>& names) {
    std::array<std::string_view, N - 1> out{};
    for (std::size_t i = 1; i < N; ++i) out[i - 1] = names[i];
    return out;
}
static_assert(static_cast<int>(Component::Board) == 0);
constexpr auto SIGNALS = after_first(SIGNAL_NAMES);
constexpr auto CAUSES = after_first(RUN_ERROR_NAMES);
constexpr auto STATE_COMPONENTS = after_first(COMPONENT_NAMES);

// "address.scc3", "data.scc3", "pair.scc2-3", "binary".
bool check_id(std::string_view s) {
    const auto in = [](char c, std::string_view allowed) {
        return allowed.find(c) != std::string_view::npos;
    };
    if (s == "binary") return true;
    if (s.size() == 12 && s.starts_with("address.scc")) return in(s.back(), "01234567");
    if (s.size() == 9 && s.starts_with("data.scc")) return in(s.back(), "01234567");
    return s.size() == 11 && s.starts_with("pair.scc") && in(s[8], "0246") && s[9] == '-' &&
           in(s[10], "1357");
}

// Printable ASCII without a space, min to max characters.
bool visible_text(std::string_view s, std::size_t min, std::size_t max) {
    return s.size() >= min && s.size() <= max &&
           std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c <= '~'; });
}

// "D0" to "D7", "A0" to "A2", "OUT0" to "OUT7", "IN0" to "IN7".
bool signal_text(std::string_view s) {
    if (s.size() < 2 || s.back() < '0' || s.back() > '7') return false;
    const std::string_view name = s.substr(0, s.size() - 1);
    return name == "D" || name == "OUT" || name == "IN" || (name == "A" && s.back() <= '2');
}

bool check_entry(value& v) {
    enum { NAME, ID, RAN, COUNT, READ_BACKS, VERDICT };
    static constexpr std::array<std::string_view, 6> NAMES = {"name",  "id",         "ran",
                                                              "count", "read_backs", "verdict"};
    return members(v, 3, NAMES, 0b111101, [](int i, value& m) {
        std::string_view s;
        bool b = false;
        std::uint64_t n = 0;
        int which = 0;
        switch (i) {
        case NAME:
            return text(m, s) && check_name(s);
        case ID:
            return text(m, s) && check_id(s);
        case RAN:
            return boolean(m, b);
        case COUNT:
        case READ_BACKS:
            return integer(m, 0, ANY, n);
        case VERDICT:
            return one_of(m, VERDICT_NAMES, which);
        }
        return false;
    });
}

// One place of a finding's "where": its part, and its pin when it has one.
bool place_entry(value& v, RecordedFinding& f) {
    enum { PART, ROLE, PIN, SIGNAL };
    static constexpr std::array<std::string_view, 4> NAMES = {"part", "role", "pin", "signal"};
    static constexpr std::array<std::string_view, 3> ROLES = {"chip", "decoder", "connector"};
    std::string_view part, pin;
    std::uint64_t present = 0;
    const bool read = members(
        v, 5, NAMES, (1u << PART) | (1u << ROLE),
        [&](int i, value& m) {
            std::string_view s;
            int which = 0;
            switch (i) {
            case PART:
                return text(m, part) && visible_text(part, 1, 16);
            case ROLE:
                return one_of(m, ROLES, which);
            case PIN:
                return text(m, pin) && visible_text(pin, 1, 8);
            case SIGNAL:
                return text(m, s) && signal_text(s);
            }
            return false;
        },
        &present);
    // A pin and its signal come together.
    if (!read || ((present >> PIN) & 1) != ((present >> SIGNAL) & 1)) return false;
    std::string place(part);
    if (!pin.empty()) place.append(":").append(pin);
    f.places.push_back(std::move(place));
    return true;
}

bool finding_entry(value& v, RecordedFinding& f) {
    enum {
        COMPONENT,
        KIND,
        TEXT,
        CHANNELS,
        BITS,
        WIRES,
        LEVEL,
        VALUE,
        ADDRESS_LINES,
        BAD,
        TOTAL,
        FLIPPED_BITS,
        SEEN,
        CHECKS,
        IN_PROBES,
        REASON,
        WHERE,
        BIT_COUNTS,
        BITS_FROM
    };
    static constexpr std::array<std::string_view, 19> NAMES = {
        "component", "kind",          "text",  "channels",   "bits",         "wires", "level",
        "value",     "address_lines", "bad",   "total",      "flipped_bits", "seen",  "checks",
        "in_probes", "reason",        "where", "bit_counts", "bits_from"};
    static constexpr std::array<std::string_view, 2> REASONS = {"probes_not_run", "unexplained"};
    f.channels.clear();
    f.bits.clear();
    f.wires.clear();
    f.places.clear();
    std::uint64_t present = 0;
    const bool read = members(
        v, 3, NAMES, (1u << COMPONENT) | (1u << KIND) | (1u << TEXT),
        [&](int i, value& m) {
            std::string_view s;
            std::uint64_t n = 0;
            switch (i) {
            case COMPONENT:
                return one_of(m, COMPONENT_NAMES, f.component);
            case KIND:
                return one_of(m, KIND_NAMES, f.kind);
            case TEXT:
                return text(m, s);
            case CHANNELS:
                return small_numbers(m, 4, 1, 7, &f.channels);
            case BITS:
                return small_numbers(m, 4, 1, 7, &f.bits);
            case WIRES:
                return small_numbers(m, 4, 1, 7, &f.wires);
            case LEVEL:
                return integer(m, 0, 1, n);
            case VALUE:
                return integer(m, 0, 255, n);
            case ADDRESS_LINES:
                return small_numbers(m, 4, 1, 2, nullptr);
            case BAD:
            case TOTAL:
                return integer(m, 1, ANY, n);
            case FLIPPED_BITS:
                return small_numbers(m, 4, 0, 7, nullptr);
            case SEEN:
                return text(m, s) && s == "comparison";
            case CHECKS:
                return elements(m, 4, 0, SIZE_MAX,
                                [&](value& c) { return text(c, s) && check_name(s); });
            case IN_PROBES: {
                bool b = false;
                return boolean(m, b) && b;
            }
            case REASON: {
                int which = 0;
                return one_of(m, REASONS, which);
            }
            case WHERE:
                return elements(m, 4, 1, SIZE_MAX, [&](value& p) { return place_entry(p, f); });
            case BIT_COUNTS:
                return elements(m, 4, 8, 8, [&](value& item) { return integer(item, 0, ANY, n); });
            case BITS_FROM: {
                int which = 0;
                return one_of(m, BITS_FROM_NAMES, which);
            }
            }
            return false;
        },
        &present);
    if (!read) return false;
    const auto has = [&](int i) { return (present & (std::uint64_t{1} << i)) != 0; };
    if (f.kind == Kind::NotLocalised && !(has(CHECKS) && has(REASON))) return false;
    if (f.kind == Kind::Intermittent && !(has(BAD) && has(TOTAL) && has(FLIPPED_BITS)))
        return false;
    if ((f.kind == Kind::Stuck || f.kind == Kind::Open) && !has(LEVEL)) return false;
    if (f.component == Component::Scc && !has(CHANNELS)) return false;
    return true;
}

bool component_entry(value& v) {
    enum { COMPONENT, CHANNEL, TEXT, STATUS };
    static constexpr std::array<std::string_view, 4> NAMES = {"component", "channel", "text",
                                                              "status"};
    return members(v, 3, NAMES, (1u << COMPONENT) | (1u << TEXT) | (1u << STATUS),
                   [](int i, value& m) {
                       std::string_view s;
                       std::uint64_t n = 0;
                       int which = 0;
                       switch (i) {
                       case COMPONENT:
                           return one_of(m, STATE_COMPONENTS, which);
                       case CHANNEL:
                           return integer(m, 0, 7, n);
                       case TEXT:
                           return text(m, s);
                       case STATUS:
                           return one_of(m, STATUS_NAMES, which);
                       }
                       return false;
                   });
}

// The record's members, in the order of their bits.
enum Member {
    SCHEMA,
    RUN_ID,
    PROGRAM,
    VERSION,
    BOARD,
    HOST,
    STATION,
    START,
    END,
    DURATION_MS,
    PASSES,
    QUICK,
    INTERRUPTED,
    CHECKS,
    FINDINGS,
    COMPONENTS,
    WIRING,
    PORT_ACCESSES,
    FAULTS,
    RESULT,
    // Optional.
    SIMULATION,
    SERIAL,
    SIGNAL,
    ERROR,
    LOG_REPAIR,
    UNTIL_FAIL,
    BOARD_MAP,
    REPAIRED,
    SOAK,
};
constexpr std::array<std::string_view, 29> MEMBERS = {
    "schema",      "run_id",     "program",    "version",     "board",  "host",
    "station",     "start",      "end",        "duration_ms", "passes", "quick",
    "interrupted", "checks",     "findings",   "components",  "wiring", "port_accesses",
    "faults",      "result",     "simulation", "serial",      "signal", "error",
    "log_repair",  "until_fail", "board_map",  "repaired",    "soak"};
constexpr std::uint64_t REQUIRED = (std::uint64_t{1} << SIMULATION) - 1;

// The arrays a station writes alike in record after record (the checks of
// a sound board, its components, its wiring): their bytes as they stood in
// lines that kept every rule. The same bytes keep the same rules, so an
// array that is one of them is checked by comparing it with it, at the
// cost of a memcmp, and read whole only when it is new.
class KnownArrays {
public:
    bool has(std::string_view raw) const {
        for (const std::string& known : texts_)
            if (known.size() == raw.size() &&
                std::memcmp(known.data(), raw.data(), raw.size()) == 0)
                return true;
        return false;
    }
    void add(std::string_view raw) {
        texts_[next_].assign(raw);
        next_ = (next_ + 1) % texts_.size();
    }

private:
    std::array<std::string, 8> texts_;
    std::size_t next_ = 0;
};

}  // namespace

struct RecordReader::Parser {
    simdjson::ondemand::parser json{MAX_RECORD_LINE};
    simdjson::ondemand::parser part{MAX_RECORD_LINE};  // for an array read apart
    std::string padded;                                // a line copied for read(string_view)
    KnownArrays checks, components, wiring;
    bool remember = true;            // known arrays and tails are used
    const char* line_end = nullptr;  // with RECORD_PADDING readable bytes after it

    // The array v, at depth in the record, checked by each(value, depth)
    // unless its bytes are known.
    template <typename Check>
    bool known_or_checked(value& v, KnownArrays& known, Check each) {
        array a;
        std::string_view raw;
        if (v.get_array().get(a) || a.raw_json().get(raw)) return false;
        if (remember && known.has(raw)) return true;
        // Read apart: the rest of the line and its padding stand after it.
        simdjson::ondemand::document document;
        const auto readable = static_cast<std::size_t>(line_end + RECORD_PADDING - raw.data());
        value root;
        if (part.iterate(raw.data(), raw.size(), readable).get(document) ||
            document.get_value().get(root) || !each(root) ||
            document.current_location().error() != simdjson::OUT_OF_BOUNDS)
            return false;
        if (remember) known.add(raw);
        return true;
    }

    // Known tails: what follows "passes": in lines that kept every rule
    // (from the checks to the result, which a station writes alike for
    // every sound board), with the members they hold and what was read of
    // them. A line that ends in one of them is read up to it, and takes the
    // rest as it was read before: the same bytes in the same place keep the
    // same rules.
    struct Tail {
        std::string text;
        std::uint64_t members = 0;
        LogRecord values;
        std::uint64_t used = 0;  // lines read with it: the least used goes first
    };
    std::array<Tail, 8> tails;
    std::string head;  // the part of a line before its tail, padded

    std::uint64_t seen = 0;           // the members read so far
    const char* passes_at = nullptr;  // where the value of "passes" starts

    // One member of the record (its index in MEMBERS), checked and kept.
    bool member(int i, value& m, LogRecord& record, std::size_t& findings) {
        seen |= std::uint64_t{1} << i;
        if (const char* at = nullptr; i == PASSES && !m.current_location().get(at)) passes_at = at;
        std::string_view s;
        std::uint64_t n = 0;
        int which = 0;
        switch (i) {
        case SCHEMA:
            return integer(m, RECORD_SCHEMA, RECORD_SCHEMA, n);
        case RUN_ID:
            if (!text(m, s) || !uuid_text(s)) return false;
            record.run_id.assign(s);
            record.id = run_id_number(s);
            return true;
        case PROGRAM:
        case HOST:
        case SIMULATION:
            return text(m, s);
        case VERSION:
            return text(m, s) && version_text(s);
        case BOARD:
            return one_of(m, BOARD_NAMES, record.board);
        case STATION:
            return text_into(m, record.station);
        case SERIAL:
            return text(m, s) && serial_text(s) && (record.serial.assign(s), true);
        case START:
            if (!text(m, s) || !time_text(s)) return false;
            record.start.assign(s);
            record.start_ms = time_ms(s);
            return true;
        case END:
            if (!text(m, s) || !time_text(s)) return false;
            record.end.assign(s);
            record.end_ms = time_ms(s);
            return true;
        case DURATION_MS:
            return integer(m, 0, ANY, record.duration_ms);
        case PASSES: {
            static constexpr std::array<std::string_view, 2> NAMES = {"requested", "completed"};
            return members(m, 2, NAMES, 0b11, [&](int k, value& p) {
                const bool requested = k == 0;
                if (!integer(p, requested ? 1 : 0, 1'000'000, n)) return false;
                (requested ? record.passes_requested : record.passes_completed) =
                    static_cast<std::uint32_t>(n);
                return true;
            });
        }
        case QUICK:
            return boolean(m, record.quick);
        case INTERRUPTED:
            return boolean(m, record.interrupted);
        case SIGNAL:
            if (!one_of(m, SIGNALS, which)) return false;
            record.signal = static_cast<RecordedSignal>(which + 1);
            return true;
        case ERROR: {
            static constexpr std::array<std::string_view, 2> NAMES = {"cause", "errno"};
            return members(m, 2, NAMES, 0b11, [&](int k, value& e) {
                if (k != 0) return text(e, s);
                if (!one_of(e, CAUSES, which)) return false;
                record.error = static_cast<RunError>(which + 1);
                return true;
            });
        }
        case CHECKS:
            return known_or_checked(m, checks, [](value& a) {
                return elements(a, 2, RECORD_CHECKS, RECORD_CHECKS, check_entry);
            });
        case FINDINGS:
            return elements(m, 2, 0, SIZE_MAX, [&](value& f) {
                if (findings == record.findings.size()) record.findings.emplace_back();
                return finding_entry(f, record.findings[findings++]);
            });
        case COMPONENTS:
            return known_or_checked(m, components, [](value& a) {
                return elements(a, 2, 0, SIZE_MAX, component_entry);
            });
        case WIRING:
            return known_or_checked(m, wiring, [](value& a) {
                return elements(a, 2, RECORD_OUTPUTS, RECORD_OUTPUTS, [](value& inputs) {
                    return small_numbers(inputs, 3, 0, 7, nullptr);
                });
            });
        case PORT_ACCESSES: {
            static constexpr std::array<std::string_view, 1> NAMES = {"probes"};
            return members(m, 2, NAMES, 0b1, [&](int, value& p) { return integer(p, 0, ANY, n); });
        }
        case FAULTS:
            return integer(m, 0, ANY, record.faults);
        case RESULT:
            return one_of(m, RUN_RESULT_NAMES, record.result);
        case REPAIRED:
            return boolean(m, record.repaired) && record.repaired;
        case LOG_REPAIR: {
            static constexpr std::array<std::string_view, 2> NAMES = {"cut_bytes", "kept_bytes"};
            std::uint64_t present = 0;
            if (!members(
                    m, 2, NAMES, 0,
                    [&](int k, value& c) {
                        return integer(c, 1, ANY, k == 0 ? record.cut_bytes : n);
                    },
                    &present))
                return false;
            record.log_repaired = (present & 1) != 0;
            return present != 0;
        }
        case UNTIL_FAIL: {
            bool b = false;
            return boolean(m, b) && b;
        }
        case BOARD_MAP: {
            static constexpr std::array<std::string_view, 2> NAMES = {"file", "board"};
            return members(m, 2, NAMES, 0b1, [&](int k, value& b) {
                return text(b, s) && (k == 0 ? !s.empty() : serial_text(s));
            });
        }
        case SOAK:
            return soak_entry(m);
        }
        return false;
    }

    // The line read up to a known tail, and the tail's values taken.
    bool read_with_tail(const char* line, std::size_t size, LogRecord& record);
    // Keeps the tail of a line just read whole.
    void keep_tail(const LogRecord& record, std::uint64_t before_passes);
};

RecordReader::RecordReader(bool remember) : parser_(std::make_unique<Parser>()) {
    parser_->remember = remember;
    // The whole allowance at once: no line makes it grow. An array read
    // apart stands one level below the record.
    if (parser_->json.allocate(MAX_RECORD_LINE, MAX_RECORD_DEPTH + 1) != simdjson::SUCCESS ||
        parser_->part.allocate(MAX_RECORD_LINE, MAX_RECORD_DEPTH) != simdjson::SUCCESS)
        throw std::bad_alloc();
}

RecordReader::~RecordReader() = default;

bool RecordReader::read(std::string_view line, LogRecord& record) {
    std::string& padded = parser_->padded;
    padded.assign(line);
    padded.append(RECORD_PADDING, ' ');
    return read(padded.data(), line.size(), record);
}

namespace {

constexpr std::string_view PASSES_KEY = "\"passes\":";

// A member of the record that a tail may hold: its values, from one record
// to another.
void take_member(int i, const LogRecord& from, LogRecord& to) {
    switch (i) {
    case RUN_ID:
        to.run_id = from.run_id;
        to.id = from.id;
        break;
    case BOARD:
        to.board = from.board;
        break;
    case STATION:
        to.station = from.station;
        break;
    case SERIAL:
        to.serial = from.serial;
        break;
    case REPAIRED:
        to.repaired = from.repaired;
        break;
    case START:
        to.start = from.start;
        to.start_ms = from.start_ms;
        break;
    case END:
        to.end = from.end;
        to.end_ms = from.end_ms;
        break;
    case DURATION_MS:
        to.duration_ms = from.duration_ms;
        break;
    case PASSES:
        to.passes_requested = from.passes_requested;
        to.passes_completed = from.passes_completed;
        break;
    case QUICK:
        to.quick = from.quick;
        break;
    case INTERRUPTED:
        to.interrupted = from.interrupted;
        break;
    case SIGNAL:
        to.signal = from.signal;
        break;
    case ERROR:
        to.error = from.error;
        break;
    case FINDINGS:
        to.findings = from.findings;
        break;
    case FAULTS:
        to.faults = from.faults;
        break;
    case RESULT:
        to.result = from.result;
        break;
    case LOG_REPAIR:
        to.log_repaired = from.log_repaired;
        to.cut_bytes = from.cut_bytes;
        break;
    }
}

void clear_optional(LogRecord& record) {
    record.serial.clear();
    record.repaired = false;
    record.log_repaired = false;
    record.cut_bytes = 0;
    record.signal = RecordedSignal::None;
    record.error = RunError::None;
}

}  // namespace

bool RecordReader::Parser::read_with_tail(const char* line, std::size_t size, LogRecord& record) {
    Tail* tail = nullptr;
    for (Tail& t : tails)
        if (!t.text.empty() && t.text.size() + PASSES_KEY.size() < size &&
            std::memcmp(line + size - t.text.size(), t.text.data(), t.text.size()) == 0 &&
            std::memcmp(line + size - t.text.size() - PASSES_KEY.size(), PASSES_KEY.data(),
                        PASSES_KEY.size()) == 0) {
            tail = &t;
            break;
        }
    if (tail == nullptr) return false;
    // The head, up to and with "passes":, read on its own.
    const std::size_t until = size - tail->text.size();
    head.assign(line, until);
    head.append(RECORD_PADDING, ' ');
    simdjson::ondemand::document document;
    value root;
    object o;
    if (json.iterate(head.data(), until, head.size()).get(document) ||
        document.get_value().get(root) || root.get_object().get(o))
        return false;
    line_end = head.data() + until;
    clear_optional(record);
    seen = 0;
    std::size_t findings = 0;
    for (auto entry : o) {
        simdjson::ondemand::field field;
        if (std::move(entry).get(field)) return false;
        int i = -1;
        if (!key_index(field, MEMBERS, 0, i) || i < 0) return false;
        if (i == PASSES) {
            // The key that ends the head, where the tail's value follows.
            if (field.key().raw() != head.data() + until - PASSES_KEY.size() + 1) return false;
            break;
        }
        const std::uint64_t bit = std::uint64_t{1} << i;
        if ((seen & bit) != 0 || !member(i, field.value(), record, findings)) return false;
    }
    if ((seen & tail->members) != 0 || ((seen | tail->members) & REQUIRED) != REQUIRED ||
        (tail->members & (std::uint64_t{1} << PASSES)) == 0)
        return false;
    record.findings.resize(findings);
    for (int i = 0; i < static_cast<int>(MEMBERS.size()); ++i)
        if ((tail->members & (std::uint64_t{1} << i)) != 0) take_member(i, tail->values, record);
    ++tail->used;
    return true;
}

void RecordReader::Parser::keep_tail(const LogRecord& record, std::uint64_t before_passes) {
    if (passes_at == nullptr || line_end - passes_at > 16384) return;
    const std::string_view text(passes_at, static_cast<std::size_t>(line_end - passes_at));
    for (const Tail& t : tails)
        if (t.text == text) return;
    Tail& t = *std::min_element(tails.begin(), tails.end(),
                                [](const Tail& a, const Tail& b) { return a.used < b.used; });
    t.used = 0;
    t.text.assign(text);
    t.members = seen & ~before_passes;
    t.values = record;
}

bool RecordReader::read(const char* line, std::size_t size, LogRecord& record) {
    if (size > MAX_RECORD_LINE) return false;
    Parser& parser = *parser_;
    if (parser.remember && parser.read_with_tail(line, size, record)) return true;
    simdjson::ondemand::document document;
    if (parser.json.iterate(line, size, size + RECORD_PADDING).get(document)) return false;
    parser.line_end = line + size;
    value root;
    if (document.get_value().get(root)) return false;
    clear_optional(record);
    parser.seen = 0;
    parser.passes_at = nullptr;
    std::uint64_t before_passes = 0;
    std::size_t findings = 0;
    const bool read = members(root, 1, MEMBERS, REQUIRED, [&](int i, value& m) {
        if (i == PASSES) before_passes = parser.seen;
        return parser.member(i, m, record, findings);
    });
    record.findings.resize(findings);
    // Nothing may follow the record on its line.
    if (!read || document.current_location().error() != simdjson::OUT_OF_BOUNDS) return false;
    if (parser.remember) parser.keep_tail(record, before_passes);
    return true;
}

}  // namespace sccio::summary
