// SPDX-License-Identifier: MIT
// Where on the board a finding points: the board map, a TOML file that
// gives, for one revision of the board, each channel's chip and the pins of
// its data lines, the address decoder and the pins of its address lines,
// and the loopback connector's contact of each output and input. The
// diagnosis never sees it: a finding's facts are looked up here, after it
// was found, for the report, the record and the OCP stream.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnose/finding.h"

namespace sccio::station {

using diagnose::Finding;

// Where the map is read from when --board-map is not given, if it exists.
inline constexpr const char* DEFAULT_BOARD_MAP = "/etc/sccio/board-map.toml";

struct MappedChip {
    std::string part;                 // the reference designator: "U12"
    std::array<std::string, 8> pins;  // the pins of its lines: D0 to D7, or A0 to A2
};

struct BoardMap {
    std::string file;   // as it was given, UTF-8 with \xNN for anything else
    std::string board;  // the revision the map is for
    std::array<std::optional<MappedChip>, 8> channels;
    std::optional<MappedChip> decoder;   // pins: A0 to A2 (the rest empty)
    std::string connector;               // the loopback's connector: "X2"; empty: not mapped
    std::array<std::string, 8> outputs;  // its contact of each output
    std::array<std::string, 8> inputs;   // and of each input
};

// What a map says about one place, and what the finding's facts pick.
#define SCCIO_PLACE_ROLES(X) X(Chip, "chip") X(Decoder, "decoder") X(Connector, "connector")
enum class PlaceRole : std::uint8_t { SCCIO_PLACE_ROLES(SCCIO_VOCABULARY_ENUMERATOR) };
inline constexpr std::array PLACE_ROLE_NAMES = {SCCIO_PLACE_ROLES(SCCIO_VOCABULARY_NAME)};

struct Place {
    PlaceRole role = PlaceRole::Chip;
    std::string part;    // "U12"
    std::string pin;     // "13"; empty: the part as a whole
    std::string signal;  // the line on that pin: "D1", "A0", "OUT3", "IN3"
};

// The places a finding points at, in the order a technician would look;
// none where the map says nothing of them, or the finding names no place.
std::vector<Place> places_of(const BoardMap& map, const Finding& finding);

// Why a map cannot be used, as data: the words are wording.h's.
enum class MapProblem : std::uint8_t {
    Unreadable,  // error: the errno; ENOTSUP: not a regular file
    TooLarge,    // over MAX_BOARD_MAP_BYTES
    NotToml,     // toml: what the file breaks of TOML's grammar
    UnknownKey,  // key: not a key of its table
    NotTable,    // key: must be a table
    NotText,     // key: must be a text (designator, name)
    BadText,     // key: a text out of its limits
    PinCount,    // key: an array of `count` pins is needed
    BadPin,      // key: a pin must be a whole number from 1, or a text
    Missing,     // key: a key the table must hold
};

// The class of a TOML grammar error, the parser's words left behind.
enum class TomlFault : std::uint8_t {
    Syntax,              // no class below: a value or a line that TOML does not know
    BadUtf8,             // bytes that are not UTF-8
    ControlCharacter,    // an unescaped control character
    UnterminatedString,  // a string without its closing quote on its line
    BadEscape,           // an escape sequence TOML does not know
    BadKey,              // a key, or a key without "= value"
    Redefined,           // a key or a table given twice
    BadTableHeader,      // a [table] header not closed or not a key
    UnclosedArray,       // a [list] not closed
    UnclosedTable,       // an { inline table } not closed
};

struct MapError {
    MapProblem problem = MapProblem::Unreadable;
    std::string key;                // "scc2.data[3]"
    unsigned line = 0, column = 0;  // 0: the file as a whole
    int error = 0;
    unsigned count = 0;
    TomlFault toml = TomlFault::Syntax;
};

inline constexpr std::size_t MAX_BOARD_MAP_BYTES = 64 * 1024;

// Reads the map at path; `map` holds it when no error comes back.
std::optional<MapError> read_board_map(const char* path, BoardMap& map);

}  // namespace sccio::station
