// SPDX-License-Identifier: MIT
// sccio-diagnose's command line, read without a word of output: what to
// say about a bad one is decided once the language is known.
#pragma once

#include <string>
#include <vector>

namespace sccio::diagnose {

enum class Problem {
    None,
    UnknownOption,      // name: the option as given
    AmbiguousOption,    // name: the option as given; candidates: what it may mean
    MissingArgument,    // name: the option
    ExtraArgument,      // name: the option that takes none
    EmptyLog,           // --log ""
    BadSerial,          // --serial out of its limits
    BadStation,         // --station out of its limits
    BadRepeat,          // --repeat not 1 to MAX_REPEAT
    Operands,           // arguments besides the options
    JsonAndOcp,         // --json with --ocp
    SummaryWithoutLog,  // --summary with no log
    SummaryAndRun,      // --summary with an option of a run
};

struct Options {
    bool json = false;
    bool ocp = false;
    bool quick = false;
    bool summary = false;
    bool help = false;
    bool version = false;
    const char* log = nullptr;
    const char* serial = nullptr;
    const char* station = nullptr;
    unsigned repeat = 1;
    std::vector<const char*> files;  // --summary's logs, in their order; "-": standard input
    Problem problem = Problem::None;
    std::string name;                     // the option a problem is about, shown as printable ASCII
    std::vector<std::string> candidates;  // the long options an ambiguous one may mean
};

inline constexpr unsigned MAX_REPEAT = 1'000'000;
inline constexpr std::size_t MAX_LABEL = 64;  // --serial and --station

Options parse_options(int argc, char** argv);

}  // namespace sccio::diagnose
