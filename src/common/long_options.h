// SPDX-License-Identifier: MIT
// What getopt_long refused, for a program whose options are long ones
// only, their values above every character: the problem and the option it
// is about, told apart without a word of output.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sccio {

enum class OptionProblem : std::uint8_t {
    None,
    Unknown,          // name: the option as given
    Ambiguous,        // name: the option as given; candidates: what it may mean
    MissingArgument,  // name: the option
    ExtraArgument,    // name: the option that takes none
};

struct RefusedOption {
    OptionProblem problem = OptionProblem::None;
    std::string name;
    std::vector<std::string> candidates;
};

// The long option of options (ended by a null name) whose value is c.
inline const char* long_option_name(const option* options, int c) {
    for (const option* o = options; o->name != nullptr; ++o)
        if (o->val == c) return o->name;
    return nullptr;
}

namespace detail {

// The option getopt stopped at: an unknown long one as given (without
// "=value"), a known long one by its full name, a short one as "-c".
inline std::string offending(const option* options, const char* arg, int c) {
    if (c == 0) {
        if (arg == nullptr) return {};
        const char* equals = std::strchr(arg, '=');
        return equals != nullptr ? std::string(arg, equals) : std::string(arg);
    }
    if (const char* name = long_option_name(options, c); name != nullptr)
        return std::string("--") + name;
    if (c > 0x20 && c < 0x7F) return std::string("-") + static_cast<char>(c);
    return {};
}

// The long options that arg ("--s", "--s=x") is a prefix of.
inline std::vector<std::string> prefixed(const option* options, const char* arg) {
    std::vector<std::string> out;
    if (arg == nullptr || std::strncmp(arg, "--", 2) != 0) return out;
    const char* equals = std::strchr(arg, '=');
    const std::string given =
        equals != nullptr ? std::string(arg + 2, equals) : std::string(arg + 2);
    for (const option* o = options; o->name != nullptr; ++o)
        if (std::strncmp(o->name, given.c_str(), given.size()) == 0)
            out.push_back(std::string("--") + o->name);
    return out;
}

}  // namespace detail

// getopt_long's answer c (':' or '?', with the options string "-:") to
// arg, the argument it stopped at; first_long is the value of the first
// long option.
inline RefusedOption refused_option(const option* options, int c, const char* arg, int first_long) {
    RefusedOption r;
    if (c == ':') {
        r.problem = OptionProblem::MissingArgument;
        r.name = detail::offending(options, arg, optopt);
        return r;
    }
    // A long option that takes no argument, given one ("--json=x").
    if (optopt >= first_long) {
        r.problem = OptionProblem::ExtraArgument;
        r.name = detail::offending(options, arg, optopt);
        return r;
    }
    r.name = detail::offending(options, arg, optopt);
    if (std::vector<std::string> may_be = detail::prefixed(options, arg);
        optopt == 0 && may_be.size() > 1) {
        r.problem = OptionProblem::Ambiguous;
        r.candidates = std::move(may_be);
        return r;
    }
    r.problem = OptionProblem::Unknown;
    return r;
}

}  // namespace sccio
