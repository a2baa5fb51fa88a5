// SPDX-License-Identifier: MIT
// Nothing but the report lines between the first and the last port access:
// sccio-test-sim's whole run traced with strace in a real terminal.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report_texts.h"
#include "terminal.h"

namespace sccio::testing {
namespace {

TEST(SystemCalls, OnlyOneWritePerReportLineWhileTheChecksRun) {
#ifdef SCCIO_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime makes calls of its own";
#endif
    Terminal t({.program = "strace",
                .sim = "binio:unwired",
                .arguments = "-qq -s 256 -o trace.txt " + shell_quote(SIM)});
    ASSERT_EQ(t.wait_status(60), 0);
    EXPECT_EQ(t.screen(), complete_screen({21}));

    std::vector<std::string> calls;
    std::istringstream trace(t.file("trace.txt"));
    for (std::string line; std::getline(trace, line);) {
        // strace pads before " = result"; one blank is enough here.
        std::string folded;
        for (const char c : line)
            if (!(c == ' ' && !folded.empty() && folded.back() == ' ')) folded += c;
        calls.push_back(folded);
    }

    // The checks start right after the empty line and end with the last
    // verdict line's write: between the two, only the verdicts of entries
    // 1 to 20, one write each.
    std::size_t first = calls.size(), last = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (first == calls.size() && calls[i].find("write(") == 0 &&
            calls[i].find(", \"\\r\\n\", 2) = 2") != std::string::npos)
            first = i;
        if (calls[i].find("\"Test binarnich IN/OUT : NEFUNKCNI\\r\\n\"") != std::string::npos)
            last = i;
    }
    ASSERT_LT(first, calls.size()) << t.file("trace.txt");
    ASSERT_LT(last, calls.size()) << t.file("trace.txt");
    ASSERT_EQ(last - first - 1, 20u) << t.file("trace.txt");
    for (std::size_t i = first + 1; i < last; ++i) {
        const std::string line = verdict_line(static_cast<int>(i - first), true);
        const std::string expected_call = ", \"" + line + "\\r\\n\", " +
                                          std::to_string(line.size() + 2) +
                                          ") = " + std::to_string(line.size() + 2);
        EXPECT_EQ(calls[i].find("write("), 0u) << calls[i];
        EXPECT_NE(calls[i].find(expected_call), std::string::npos) << calls[i];
    }
}

}  // namespace
}  // namespace sccio::testing
