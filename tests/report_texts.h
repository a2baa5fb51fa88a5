// SPDX-License-Identifier: MIT
// The report as a technician reads it, written out here on its own so that
// the program's texts are checked against an independent copy.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace sccio::testing {

inline const std::string HINT = "Pro test IN/OUT nutno propojit 8bin. vstupu s vystupy!";

// The check names of entries 1 to 21, in run order.
inline std::vector<std::string> check_names() {
    std::vector<std::string> names;
    for (int n = 0; n < 8; ++n) names.push_back("Test adresove casti SCC" + std::to_string(n));
    for (int n = 0; n < 8; ++n) names.push_back("Test datove casti SCC" + std::to_string(n));
    for (int n = 0; n < 8; n += 2)
        names.push_back("Porovnavaci test SCC" + std::to_string(n) + "-" + std::to_string(n + 1));
    names.push_back("Test binarnich IN/OUT ");
    return names;
}

inline std::string verdict_line(int entry, bool ok) {
    return check_names()[static_cast<std::size_t>(entry - 1)] + (ok ? ": OK" : ": NEFUNKCNI");
}

// Screen lines 1 to 25 after a complete run in which the entries in
// `failing` (1-based) fail.
inline std::vector<std::string> complete_screen(const std::set<int>& failing) {
    std::vector<std::string> screen{""};
    for (int entry = 1; entry <= 21; ++entry)
        screen.push_back(verdict_line(entry, !failing.count(entry)));
    if (failing.count(21)) screen.push_back(HINT);
    screen.resize(25);
    return screen;
}

inline std::set<int> all_entries() {
    std::set<int> all;
    for (int entry = 1; entry <= 21; ++entry) all.insert(entry);
    return all;
}

// The lines before the first "^C" are a healthy report's; returns the
// 0-based screen line of the "^C" and checks that nothing follows it.
inline std::size_t expect_cut_healthy_report(const std::vector<std::string>& screen) {
    const std::vector<std::string> healthy = complete_screen({});
    std::size_t line = 1;
    while (line < 22 && screen[line] == healthy[line]) ++line;
    EXPECT_LT(line, 22u) << "the run completed";
    EXPECT_EQ(screen[line], "^C");
    for (std::size_t rest = line + 1; rest < screen.size(); ++rest)
        EXPECT_EQ(screen[rest], "") << rest;
    return line;
}

}  // namespace sccio::testing
