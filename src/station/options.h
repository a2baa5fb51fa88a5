// SPDX-License-Identifier: MIT
// sccio-diagnose's command line, read without a word of output: what to
// say about a bad one is decided once the language is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/long_options.h"
#include "diagnose/scope.h"

namespace sccio::station {

using diagnose::ScopeTarget;

enum class Problem {
    None,
    Refused,           // getopt refused an option: refused says why; name, candidates
    EmptyLog,          // --log ""
    BadSerial,         // --serial out of its limits
    BadStation,        // --station out of its limits
    BadRepeat,         // --repeat not 1 to MAX_REPEAT
    Operands,          // arguments besides the options
    JsonAndOcp,        // --json with --ocp
    EmptyBoardMap,     // --board-map ""
    BadScope,          // --scope TARGET that is no target
    ScopeAndRun,       // --scope with an option of a run (other than --board-map)
    Repeated,          // name: an option that takes one value, given twice
    SoakAndUntilFail,  // --soak with --until-fail
};

struct Options {
    bool json = false;
    bool ocp = false;
    bool quick = false;
    bool help = false;
    bool version = false;
    bool verbose = false;     // the whole report: every check, every component
    bool until_fail = false;  // passes until the first fault shows (at most `repeat`)
    bool soak = false;        // passes until q, Ctrl+C or `repeat`, with an error list
    bool repeat_given = false;
    bool repaired = false;             // --repaired: the board was repaired since its last run
    std::optional<ScopeTarget> scope;  // one access pattern repeated until the break key
    const char* board_map = nullptr;   // --board-map FILE; none: the default, if it exists
    const char* log = nullptr;
    const char* serial = nullptr;
    const char* station = nullptr;
    unsigned repeat = 1;  // with --until-fail or --soak: the most passes (MAX_REPEAT unless given)
    Problem problem = Problem::None;
    OptionProblem refused = OptionProblem::None;
    std::string name;                     // the option a problem is about, shown as printable ASCII
    std::string value;                    // the refused value (of --scope), as it was given
    std::vector<std::string> candidates;  // the long options an ambiguous one may mean
};

inline constexpr unsigned MAX_REPEAT = 1'000'000;
inline constexpr std::size_t MAX_LABEL = 64;  // --serial and --station

Options parse_options(int argc, char** argv);

// "scc2", "scc2:bit5", "scc2-3", "wire4" as a target of --scope; nothing
// when it is none (a pair is an even channel and the odd one above it).
std::optional<ScopeTarget> parse_scope_target(const char* text);

}  // namespace sccio::station
