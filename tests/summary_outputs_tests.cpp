// SPDX-License-Identifier: MIT
// The summary's outputs at the size of a table per board: the text's
// tables line up in every language and character set and say the figures
// of the JSON; a page of many blocks lists every board; a page is written
// whole or not at all, whatever ends the program while it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "terminal.h"

namespace sccio::testing {
namespace {

// Real records of a passing board and a failing one, to be copied with
// their own run id, start, station and serial.
struct Records {
    nlohmann::ordered_json pass, fail;
    int next = 0;
    explicit Records(const TempFolder& dir) {
        run_in(dir,
               "SCCIO_SIM=scc2:stuck=1:0 $P --quick --serial F --log f.jsonl >/dev/null; "
               "$P --quick --serial P --log p.jsonl >/dev/null");
        fail = nlohmann::ordered_json::parse(read_file(dir / "f.jsonl"));
        pass = nlohmann::ordered_json::parse(read_file(dir / "p.jsonl"));
    }
    std::string line(bool passed, const std::string& station, const std::string& serial,
                     int minute) {
        nlohmann::ordered_json r = passed ? pass : fail;
        char text[48];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", ++next);
        r["run_id"] = text;
        std::snprintf(text, sizeof text, "2026-12-%02dT%02d:%02d:00.000Z", 1 + minute / 1440,
                      minute / 60 % 24, minute % 60);
        r["start"] = r["end"] = text;
        r["station"] = station;
        r["serial"] = serial;
        return r.dump() + "\n";
    }
};

// The columns a line of UTF-8 takes on a terminal: a CJK character two.
std::size_t columns(const std::string& line) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size();) {
        const auto c = static_cast<unsigned char>(line[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        unsigned code = n == 1 ? c : c & (0x3Fu >> (n - 1));
        for (std::size_t k = 1; k < n && i + k < line.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(line[i + k]) & 0x3Fu);
        width += code >= 0x2E80 && code <= 0x9FFF ? 2 : 1;
        i += n;
    }
    return width;
}

// The lines of the table under the line title (its header first).
std::vector<std::string> table(const std::string& text, const std::string& title) {
    std::vector<std::string> lines;
    std::size_t at = text.find("\n  " + title + "\n");
    if (at == std::string::npos) return lines;
    at = text.find('\n', at + 1) + 1;
    for (std::size_t end; at < text.size() && text.compare(at, 4, "    ") == 0; at = end + 1) {
        end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// The last n fields of a line split at ASCII spaces (a number's group
// separator in Czech is none).
std::vector<std::string> last_fields(const std::string& line, std::size_t n) {
    std::vector<std::string> fields;
    std::size_t end = line.size();
    while (fields.size() < n) {
        const std::size_t start = line.rfind(' ', end - 1);
        fields.insert(fields.begin(), line.substr(start + 1, end - start - 1));
        end = line.find_last_not_of(' ', start) + 1;
    }
    return fields;
}

// A figure's digits: "1 500" and "1,500" are 1500, "88,9 %" 889.
long long digits(const std::string& figure) {
    long long n = 0;
    for (const char c : figure)
        if (c >= '0' && c <= '9') n = n * 10 + (c - '0');
    return n;
}

// Tables with a row per station and per board: 1,500 boards at one station
// (counts grouped), one whose name is CJK (two columns a character, or
// escaped bytes where the character set has none), one with a control
// character (escaped), one that only retested (no board first tested
// there: no share). In English, in Czech in UTF-8 and in Latin-2, each line
// of a table as wide as the others, and each figure the JSON's.
TEST(SummaryOutputs, TextTablesLineUpAndSayTheFiguresInEveryLocale) {
    const TempFolder dir;
    Records r(dir);
    std::string log;
    for (int i = 0; i < 1500; ++i) log += r.line(i % 7 != 0, "A", "A-" + std::to_string(i), i);
    for (int i = 0; i < 3; ++i) log += r.line(i != 1, "工場", "W-" + std::to_string(i), i);
    log += r.line(true, std::string("C\x01"), "C-1", 5);
    log += r.line(true, "retest", "A-0", 2000);
    std::ofstream(dir / "log.jsonl") << log;
    Outcome run = run_in(dir, "TZ=UTC $S --json --by station,serial log.jsonl");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto by = nlohmann::json::parse(run.out)["model"]["by"];
    const std::string czech = "TZ=UTC " + czech_locale_env();
    run = run_in(dir, "LC_ALL=C TZ=UTC $S --by station,serial log.jsonl > C.txt && " + czech +
                          " LANG=cs_CZ.UTF-8 $S --by station,serial log.jsonl > utf8.txt && " +
                          czech +
                          " LANG=cs_CZ.ISO-8859-2 $S --by station,serial log.jsonl | "
                          "iconv -f ISO-8859-2 -t UTF-8 > latin2.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    struct Case {
        const char* file;
        const char* by_station;
        const char* by_board;
        const char* wide;  // the CJK station as shown
    };
    for (const Case& c :
         {Case{"C.txt", "By station:", "By board:", "\\xE5\\xB7\\xA5\\xE5\\xA0\\xB4"},
          Case{"utf8.txt", "Podle stanic:", "Podle desek:", "工場"},
          Case{"latin2.txt", "Podle stanic:", "Podle desek:", "\\xE5\\xB7\\xA5\\xE5\\xA0\\xB4"}}) {
        SCOPED_TRACE(c.file);
        const std::string text = read_file(dir / c.file);
        const auto stations = table(text, c.by_station), boards = table(text, c.by_board);
        ASSERT_EQ(stations.size(), 1 + by["station"].size()) << text;
        ASSERT_EQ(boards.size(), 1 + by["serial"].size());
        for (const auto* lines : {&stations, &boards})
            for (const std::string& line : *lines)
                EXPECT_EQ(columns(line), columns(lines->front())) << line;
        for (std::size_t i = 0; i < by["station"].size(); ++i) {
            const auto& row = by["station"][i];
            const std::string& line = stations[i + 1];
            const std::string key = row["key"];
            const std::string shown = key == "工場" ? c.wide : key == "C\x01" ? "C\\x01" : key;
            EXPECT_TRUE(line.starts_with("    " + shown + " ")) << line;
            const auto f = last_fields(line, 8);
            std::size_t k = 0;
            for (const char* name : {"runs", "passed", "failed", "interrupted", "errors", "boards"})
                EXPECT_EQ(digits(f[k++]), row[name].get<long long>()) << name << ": " << line;
            const long long boards_first = row["boards"];
            for (const char* name : {"first_pass_passed", "final_passed"}) {
                if (boards_first == 0) {
                    EXPECT_EQ(f[k++], "-") << line;
                    continue;
                }
                EXPECT_EQ(digits(f[k++]), std::llround(1000.0 * row[name].get<double>() /
                                                       static_cast<double>(boards_first)))
                    << name << ": " << line;
            }
        }
    }
    EXPECT_NE(read_file(dir / "C.txt").find("  1,500  "), std::string::npos);
    EXPECT_NE(read_file(dir / "utf8.txt").find("  1\u202f500  "), std::string::npos);
}

// Logs of boards that never passed, enough for a page of several blocks.
void never_passing_logs(const TempFolder& dir, int boards) {
    Records r(dir);
    std::ofstream log(dir / "log.jsonl");
    for (int i = 0; i < boards; ++i) log << r.line(false, "A", "N-" + std::to_string(i), i);
}

// A page of several blocks holds every board that never passed, in the
// JSON's order, and a row per board of the breakdown, and ends whole.
TEST(SummaryOutputs, APageOfManyBlocksListsEveryBoard) {
    const TempFolder dir;
    never_passing_logs(dir, 8000);
    const Outcome run = run_in(dir, "TZ=UTC $S --json --by serial --html page.html log.jsonl");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto s = nlohmann::json::parse(run.out)["model"];
    const std::string page = read_file(dir / "page.html");
    ASSERT_GT(page.size(), std::size_t{2} << 20) << "more than two blocks";
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n"));
    EXPECT_TRUE(page.ends_with("</body>\n</html>\n"));
    std::vector<std::string> listed;
    const std::regex row("<tr data-serial=\"([^\"]*)\">");
    for (auto m = std::sregex_iterator(page.begin(), page.end(), row); m != std::sregex_iterator();
         ++m)
        listed.push_back((*m)[1]);
    std::vector<std::string> expected;
    for (const auto& b : s["never_passed"]) expected.push_back(b["serial"]);
    ASSERT_EQ(expected.size(), 8000u);
    EXPECT_EQ(listed, expected);
    const std::size_t serials = page.find("data-by=\"serial\"");
    ASSERT_NE(serials, std::string::npos);
    const std::string breakdown = page.substr(serials, page.find("</table>", serials) - serials);
    std::size_t rows = 0;
    for (std::size_t at = 0; (at = breakdown.find("<tr><td>", at)) != std::string::npos; ++at)
        ++rows;
    EXPECT_EQ(rows, s["by"]["serial"].size());
}

// A page is whole or not there: a signal while it is written (sent at its
// second write by strace), or a write the file system refuses (the file
// size limit, its signal ignored), leaves no page and no temporary file,
// and a page written before stays as it was.
TEST(SummaryOutputs, APageIsWholeOrNotThere) {
    const TempFolder dir;
    never_passing_logs(dir, 8000);
    Outcome run = run_in(dir, "$S --html page.html log.jsonl >/dev/null && cp page.html before");
    ASSERT_EQ(run.status, 0) << run.err;
    const bool strace = run_in(dir, "command -v strace").status == 0;
    struct Case {
        const char* how;
        const char* shell;
        const char* status;
    };
    for (const Case& c :
         {Case{"a signal",
               // (LeakSanitizer, where it is built in, cannot run traced.)
               "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
               "strace -f -o /dev/null -e trace=write "
               "-e inject=write:signal=SIGTERM:when=2 $S --html new.html log.jsonl",
               "143"},
          Case{"a full file", "(trap '' XFSZ; ulimit -f 1024; exec $S --html page.html log.jsonl)",
               "4"}}) {
        SCOPED_TRACE(c.how);
        if (std::string(c.how) == "a signal" && !strace) continue;
        run = run_in(dir, std::string(c.shell) + " >/dev/null; echo $?; ls | grep html");
        EXPECT_EQ(run.out, std::string(c.status) + "\npage.html\n") << run.err;
        EXPECT_EQ(read_file(dir / "page.html"), read_file(dir / "before"));
    }
    EXPECT_NE(run.err.find("--html page.html"), std::string::npos) << run.err;
    if (!strace) GTEST_SKIP() << "no strace: the signal was not sent";
}

}  // namespace
}  // namespace sccio::testing
