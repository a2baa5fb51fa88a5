// SPDX-License-Identifier: MIT
// The board map read from TOML, and the places a finding points at.
#include "station/board_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/bits.h"
#include "common/shown_text.h"

namespace sccio::station {

using diagnose::Component;
using diagnose::Finding;
using diagnose::Kind;
namespace {

// Reads a board map from a TOML file into a BoardMap, then uses that map to turn a diagnosed
// finding into the chips, pins and connector contacts to look at. Reading goes from a bounded load
// of the file through the TOML parser to Reader, which checks keys and values and keeps the first
// error it meets. Whatever fails, the map handed back holds no more than the file's name. The
// lookup leaves out places the map does not describe, so a partial map gives fewer places, not an
// error.
constexpr std::size_t MAX_PART = 16;   // a designator: "U12", "X2"
constexpr std::size_t MAX_PIN = 8;     // a pin or a contact as text: "A12", "3c"
constexpr std::size_t MAX_BOARD = 64;  // the revision, in characters: "SCCIO-8 rev. C"
constexpr std::int64_t MAX_PIN_NUMBER = 9999;

// Printable ASCII of 1 to most characters, without blanks.
bool label(std::string_view text, std::size_t most) {
    if (text.empty() || text.size() > most) return false;
    // Bytes of 0x80 and above fail as well: they are negative where char is signed, and above '~'
    // where it is not.
    for (const char c : text)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// Printable UTF-8 of 1 to most characters, blanks among them: the board's
// name, which may be in the maker's language.
bool printable_text(std::string_view text, std::size_t most) {
    std::size_t characters = 0;
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "é" is two
    // bytes but counts as one. The text then passes only if shown() would leave it unchanged.
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return characters >= 1 && characters <= most && shown(text, Shown::Printable) == text;
}

MapError problem_at(MapProblem problem, const toml::source_region& at) {
    MapError e;
    e.problem = problem;
    e.line = static_cast<unsigned>(at.begin.line);
    e.column = static_cast<unsigned>(at.begin.column);
    return e;
}

// For failures of the system calls: error carries the errno value, and no line or column is set.
MapError unreadable(int error) {
    MapError e;
    e.error = error;
    return e;
}

// The byte at line:column (both from 1) of text; 0 past its end.
char byte_at(std::string_view text, unsigned line, unsigned column) {
    std::size_t at = 0;
    for (unsigned l = 1; l < line && at != std::string_view::npos; ++l) {
        at = text.find('\n', at);
        if (at != std::string_view::npos) ++at;
    }
    if (at == std::string_view::npos || column == 0) return 0;
    at += column - 1;
    return at < text.size() ? text[at] : 0;
}

// The class of the parser's error: its words name what it was reading
// ("Error while parsing string: ...") and why it stopped.
TomlFault toml_fault(std::string_view words, char at) {
    // The tests run from the specific to the general, and the first match wins, so their order
    // matters.
    const auto has = [&](std::string_view part) { return words.find(part) != words.npos; };
    const auto reading = [&](std::string_view scope) {
        // 20 is the length of "Error while parsing ". The colon must follow the scope directly, so
        // that "key" does not match "key-value pair".
        return words.starts_with("Error while parsing ") && words.substr(20).starts_with(scope) &&
               words.substr(20 + scope.size()).starts_with(":");
    };
    const bool string = reading("string") || reading("literal string");
    if (has("utf-8")) return TomlFault::BadUtf8;
    // Tested before the control characters, so that a string broken off by a line end counts as
    // unterminated even if the parser complains about the newline as a character.
    if (string && (has("end-of-file") || at == '\n' || at == '\r'))
        return TomlFault::UnterminatedString;
    if (has("control character")) return TomlFault::ControlCharacter;
    if (has("escape sequence") || reading("unicode scalar sequence") || has("U+10FFFF") ||
        has("surrogates"))
        return TomlFault::BadEscape;
    if (has("redefine")) return TomlFault::Redefined;
    if (reading("table header")) return TomlFault::BadTableHeader;
    if (reading("key") || reading("key-value pair") || reading("root table"))
        return TomlFault::BadKey;
    if (reading("array")) return TomlFault::UnclosedArray;
    if (reading("inline table")) return TomlFault::UnclosedTable;
    return TomlFault::Syntax;
}

// Checks and copies the parsed tables. The bool methods return false once they have failed, so
// calls can be chained with || and stop at the first problem.
struct Reader {
    std::optional<MapError> error;

    bool fail(MapProblem problem, std::string key, const toml::source_region& at,
              unsigned count = 0) {
        // A later failure does not replace the first one.
        if (!error) {
            error = problem_at(problem, at);
            error->key = std::move(key);
            error->count = count;
        }
        return false;
    }

    // Every key of table is one of known.
    bool only(const toml::table& table, const std::string& prefix,
              std::initializer_list<std::string_view> known) {
        // toml++ keeps a table's keys sorted, so with several unknown keys the one reported is
        // first by name, not by place in the file.
        for (const auto& [key, node] : table) {
            bool found = false;
            for (const std::string_view k : known) found = found || key.str() == k;
            if (!found)
                return fail(MapProblem::UnknownKey, prefix + shown(key.str(), Shown::Printable),
                            key.source());
        }
        return true;
    }

    // A designator (printable ASCII without blanks), or with most over
    // MAX_PART the board's name (printable UTF-8).
    bool text(const toml::table& table, const std::string& prefix, std::string_view key,
              std::size_t most, const toml::source_region& table_at, std::string& out) {
        const toml::node* node = table.get(key);
        const std::string name = prefix + std::string(key);
        // A missing key has no position of its own, so the error points at the table that lacks
        // it.
        if (node == nullptr) return fail(MapProblem::Missing, name, table_at);
        const auto* value = node->as_string();
        if (value == nullptr) return fail(MapProblem::NotText, name, node->source());
        if (most > MAX_PART ? !printable_text(value->get(), most) : !label(value->get(), most))
            return fail(MapProblem::BadText, name, node->source());
        out = value->get();
        return true;
    }

    // The first count of out, from an array of count pins.
    bool pins(const toml::table& table, const std::string& prefix, std::string_view key,
              unsigned count, const toml::source_region& table_at,
              std::array<std::string, 8>& out) {
        const toml::node* node = table.get(key);
        const std::string name = prefix + std::string(key);
        if (node == nullptr) return fail(MapProblem::Missing, name, table_at);
        const auto* array = node->as_array();
        // A value that is no array and an array of the wrong length are the same problem; count
        // tells the reader how many pins were expected.
        if (array == nullptr || array->size() != count)
            return fail(MapProblem::PinCount, name, node->source(), count);
        for (unsigned i = 0; i < count; ++i) {
            const toml::node& pin = *array->get(i);
            // The index counts from 0 and equals the line number, as in "scc3.data[5]" for D5 of
            // channel 3.
            const std::string at = name + "[" + std::to_string(i) + "]";
            // Numbers and text may be mixed in one array, and both end up as text: 12 and "12"
            // give the same pin.
            if (const auto* number = pin.as_integer()) {
                if (number->get() < 1 || number->get() > MAX_PIN_NUMBER)
                    return fail(MapProblem::BadPin, at, pin.source());
                out[i] = std::to_string(number->get());
            } else if (const auto* word = pin.as_string()) {
                if (!label(word->get(), MAX_PIN)) return fail(MapProblem::BadPin, at, pin.source());
                out[i] = word->get();
            } else {
                return fail(MapProblem::BadPin, at, pin.source());
            }
        }
        return true;
    }

    // Returns null both for an absent table, which is allowed, and for a key that is not a table,
    // which sets error. The caller has to look at error to tell them apart.
    const toml::table* table(const toml::table& in, std::string_view key) {
        const toml::node* node = in.get(key);
        if (node == nullptr) return nullptr;
        if (const auto* t = node->as_table()) return t;
        fail(MapProblem::NotTable, std::string(key), node->source());
        return nullptr;
    }

    void read(const toml::table& top, BoardMap& map) {
        static constexpr std::array<std::string_view, 8> channels = {
            "scc0", "scc1", "scc2", "scc3", "scc4", "scc5", "scc6", "scc7"};
        // Sections are optional, so a misspelt one would pass as absent if unknown names were not
        // refused first.
        if (!only(top, "",
                  {"board", "scc0", "scc1", "scc2", "scc3", "scc4", "scc5", "scc6", "scc7",
                   "decoder", "loopback"}))
            return;
        // The name is optional, but text() reports an absent key as Missing, hence the test
        // beforehand.
        if (top.contains("board") && !text(top, "", "board", MAX_BOARD, top.source(), map.board))
            return;
        for (unsigned n = 0; n < 8; ++n) {
            const toml::table* t = table(top, channels[n]);
            if (error) return;
            if (t == nullptr) continue;
            const std::string prefix = std::string(channels[n]) + ".";
            // Filled aside and moved into the map only when both its part and its pins have been
            // read.
            MappedChip chip;
            if (!only(*t, prefix, {"chip", "data"}) ||
                !text(*t, prefix, "chip", MAX_PART, t->source(), chip.part) ||
                !pins(*t, prefix, "data", 8, t->source(), chip.pins))
                return;
            map.channels[n] = std::move(chip);
        }
        if (const toml::table* t = table(top, "decoder")) {
            MappedChip chip;
            if (!only(*t, "decoder.", {"chip", "address"}) ||
                !text(*t, "decoder.", "chip", MAX_PART, t->source(), chip.part) ||
                !pins(*t, "decoder.", "address", 3, t->source(), chip.pins))
                return;
            map.decoder = std::move(chip);
        }
        // A decoder that is not a table gave null above and skipped the block; its error is
        // noticed here.
        if (error) return;
        // A failure leaves the map half read: read_board_map throws it away.
        if (const toml::table* t = table(top, "loopback"))
            if (!only(*t, "loopback.", {"connector", "outputs", "inputs"}) ||
                !text(*t, "loopback.", "connector", MAX_PART, t->source(), map.connector) ||
                !pins(*t, "loopback.", "outputs", 8, t->source(), map.outputs) ||
                !pins(*t, "loopback.", "inputs", 8, t->source(), map.inputs))
                return;
    }
};

std::string signal(const char* line, unsigned k) {
    return line + std::to_string(k);
}

void add_chip_pins(const MappedChip& chip, PlaceRole role, const char* line,
                   const std::vector<unsigned>& lines, std::vector<Place>& out) {
    if (lines.empty()) {
        out.push_back({role, chip.part, "", ""});
        return;
    }
    for (const unsigned k : lines)
        if (k < chip.pins.size() && !chip.pins[k].empty())
            out.push_back({role, chip.part, chip.pins[k], signal(line, k)});
}

}  // namespace

std::optional<MapError> read_board_map(const char* path, BoardMap& map) {
    // Cleared and named before the file is opened, so that a caller has the printable name even
    // when opening fails.
    map = BoardMap{};
    map.file = shown(path, Shown::Printable);
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type is then checked on the open descriptor,
    // so the file checked is the file read.
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return unreadable(errno);
    struct stat st {};
    std::string text;
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        // Saved at once, since close may change errno.
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = ENOTSUP;
    } else {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = errno;
                break;
            }
            if (n == 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            // One byte over the limit is enough to know, so a huge file is not read to its end. A
            // file of exactly the limit still passes.
            if (text.size() > MAX_BOARD_MAP_BYTES) break;
        }
    }
    ::close(fd);
    if (error != 0) return unreadable(error);
    if (text.size() > MAX_BOARD_MAP_BYTES) {
        MapError e;
        e.problem = MapProblem::TooLarge;
        return e;
    }
    Reader reader;
    try {
        const toml::table top = toml::parse(text, std::string_view(path));
        reader.read(top, map);
    } catch (const toml::parse_error& e) {
        MapError bad = problem_at(MapProblem::NotToml, e.source());
        // The parser's words alone do not settle the class: the byte where it stopped shows
        // whether a string ran into the end of its line.
        bad.toml = toml_fault(e.description(), byte_at(text, bad.line, bad.column));
        return bad;
    }
    if (reader.error) {
        // Drops what was read before the failure and keeps the file's name for the message.
        BoardMap none;
        none.file = map.file;
        map = std::move(none);
    }
    return reader.error;
}

std::vector<Place> places_of(const BoardMap& map, const Finding& f) {
    std::vector<Place> out;
    // Null for a channel out of range or not in the map, which the callers skip.
    const auto chip = [&](unsigned n) -> const MappedChip* {
        return n < 8 && map.channels[n] ? &*map.channels[n] : nullptr;
    };
    // which selects the contacts by its first letter and also names the signal: wire("OUT", 2)
    // gives the contact in outputs[2], labelled "OUT2".
    const auto wire = [&](const char* which, unsigned k) {
        const std::array<std::string, 8>& contacts = which[0] == 'O' ? map.outputs : map.inputs;
        if (!map.connector.empty() && k < 8)
            out.push_back({PlaceRole::Connector, map.connector, contacts[k], signal(which, k)});
    };
    const auto connector = [&] {
        if (!map.connector.empty()) out.push_back({PlaceRole::Connector, map.connector, "", ""});
    };
    // These kinds are settled before the component is looked at, so it plays no part in them.
    if (f.kind == Kind::NotLocalised || f.kind == Kind::NoBoard) return out;
    if (f.kind == Kind::AddressLine) {
        if (map.decoder) add_chip_pins(*map.decoder, PlaceRole::Decoder, "A", f.lines, out);
        return out;
    }
    if (f.kind == Kind::Shared) {
        // The decoder comes first, then the chips of the channels involved, without pins: no
        // single data line is at fault.
        if (map.decoder) out.push_back({PlaceRole::Decoder, map.decoder->part, "", ""});
        for (const unsigned n : f.channels)
            if (const MappedChip* c = chip(n)) add_chip_pins(*c, PlaceRole::Chip, "D", {}, out);
        return out;
    }
    if (f.component == Component::Scc) {
        std::vector<unsigned> bits = f.bits;
        // An intermittent fault names its bits in the flipped mask, not in bits. If that gives
        // none, the empty list makes add_chip_pins name the whole chip.
        if (f.kind == Kind::Intermittent) bits = bits_of(f.flipped.value_or(0));
        // Here the chip as a whole is suspect, so bits is ignored even if it is filled.
        const bool whole =
            f.kind == Kind::NoAnswer || f.kind == Kind::Constant || f.kind == Kind::Inverted;
        for (const unsigned n : f.channels)
            if (const MappedChip* c = chip(n))
                add_chip_pins(*c, PlaceRole::Chip, "D", whole ? std::vector<unsigned>{} : bits,
                              out);
        return out;
    }
    if (f.component != Component::Binio) return out;
    switch (f.kind) {
    case Kind::Open:
    case Kind::InputInverted:
    case Kind::Slow:
    case Kind::WrongBits:
    case Kind::Ambiguous:
    case Kind::Swapped:
        // Two loops, so that the output contacts are listed together ahead of the input contacts.
        for (const unsigned k : f.wires) wire("OUT", k);
        for (const unsigned k : f.wires) wire("IN", k);
        break;
    case Kind::Crossed:
        // The order in wires matters: the input first, then the output. {2, 5} gives the contacts
        // of IN2 and OUT5; any other number of wires gives no place.
        if (f.wires.size() == 2) {
            wire("IN", f.wires[0]);
            wire("OUT", f.wires[1]);
        }
        break;
    case Kind::Short:
        for (const unsigned k : f.wires) wire("IN", k);
        break;
    case Kind::Intermittent: {
        const std::vector<unsigned> flipped = bits_of(f.flipped.value_or(0));
        // With no bit known to flip, the connector is named without a contact.
        if (flipped.empty()) connector();
        for (const unsigned k : flipped) wire("IN", k);
        break;
    }
    default:
        connector();
        break;
    }
    return out;
}

}  // namespace sccio::station
