// SPDX-License-Identifier: MIT
// SCCIO_SIM: the one text the project parses. A list of faults, separated
// by commas; numbers in decimal or in hex with 0x. Each component's faults
// are one table: a property's name, the value it takes and what it sets.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/shown_text.h"
#include "model/board_model.h"

namespace sccio::model {
namespace {

constexpr std::size_t MAX_SHOWN = 60;

// Outside text shown back to the user, in a quoted diagnostic: printable
// ASCII as it is, anything else escaped, so that no control sequence
// reaches the terminal; a long text is cut short.
std::string shown(std::string_view text) {
    return sccio::shown(text, Shown::Ascii, MAX_SHOWN);
}

// The cut and the escaping happen before the quotes go on, so the closing quote survives even
// after a long text.
std::string quoted(std::string_view text) {
    std::string out(1, '"');
    out += shown(text);
    out += '"';
    return out;
}

// NotANumber and TooLarge are kept apart because read_limited words them differently: a huge but
// well-formed number is reported as out of range, not as a typing mistake.
enum class Number { Ok, NotANumber, TooLarge };

// Writes value only on Ok; on the other two results the caller's variable keeps what it had.
Number parse_number(std::string_view text, std::uint64_t& value) {
    int base = 10;
    // Asks for more than two characters, so a bare "0x" stays decimal: from_chars reads the 0,
    // stops at the x, and the text is refused as not a number.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return Number::NotANumber;
    std::uint64_t result = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, result, base);
    // Every character a digit: a sign or a second "0x" is not a number.
    if (error == std::errc::invalid_argument || stop != end) return Number::NotANumber;
    // Tested after the check for stray characters. On overflow from_chars still moves past all the
    // digits, so twenty-five nines give TooLarge, while the same digits followed by a letter give
    // NotANumber.
    if (error == std::errc::result_out_of_range) return Number::TooLarge;
    value = result;
    return Number::Ok;
}

// Each reader returns an empty string when it took the number, otherwise
// what is wrong with it. `what` names the number for the user, and
// `beyond` says what a number too large is: "is out of 0-7".
std::string read_limited(std::string_view text, std::uint64_t limit, const char* what,
                         const char* beyond, std::uint64_t& value) {
    switch (parse_number(text, value)) {
    case Number::NotANumber:
        return quoted(text) + " is not a number (decimal, or hex with 0x)";
    // A number that does not fit in 64 bits gets the same message as one that fits but is over
    // limit, so both leave the switch for the return below.
    case Number::TooLarge:
        break;
    case Number::Ok:
        if (value <= limit) return {};
        break;
    }
    return std::string(what) + " " + shown(text) + " " + beyond;
}

// A leading minus is caught first, because parse_number would call "-1" not a number, while the
// user should hear that the channel is out of range. Only the part up to a second dash is shown:
// "-1-2" is reported as -1.
std::string read_channel(std::string_view text, unsigned& channel) {
    if (!text.empty() && text[0] == '-')
        return "channel " + shown(text.substr(0, text.find('-', 1))) + " is out of 0-7";
    std::uint64_t value = 0;
    if (std::string e = read_limited(text, CHANNELS - 1, "channel", "is out of 0-7", value);
        !e.empty())
        return e;
    channel = static_cast<unsigned>(value);
    return {};
}

std::string read_byte(std::string_view text, std::uint64_t& value) {
    return read_limited(text, 0xFF, "byte", "is over 0xFF", value);
}

// A property's value, read as its row says.
enum class Takes {
    Nothing,    // invert
    Byte,       // const=B
    MaybeByte,  // unwired, unwired=B
    Bit,        // slow=K
    BitLevel,   // stuck=K:L
    TwoBits,    // swap=J:K, short=J:K
    Index,      // glitch=I, counted from 1
    Rate,       // flaky=P, every P-th read
    Count,      // break=I, from 0
    Micros,     // delay=U
    LineLevel,  // addr=K:L, an address line of the channel decoding
};

// read_value fills only the fields that the row's Takes calls for; the others keep these defaults,
// and a setter must read only the fields of its own kind.
struct Value {
    // The default matters for "unwired" without a value: apply then skips read_value and the
    // setter receives 0xFF.
    Byte byte = 0xFF;
    unsigned first = 0;   // a bit, or an address line
    unsigned second = 0;  // a second bit
    bool level = false;
    std::uint64_t number = 0;
};

// Splits at the first colon only. "3:1:0" gives "3" and "1:0", and the second part is then refused
// by the reader of that half. Both halves are views into text, so they last no longer than it
// does.
std::string read_pair(std::string_view text, const char* form, std::string_view& a,
                      std::string_view& b) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return quoted(text) + " is not " + form;
    a = text.substr(0, colon);
    b = text.substr(colon + 1);
    return {};
}

// Compares the number and not its spelling, so "0x1" is a valid level. A malformed text and a
// number over 1 get the same message.
std::string read_level(std::string_view text, bool& level) {
    std::uint64_t value = 0;
    if (parse_number(text, value) != Number::Ok || value > 1)
        return "level " + shown(text) + " is not 0 or 1";
    level = value == 1;
    return {};
}

// On an error v may already be partly filled, as with "3:9", where the bit is stored before the
// level fails. The caller has to drop v then, as apply does.
std::string read_value(Takes takes, std::string_view text, Value& v) {
    std::uint64_t n = 0;
    std::string_view a, b;
    switch (takes) {
    case Takes::Nothing:
        return {};
    case Takes::Byte:
    case Takes::MaybeByte:
        if (std::string e = read_byte(text, n); !e.empty()) return e;
        v.byte = static_cast<Byte>(n);
        return {};
    case Takes::Bit:
        if (std::string e = read_limited(text, 7, "bit", "is out of 0-7", n); !e.empty()) return e;
        v.first = static_cast<unsigned>(n);
        return {};
    case Takes::BitLevel:
        if (std::string e = read_pair(text, "BIT:LEVEL", a, b); !e.empty()) return e;
        if (std::string e = read_limited(a, 7, "bit", "is out of 0-7", n); !e.empty()) return e;
        v.first = static_cast<unsigned>(n);
        return read_level(b, v.level);
    case Takes::TwoBits:
        if (std::string e = read_pair(text, "BIT:BIT", a, b); !e.empty()) return e;
        if (std::string e = read_limited(a, 7, "bit", "is out of 0-7", n); !e.empty()) return e;
        v.first = static_cast<unsigned>(n);
        if (std::string e = read_limited(b, 7, "bit", "is out of 0-7", n); !e.empty()) return e;
        v.second = static_cast<unsigned>(n);
        // Compares the parsed numbers, so "1:0x1" is refused as well.
        if (v.first == v.second) return "two different bits are needed, not " + shown(a) + " twice";
        return {};
    case Takes::Index:
    case Takes::Rate:
        if (std::string e = read_limited(text, UINT64_MAX, "number", "is out of range", v.number);
            !e.empty())
            return e;
        // Zero cannot be let through: the model takes a rate of 0 as "fault off", and it counts a
        // read before looking for a glitch, so a glitch at 0 would never come.
        if (v.number == 0)
            return takes == Takes::Index ? "reads are counted from 1" : "a rate is 1 or more";
        return {};
    // Zero is valid here: break=0 presses the break key in BoardModel::console_ready, before any
    // port access.
    case Takes::Count:
        return read_limited(text, UINT64_MAX, "number", "is out of range", v.number);
    case Takes::Micros:
        return read_limited(text, MAX_DELAY_US, "delay", "is out of 0-100 microseconds", v.number);
    case Takes::LineLevel:
        if (std::string e = read_pair(text, "LINE:LEVEL", a, b); !e.empty()) return e;
        // The limit of 2 also keeps the "addr" setter inside its table: the highest bit it can set
        // is 4, which leaves a channel number within 0-7.
        if (std::string e = read_limited(a, 2, "address line", "is out of 0-2", n); !e.empty())
            return e;
        v.first = static_cast<unsigned>(n);
        return read_level(b, v.level);
    }
    return {};
}

// The tail put after a property's name in the "needs a value" message, as in stuck=3:1. Each text
// has to stay acceptable to read_value for the same Takes.
const char* example(Takes takes) {
    switch (takes) {
    case Takes::Nothing:
        return "";
    case Takes::Byte:
        return "=0xAA";
    case Takes::MaybeByte:
        return "=0xFF";
    case Takes::Bit:
        return "=3";
    case Takes::BitLevel:
        return "=3:1";
    case Takes::TwoBits:
        return "=1:6";
    case Takes::Index:
        return "=100";
    case Takes::Rate:
        return "=1000";
    case Takes::Count:
        return "=1000";
    case Takes::Micros:
        return "=1";
    case Takes::LineLevel:
        return "=1:0";
    }
    return "";
}

// mask tells which bits are held and levels at what level, so a bit can be held at 0. The last
// call for a bit wins: 3:1 gives mask 0x08 and levels 0x08, and a following 3:0 keeps the mask and
// clears levels to 0x00.
void hold(Byte& mask, Byte& levels, unsigned bit, bool level) {
    const auto b = static_cast<Byte>(1u << bit);
    mask = static_cast<Byte>(mask | b);
    levels = static_cast<Byte>(level ? (levels | b) : (levels & ~b));
}

// The narrowing loses nothing, since read_value has limited both bits to 0-7.
ShortedPair bit_pair(const Value& v) {
    return {static_cast<std::uint8_t>(v.first), static_cast<std::uint8_t>(v.second)};
}

template <typename Target>
struct Property {
    std::string_view name;
    Takes takes;
    // Called only with a value that was read without error, so a setter has no way to report a
    // failure. Being a plain function pointer, it takes only lambdas without captures.
    void (*set)(Target&, const Value&);
};

// sccN:PROPERTY
constexpr Property<SccFaults> SCC_PROPERTIES[] = {
    {"const", Takes::Byte,
     [](SccFaults& f, const Value& v) {
         // The model applies the constant after the channel's other faults, so it hides stuck,
         // glitch and noise; only an absent board overrides it.
         f.constant = true;
         f.constant_value = v.byte;
     }},
    {"stuck", Takes::BitLevel,
     [](SccFaults& f, const Value& v) { hold(f.stuck_mask, f.stuck_levels, v.first, v.level); }},
    {"invert", Takes::Nothing, [](SccFaults& f, const Value&) { f.invert = true; }},
    {"glitch", Takes::Index, [](SccFaults& f, const Value& v) { f.glitches.push_back(v.number); }},
    {"flaky", Takes::Rate, [](SccFaults& f, const Value& v) { f.flaky_every = v.number; }},
    {"noise", Takes::Rate, [](SccFaults& f, const Value& v) { f.noise_every = v.number; }},
    {"short", Takes::TwoBits,
     [](SccFaults& f, const Value& v) { f.shorts.push_back(bit_pair(v)); }},
};

// binio:PROPERTY
constexpr Property<BinioFaults> BINIO_PROPERTIES[] = {
    {"unwired", Takes::MaybeByte,
     [](BinioFaults& f, const Value& v) {
         // Unlike a channel's const, this value is put in before glitch, flaky and noise are
         // applied, so those can still flip its bits.
         f.unwired = true;
         f.unwired_value = v.byte;
     }},
    {"open", Takes::BitLevel,
     [](BinioFaults& f, const Value& v) { hold(f.open_mask, f.open_levels, v.first, v.level); }},
    {"swap", Takes::TwoBits,
     [](BinioFaults& f, const Value& v) { std::swap(f.wiring[v.first], f.wiring[v.second]); }},
    {"invert", Takes::Nothing, [](BinioFaults& f, const Value&) { f.invert = true; }},
    {"slow", Takes::Bit,
     [](BinioFaults& f, const Value& v) {
         f.slow_mask = static_cast<Byte>(f.slow_mask | (1u << v.first));
     }},
    {"glitch", Takes::Index,
     [](BinioFaults& f, const Value& v) { f.glitches.push_back(v.number); }},
    {"flaky", Takes::Rate, [](BinioFaults& f, const Value& v) { f.flaky_every = v.number; }},
    {"noise", Takes::Rate, [](BinioFaults& f, const Value& v) { f.noise_every = v.number; }},
    {"short", Takes::TwoBits,
     [](BinioFaults& f, const Value& v) { f.shorts.push_back(bit_pair(v)); }},
};

// Items of the whole board.
constexpr Property<BoardDescription> BOARD_PROPERTIES[] = {
    {"absent", Takes::Nothing, [](BoardDescription& b, const Value&) { b.absent = true; }},
    {"break", Takes::Count,
     [](BoardDescription& b, const Value& v) {
         // A flag of its own is needed because 0 is a real break_at. With break=3 the key is
         // pressed at the start of the third port access.
         b.break_requested = true;
         b.break_at = v.number;
     }},
    {"seed", Takes::Count, [](BoardDescription& b, const Value& v) { b.seed = v.number; }},
    {"delay", Takes::Micros,
     [](BoardDescription& b, const Value& v) {
         b.delay_us = static_cast<std::uint32_t>(v.number);
     }},
    // Address line K of the channel decoding stuck at L: a channel whose
    // number has bit K the other way reaches the channel that has it at L.
    {"addr", Takes::LineLevel,
     [](BoardDescription& b, const Value& v) {
         // With addr=1:0 the bit is 2 and every channel loses it: 2 reaches 0, 3 reaches 1, 6
         // reaches 4 and 7 reaches 5.
         const auto bit = 1u << v.first;
         // The table as the earlier items left it, not a fresh one, so addr adds to any sharing
         // already described and the order of the items counts.
         const std::array<std::uint8_t, CHANNELS> before = b.register_of;
         for (unsigned n = 0; n < CHANNELS; ++n)
             b.register_of[n] = before[v.level ? (n | bit) : (n & ~bit)];
     }},
};

// The row named in text applied to target: an empty string when it took,
// otherwise what is wrong; nothing when no row has that name.
template <typename Target, std::size_t N>
std::optional<std::string> apply(const Property<Target> (&table)[N], std::string_view text,
                                 Target& target) {
    // Without an equals sign the whole text is the name. "const=" does have a value, an empty one,
    // which read_byte then refuses as not a number.
    const std::size_t eq = text.find('=');
    const std::string_view name = text.substr(0, eq);
    const bool has_value = eq != std::string_view::npos;
    for (const Property<Target>& p : table) {
        if (p.name != name) continue;
        std::string wrong = quoted(name);
        if (p.takes == Takes::Nothing && has_value) return wrong += " takes no value";
        // MaybeByte is the one kind that may come with or without a value. The name can be
        // appended unescaped below because it has just matched a row of the table.
        if (p.takes != Takes::Nothing && p.takes != Takes::MaybeByte && !has_value)
            return wrong.append(" needs a value, as in ").append(name).append(example(p.takes));
        Value value;
        if (has_value) {
            if (std::string e = read_value(p.takes, text.substr(eq + 1), value); !e.empty())
                return e;
        }
        // Reached only once the value is complete, so a refused item leaves target untouched.
        p.set(target, value);
        // An empty string inside the optional means success; nullopt means no such row, which lets
        // each caller's value_or supply its own "unknown" message.
        return std::string{};
    }
    return std::nullopt;
}

std::string parse_shared(std::string_view channels, std::string_view property,
                         BoardDescription& board) {
    // The search starts at 1 so that a leading minus stays part of the first number, where
    // read_channel reports it.
    const std::size_t dash = channels.find('-', 1);
    unsigned first = 0, second = 0;
    if (std::string e = read_channel(channels.substr(0, dash), first); !e.empty()) return e;
    if (std::string e = read_channel(channels.substr(dash + 1), second); !e.empty()) return e;
    if (property != "shared") return "two channels take only \"shared\", as in scc0-1:shared";
    if (first == second) return "a channel cannot share with itself";
    const std::uint8_t from = board.register_of[second];
    const std::uint8_t to = board.register_of[first];
    // Moves every channel that uses the second one's registers, not just the second, so sharing
    // chains: after scc1-2:shared, scc0-1:shared takes both 1 and 2 to the registers of 0.
    for (std::uint8_t& r : board.register_of)
        if (r == from) r = to;
    return {};
}

std::string parse_item(std::string_view item, BoardDescription& board) {
    const std::size_t colon = item.find(':');
    // Items of the whole board have no colon, except addr, whose value contains one (addr=1:0);
    // without this test it would be split there and end as an unknown item.
    if (colon == std::string_view::npos || item.substr(0, 5) == "addr=")
        return apply(BOARD_PROPERTIES, item, board).value_or("unknown item");
    const std::string_view head = item.substr(0, colon);
    const std::string_view rest = item.substr(colon + 1);
    if (head == "binio") {
        return apply(BINIO_PROPERTIES, rest, board.binio)
            .value_or("unknown fault " + quoted(rest) + " of the binary I/O");
    }
    if (head.size() > 3 && head.substr(0, 3) == "scc") {
        const std::string_view channels = head.substr(3);
        if (channels.find('-', 1) != std::string_view::npos)
            return parse_shared(channels, rest, board);
        unsigned n = 0;
        if (std::string e = read_channel(channels, n); !e.empty()) return e;
        // Caught before the table lookup, which would otherwise call "shared" an unknown fault
        // instead of showing the form with two channels.
        if (rest == "shared") return "\"shared\" takes two channels, as in scc0-1:shared";
        return apply(SCC_PROPERTIES, rest, board.scc[n])
            .value_or("unknown fault " + quoted(rest) + " of a channel");
    }
    return "unknown item";
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

// Items go into parsed, and board is reset at once, so after an error board is the default one and
// never half described. Items apply from left to right, and the first bad one ends the parsing.
std::string parse_board_description(std::string_view text, BoardDescription& board) {
    BoardDescription parsed;
    board = BoardDescription{};
    // Blank text means no faults; without this test it would be reported as an empty item.
    if (!trimmed(text).empty()) {
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = text.find(',', start);
            const std::string_view item = trimmed(text.substr(
                start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            if (item.empty()) return "an empty item (two commas, or a comma at either end)";
            if (std::string error = parse_item(item, parsed); !error.empty())
                return "item " + quoted(item) + ": " + error;
            if (comma == std::string_view::npos) break;
            // After a trailing comma start equals the text's length, which substr accepts: the
            // next round finds an empty item and reports it.
            start = comma + 1;
        }
    }
    // BoardModel::next_glitch walks the list with a position that only moves forward. Left as 5, 2
    // the list would lose the glitch at read 2, because the walk waits at 5 until read 5 and then
    // skips the 2.
    for (SccFaults& scc : parsed.scc) std::sort(scc.glitches.begin(), scc.glitches.end());
    std::sort(parsed.binio.glitches.begin(), parsed.binio.glitches.end());
    board = std::move(parsed);
    return {};
}

// An unset SCCIO_SIM is the same as an empty one: the default board and no error. A bad text also
// leaves the default board, so error has to be checked before board is used.
DescribedBoard board_from_environment() {
    DescribedBoard described;
    if (const char* text = std::getenv("SCCIO_SIM"); text != nullptr) described.text = text;
    described.error = parse_board_description(described.text, described.board);
    return described;
}

}  // namespace sccio::model
