// SPDX-License-Identifier: MIT
// The fixed order of the self-test's 21 checks: each check's routine, the
// port it is called with, its name and a stable id for machines, the two
// texts of its verdict line, and what it is as data (its kind, its channel
// or pair, its read-backs), so that no caller works them out from the texts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "board/board_ports.h"
#include "checks/binio_check.h"
#include "checks/scc_checks.h"

namespace sccio {

enum class CheckKind : std::uint8_t { Address, Data, Pair, Binary };

// One entry of the run order.
struct RunEntry {
    MismatchCount (*check)(PortAddress port) noexcept;
    PortAddress port;
    std::string_view name;  // as the report and the record name the check
    std::string_view id;    // the same for machines, in every language: "address.scc0"
    std::string_view ok_text;
    std::string_view failure_text;
    CheckKind kind;
    std::uint8_t channel;      // the channel, or the even channel of a pair; 0 for the loopback
    std::uint32_t read_backs;  // read-backs compared: one per step, two per step of a pair
};

// The verdicts of a check, the self-test's own words in every output.
inline constexpr std::string_view VERDICT_OK = "OK";
inline constexpr std::string_view VERDICT_FAILED = "NEFUNKCNI";

// The verdict on a count of read-backs that differed (over any number of runs).
constexpr std::string_view verdict_word(std::uint64_t count) noexcept {
    return count == 0 ? VERDICT_OK : VERDICT_FAILED;
}

inline constexpr std::string_view BINARY_HINT_TEXT =
    "Pro test IN/OUT nutno propojit 8bin. vstupu s vystupy!";

inline constexpr std::size_t RUN_ORDER_SIZE = 21;

// The binary loopback check takes no port; its two ports are fixed.
inline MismatchCount binary_io_entry(PortAddress) noexcept {
    return binary_io_check();
}

inline constexpr std::uint32_t ADDRESS_READ_BACKS = ADDRESS_REPEAT_COUNT;
inline constexpr std::uint32_t DATA_READ_BACKS = DATA_PASS_COUNT * 256;
inline constexpr std::uint32_t PAIR_READ_BACKS = PAIR_PASS_COUNT * (PAIR_LAST_VALUE + 1) * 2;
inline constexpr std::uint32_t BINARY_READ_BACKS = BINARY_PASS_COUNT * 256;

// The channel numbers are part of the texts: nothing in a report line is
// formatted while the program runs.
// clang-format off
inline constexpr std::array<RunEntry, RUN_ORDER_SIZE> RUN_ORDER{{
    {scc_address_check, 0x310, "Test adresove casti SCC0", "address.scc0", "Test adresove casti SCC0: OK", "Test adresove casti SCC0: NEFUNKCNI", CheckKind::Address, 0, ADDRESS_READ_BACKS},
    {scc_address_check, 0x311, "Test adresove casti SCC1", "address.scc1", "Test adresove casti SCC1: OK", "Test adresove casti SCC1: NEFUNKCNI", CheckKind::Address, 1, ADDRESS_READ_BACKS},
    {scc_address_check, 0x312, "Test adresove casti SCC2", "address.scc2", "Test adresove casti SCC2: OK", "Test adresove casti SCC2: NEFUNKCNI", CheckKind::Address, 2, ADDRESS_READ_BACKS},
    {scc_address_check, 0x313, "Test adresove casti SCC3", "address.scc3", "Test adresove casti SCC3: OK", "Test adresove casti SCC3: NEFUNKCNI", CheckKind::Address, 3, ADDRESS_READ_BACKS},
    {scc_address_check, 0x314, "Test adresove casti SCC4", "address.scc4", "Test adresove casti SCC4: OK", "Test adresove casti SCC4: NEFUNKCNI", CheckKind::Address, 4, ADDRESS_READ_BACKS},
    {scc_address_check, 0x315, "Test adresove casti SCC5", "address.scc5", "Test adresove casti SCC5: OK", "Test adresove casti SCC5: NEFUNKCNI", CheckKind::Address, 5, ADDRESS_READ_BACKS},
    {scc_address_check, 0x316, "Test adresove casti SCC6", "address.scc6", "Test adresove casti SCC6: OK", "Test adresove casti SCC6: NEFUNKCNI", CheckKind::Address, 6, ADDRESS_READ_BACKS},
    {scc_address_check, 0x317, "Test adresove casti SCC7", "address.scc7", "Test adresove casti SCC7: OK", "Test adresove casti SCC7: NEFUNKCNI", CheckKind::Address, 7, ADDRESS_READ_BACKS},
    {scc_data_check, 0x310, "Test datove casti SCC0", "data.scc0", "Test datove casti SCC0: OK", "Test datove casti SCC0: NEFUNKCNI", CheckKind::Data, 0, DATA_READ_BACKS},
    {scc_data_check, 0x311, "Test datove casti SCC1", "data.scc1", "Test datove casti SCC1: OK", "Test datove casti SCC1: NEFUNKCNI", CheckKind::Data, 1, DATA_READ_BACKS},
    {scc_data_check, 0x312, "Test datove casti SCC2", "data.scc2", "Test datove casti SCC2: OK", "Test datove casti SCC2: NEFUNKCNI", CheckKind::Data, 2, DATA_READ_BACKS},
    {scc_data_check, 0x313, "Test datove casti SCC3", "data.scc3", "Test datove casti SCC3: OK", "Test datove casti SCC3: NEFUNKCNI", CheckKind::Data, 3, DATA_READ_BACKS},
    {scc_data_check, 0x314, "Test datove casti SCC4", "data.scc4", "Test datove casti SCC4: OK", "Test datove casti SCC4: NEFUNKCNI", CheckKind::Data, 4, DATA_READ_BACKS},
    {scc_data_check, 0x315, "Test datove casti SCC5", "data.scc5", "Test datove casti SCC5: OK", "Test datove casti SCC5: NEFUNKCNI", CheckKind::Data, 5, DATA_READ_BACKS},
    {scc_data_check, 0x316, "Test datove casti SCC6", "data.scc6", "Test datove casti SCC6: OK", "Test datove casti SCC6: NEFUNKCNI", CheckKind::Data, 6, DATA_READ_BACKS},
    {scc_data_check, 0x317, "Test datove casti SCC7", "data.scc7", "Test datove casti SCC7: OK", "Test datove casti SCC7: NEFUNKCNI", CheckKind::Data, 7, DATA_READ_BACKS},
    {scc_pair_check, 0x310, "Porovnavaci test SCC0-1", "pair.scc0-1", "Porovnavaci test SCC0-1: OK", "Porovnavaci test SCC0-1: NEFUNKCNI", CheckKind::Pair, 0, PAIR_READ_BACKS},
    {scc_pair_check, 0x312, "Porovnavaci test SCC2-3", "pair.scc2-3", "Porovnavaci test SCC2-3: OK", "Porovnavaci test SCC2-3: NEFUNKCNI", CheckKind::Pair, 2, PAIR_READ_BACKS},
    {scc_pair_check, 0x314, "Porovnavaci test SCC4-5", "pair.scc4-5", "Porovnavaci test SCC4-5: OK", "Porovnavaci test SCC4-5: NEFUNKCNI", CheckKind::Pair, 4, PAIR_READ_BACKS},
    {scc_pair_check, 0x316, "Porovnavaci test SCC6-7", "pair.scc6-7", "Porovnavaci test SCC6-7: OK", "Porovnavaci test SCC6-7: NEFUNKCNI", CheckKind::Pair, 6, PAIR_READ_BACKS},
    {binary_io_entry, 0, "Test binarnich IN/OUT", "binary", "Test binarnich IN/OUT : OK", "Test binarnich IN/OUT : NEFUNKCNI", CheckKind::Binary, 0, BINARY_READ_BACKS},
}};
// clang-format on

inline constexpr const std::array<RunEntry, RUN_ORDER_SIZE>& run_order() noexcept {
    return RUN_ORDER;
}

// What each entry of the run order is, without its routine: for code that
// only tells of the checks (words, records), which then links nothing that
// reaches a port.
struct CheckFacts {
    PortAddress port;
    std::string_view name, id, ok_text, failure_text;
    CheckKind kind;
    std::uint8_t channel;
    std::uint32_t read_backs;
};

inline constexpr std::array<CheckFacts, RUN_ORDER_SIZE> CHECK_FACTS = [] {
    std::array<CheckFacts, RUN_ORDER_SIZE> facts{};
    for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
        const RunEntry& e = RUN_ORDER[i];
        facts[i] = {e.port,         e.name, e.id,      e.ok_text,
                    e.failure_text, e.kind, e.channel, e.read_backs};
    }
    return facts;
}();

inline constexpr const std::array<CheckFacts, RUN_ORDER_SIZE>& check_facts() noexcept {
    return CHECK_FACTS;
}

// The port accesses an entry's check makes: four for each read-back of
// register 13 (two select bytes, the write, the read), two for each of the
// loopback (the write, the read).
constexpr std::uint64_t check_accesses(const RunEntry& entry) noexcept {
    return (entry.kind == CheckKind::Binary ? 2ull : 4ull) * entry.read_backs;
}

constexpr std::uint64_t whole_run_accesses() noexcept {
    std::uint64_t total = 0;
    for (const RunEntry& entry : RUN_ORDER) total += check_accesses(entry);
    return total;
}

// Each verdict line is the check's name and its verdict; the binary
// check's line has a blank before the colon, as the self-test always wrote
// it. Each id names its check's kind and channels, and no two are alike.
constexpr bool texts_say_the_name(const RunEntry& entry) noexcept {
    const std::string_view colon = entry.kind == CheckKind::Binary ? " : " : ": ";
    const auto says = [&](std::string_view text, std::string_view verdict) {
        return text.size() == entry.name.size() + colon.size() + verdict.size() &&
               text.starts_with(entry.name) &&
               text.substr(entry.name.size(), colon.size()) == colon && text.ends_with(verdict);
    };
    return says(entry.ok_text, VERDICT_OK) && says(entry.failure_text, VERDICT_FAILED);
}

constexpr bool id_says_the_check(const RunEntry& entry) noexcept {
    const auto digit = [](unsigned n) { return static_cast<char>('0' + n); };
    const std::string_view id = entry.id;
    switch (entry.kind) {
    case CheckKind::Address:
        return id.size() == 12 && id.starts_with("address.scc") && id[11] == digit(entry.channel);
    case CheckKind::Data:
        return id.size() == 9 && id.starts_with("data.scc") && id[8] == digit(entry.channel);
    case CheckKind::Pair:
        return id.size() == 11 && id.starts_with("pair.scc") && id[8] == digit(entry.channel) &&
               id[9] == '-' && id[10] == digit(entry.channel + 1u);
    case CheckKind::Binary:
        return id == "binary";
    }
    return false;
}

constexpr bool every_entry_says_what_it_is() noexcept {
    for (std::size_t i = 0; i < RUN_ORDER_SIZE; ++i) {
        if (!texts_say_the_name(RUN_ORDER[i]) || !id_says_the_check(RUN_ORDER[i])) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (RUN_ORDER[i].id == RUN_ORDER[j].id) return false;
    }
    return true;
}
static_assert(every_entry_says_what_it_is(),
              "a verdict line is the check's name, \": \" (\" : \" for the binary check) and its "
              "verdict, and each id names its check");

// True for the entry after whose failure text the hint line follows.
constexpr bool hint_follows(const RunEntry& entry) noexcept {
    return entry.kind == CheckKind::Binary;
}

}  // namespace sccio
