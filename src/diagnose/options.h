// SPDX-License-Identifier: MIT
// sccio-diagnose's command line, read without a word of output: what to
// say about a bad one is decided once the language is known.
#pragma once

#include <string>
#include <vector>

namespace sccio::diagnose {

enum class Problem {
    None,
    UnknownOption,    // name: the option as given
    MissingArgument,  // name: the option
    ExtraArgument,    // name: the option that takes none
    EmptyLog,         // --log ""
    BadSerial,        // --serial out of its limits
    BadStation,       // --station out of its limits
    BadRepeat,        // --repeat not 1 to MAX_REPEAT
    Operands,         // arguments besides the options
};

struct Options {
    bool json = false;
    bool quick = false;
    bool help = false;
    bool version = false;
    const char* log = nullptr;
    const char* serial = nullptr;
    const char* station = nullptr;
    unsigned repeat = 1;
    Problem problem = Problem::None;
    std::string name;  // the option a problem is about, shown as printable ASCII
};

inline constexpr unsigned MAX_REPEAT = 1'000'000;
inline constexpr std::size_t MAX_LABEL = 64;  // --serial and --station

Options parse_options(int argc, char** argv);

// Text the program may show back: printable ASCII, 1 to max characters.
bool printable_ascii(const char* text, std::size_t max);

}  // namespace sccio::diagnose
