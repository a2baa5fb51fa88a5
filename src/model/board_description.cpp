// SCCIO_SIM: the one text the project parses. A list of faults, separated
// by commas; numbers in decimal or in hex with 0x.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "board_model.h"

namespace sccio::model {
namespace {

constexpr std::size_t MAX_SHOWN = 60;

// Outside text shown back to the user: printable ASCII as it is, anything
// else escaped, so that no control sequence reaches the terminal.
std::string shown(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        if (out.size() >= MAX_SHOWN) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += ch;
        } else {
            static constexpr char HEX[] = "0123456789ABCDEF";
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

std::string quoted(std::string_view text) {
    std::string out(1, '"');
    out += shown(text);
    out += '"';
    return out;
}

bool parse_number(std::string_view text, std::uint64_t& value) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    std::uint64_t result = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        if (result > (UINT64_MAX - digit) / base) return false;
        result = result * base + digit;
    }
    value = result;
    return true;
}

// Each reader returns an empty string when it took the number, otherwise
// what is wrong with it.
std::string read_number(std::string_view text, std::uint64_t& value) {
    if (!parse_number(text, value))
        return quoted(text) + " is not a number (decimal, or hex with 0x)";
    return {};
}

std::string read_limited(std::string_view text, std::uint64_t limit, const char* what,
                         const char* range, std::uint64_t& value) {
    if (std::string error = read_number(text, value); !error.empty()) return error;
    if (value > limit) return std::string(what) + " " + shown(text) + " is out of " + range;
    return {};
}

std::string read_channel(std::string_view text, unsigned& channel) {
    std::uint64_t value = 0;
    if (std::string error = read_limited(text, CHANNELS - 1, "channel", "0-7", value);
        !error.empty())
        return error;
    channel = static_cast<unsigned>(value);
    return {};
}

std::string read_bit(std::string_view text, unsigned& bit) {
    std::uint64_t value = 0;
    if (std::string error = read_limited(text, 7, "bit", "0-7", value); !error.empty())
        return error;
    bit = static_cast<unsigned>(value);
    return {};
}

std::string read_byte(std::string_view text, Byte& byte) {
    std::uint64_t value = 0;
    if (std::string error = read_number(text, value); !error.empty()) return error;
    if (value > 0xFF) return "byte " + shown(text) + " is over 0xFF";
    byte = static_cast<Byte>(value);
    return {};
}

// "K:L": a bit and the level it is held at.
std::string read_bit_level(std::string_view text, unsigned& bit, bool& level) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return quoted(text) + " is not BIT:LEVEL";
    if (std::string error = read_bit(text.substr(0, colon), bit); !error.empty()) return error;
    std::uint64_t value = 0;
    const std::string_view level_text = text.substr(colon + 1);
    if (std::string error = read_number(level_text, value); !error.empty()) return error;
    if (value > 1) return "level " + shown(level_text) + " is not 0 or 1";
    level = value == 1;
    return {};
}

std::string read_index(std::string_view text, std::uint64_t& index) {
    if (std::string error = read_number(text, index); !error.empty()) return error;
    if (index == 0) return "reads are counted from 1";
    return {};
}

void hold(Byte& mask, Byte& levels, unsigned bit, bool level) {
    const auto b = static_cast<Byte>(1u << bit);
    mask = static_cast<Byte>(mask | b);
    levels = static_cast<Byte>(level ? (levels | b) : (levels & ~b));
}

// "name" or "name=value".
struct Property {
    std::string_view name;
    std::string_view value;
    bool has_value;
};

Property split_property(std::string_view text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return {text, {}, false};
    return {text.substr(0, eq), text.substr(eq + 1), true};
}

std::string parse_scc(std::string_view channels, std::string_view property,
                      BoardDescription& board) {
    const std::size_t dash = channels.find('-');
    const Property p = split_property(property);
    if (dash != std::string_view::npos) {
        unsigned first = 0, second = 0;
        if (std::string e = read_channel(channels.substr(0, dash), first); !e.empty()) return e;
        if (std::string e = read_channel(channels.substr(dash + 1), second); !e.empty()) return e;
        if (p.name != "shared" || p.has_value)
            return "two channels take only \"shared\", as in scc0-1:shared";
        if (first == second) return "a channel cannot share with itself";
        const std::uint8_t from = board.register_of[second];
        const std::uint8_t to = board.register_of[first];
        for (std::uint8_t& r : board.register_of)
            if (r == from) r = to;
        return {};
    }
    unsigned n = 0;
    if (std::string e = read_channel(channels, n); !e.empty()) return e;
    SccFaults& scc = board.scc[n];
    if (p.name == "const" && p.has_value) {
        scc.constant = true;
        return read_byte(p.value, scc.constant_value);
    }
    if (p.name == "stuck" && p.has_value) {
        unsigned bit = 0;
        bool level = false;
        if (std::string e = read_bit_level(p.value, bit, level); !e.empty()) return e;
        hold(scc.stuck_mask, scc.stuck_levels, bit, level);
        return {};
    }
    if (p.name == "invert" && !p.has_value) {
        scc.invert = true;
        return {};
    }
    if (p.name == "glitch" && p.has_value) {
        std::uint64_t index = 0;
        if (std::string e = read_index(p.value, index); !e.empty()) return e;
        scc.glitches.push_back(index);
        return {};
    }
    if (p.name == "shared") return "\"shared\" takes two channels, as in scc0-1:shared";
    return "unknown fault " + quoted(property) + " of a channel";
}

std::string parse_binio(std::string_view property, BoardDescription& board) {
    const Property p = split_property(property);
    BinioFaults& binio = board.binio;
    if (p.name == "unwired") {
        binio.unwired = true;
        binio.unwired_value = 0xFF;
        return p.has_value ? read_byte(p.value, binio.unwired_value) : std::string{};
    }
    if (p.name == "open" && p.has_value) {
        unsigned bit = 0;
        bool level = false;
        if (std::string e = read_bit_level(p.value, bit, level); !e.empty()) return e;
        hold(binio.open_mask, binio.open_levels, bit, level);
        return {};
    }
    if (p.name == "swap" && p.has_value) {
        const std::size_t colon = p.value.find(':');
        if (colon == std::string_view::npos) return quoted(p.value) + " is not BIT:BIT";
        unsigned j = 0, k = 0;
        if (std::string e = read_bit(p.value.substr(0, colon), j); !e.empty()) return e;
        if (std::string e = read_bit(p.value.substr(colon + 1), k); !e.empty()) return e;
        if (j == k) return "a wire cannot be swapped with itself";
        std::swap(binio.wiring[j], binio.wiring[k]);
        return {};
    }
    if (p.name == "invert" && !p.has_value) {
        binio.invert = true;
        return {};
    }
    if (p.name == "slow" && p.has_value) {
        unsigned bit = 0;
        if (std::string e = read_bit(p.value, bit); !e.empty()) return e;
        binio.slow_mask = static_cast<Byte>(binio.slow_mask | (1u << bit));
        return {};
    }
    if (p.name == "glitch" && p.has_value) {
        std::uint64_t index = 0;
        if (std::string e = read_index(p.value, index); !e.empty()) return e;
        binio.glitches.push_back(index);
        return {};
    }
    return "unknown fault " + quoted(property) + " of the binary I/O";
}

std::string parse_item(std::string_view item, BoardDescription& board) {
    if (item == "absent") {
        board.absent = true;
        return {};
    }
    const std::size_t colon = item.find(':');
    const std::string_view head = item.substr(0, colon);
    const std::string_view rest =
        colon == std::string_view::npos ? std::string_view{} : item.substr(colon + 1);
    if (head.size() > 3 && head.substr(0, 3) == "scc" && colon != std::string_view::npos)
        return parse_scc(head.substr(3), rest, board);
    if (head == "binio" && colon != std::string_view::npos) return parse_binio(rest, board);
    if (colon == std::string_view::npos) {
        const Property p = split_property(item);
        if (p.name == "break" && p.has_value) {
            board.break_requested = true;
            return read_number(p.value, board.break_at);
        }
        if (p.name == "delay" && p.has_value) {
            std::uint64_t us = 0;
            if (std::string e = read_number(p.value, us); !e.empty()) return e;
            if (us > MAX_DELAY_US)
                return "delay " + shown(p.value) + " is over 1000000 microseconds";
            board.delay_us = static_cast<std::uint32_t>(us);
            return {};
        }
    }
    return "unknown item";
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string parse_board_description(std::string_view text, BoardDescription& board) {
    BoardDescription parsed;
    board = BoardDescription{};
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
            start = comma + 1;
        }
    }
    for (SccFaults& scc : parsed.scc) std::sort(scc.glitches.begin(), scc.glitches.end());
    std::sort(parsed.binio.glitches.begin(), parsed.binio.glitches.end());
    board = std::move(parsed);
    return {};
}

}  // namespace sccio::model
