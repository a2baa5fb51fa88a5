// SPDX-License-Identifier: MIT
// The bench's tools: each scope loop's port accesses on the board model,
// the board map as it is read and refused, and where a finding then says
// to look, in English and in Czech.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "czech_locale.h"
#include "diagnose/scope.h"
#include "model_board.h"
#include "station/board_map.h"
#include "station/options.h"
#include "station/wording.h"

namespace sccio::diagnose {

using station::BoardMap;
using station::located;
using station::map_error_text;
using station::MapError;
using station::MapProblem;
using station::MAX_BOARD_MAP_BYTES;
using station::parse_scope_target;
using station::Place;
using station::PlaceRole;
using station::places_of;
using station::places_text;
using station::read_board_map;
using station::sentence;
using station::TomlFault;
namespace {

using testing::board_with;
using testing::Czech;

// One scope target with the port accesses a loop on it must make, as port, write or read, and
// value, and two faults that pin down what its read-back judges.
struct ScopeCase {
    const char* target;
    std::vector<model::Access> loop;  // one loop's accesses on a sound board
    // With scc2:stuck=1:0 the written 0xAA has bit 1 set, so it would read back as 0xA8 and the
    // tally must not match.
    const char* fault_there;          // a fault the loop's read-back shows
    // With binio:open=4:1 wire 4 is at fault while the target is wire 3, so only a verdict limited
    // to bit 3 still matches. Likewise scc2:stuck=4:0 stays unseen by the bit 5 loop, which writes
    // 0x00 and 0x20 and so never sets bit 4.
    const char* fault_elsewhere;      // one it does not
};

// The expected patterns, shared by the two loop tests below. On the SCC ports a write of 0x0D goes
// before each data access, read or write, on the same port. A single bit or wire is driven low and
// then high: bit 5 gives 0x00 and 0x20, wire 3 gives 0x00 and 0x08. The pair writes 0xAA to 0x314
// and 0x55 to 0x315 before it reads either back, so a register shared by both would show the
// second value on the first channel.
const std::vector<ScopeCase>& scope_cases() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::vector<ScopeCase> cases = {
        {"scc2",
         {{0x312, true, 0x0D}, {0x312, true, 0xAA}, {0x312, true, 0x0D}, {0x312, false, 0xAA}},
         "scc2:stuck=1:0",
         "scc3:stuck=1:0"},
        {"scc2:bit5",
         {{0x312, true, 0x0D},
          {0x312, true, 0x00},
          {0x312, true, 0x0D},
          {0x312, false, 0x00},
          {0x312, true, 0x0D},
          {0x312, true, 0x20},
          {0x312, true, 0x0D},
          {0x312, false, 0x20}},
         "scc2:stuck=5:0",
         "scc2:stuck=4:0"},
        {"scc4-5",
         {{0x314, true, 0x0D},
          {0x314, true, 0xAA},
          {0x315, true, 0x0D},
          {0x315, true, 0x55},
          {0x314, true, 0x0D},
          {0x314, false, 0xAA},
          {0x315, true, 0x0D},
          {0x315, false, 0x55}},
         "scc4-5:shared",
         "scc6-7:shared"},
        {"wire3",
         {{0x30C, true, 0x00}, {0x30A, false, 0x00}, {0x30C, true, 0x08}, {0x30A, false, 0x08}},
         "binio:open=3:0",
         "binio:open=4:1"},
    };
    return cases;
}

// Compares a trace with the pattern repeated the given number of times. A failed ASSERT here
// returns from this helper only; the calling test goes on.
void expect_accesses(const std::vector<model::Access>& traced,
                     const std::vector<model::Access>& loop, std::size_t loops,
                     const char* target) {
    // The length comes first: a missing or extra access would otherwise shift all later
    // comparisons or go unnoticed at the end.
    ASSERT_EQ(traced.size(), loop.size() * loops) << target;
    for (std::size_t i = 0; i < traced.size(); ++i) {
        // The index wraps at the end of a loop: with four accesses to a loop, traced access 5 is
        // compared with entry 1.
        const model::Access& want = loop[i % loop.size()];
        EXPECT_EQ(traced[i].port, want.port) << target << " access " << i;
        EXPECT_EQ(traced[i].write, want.write) << target << " access " << i;
        EXPECT_EQ(traced[i].value, want.value) << target << " access " << i;
    }
}

// One loop is exactly the target's accesses, in order; its read-back is
// judged by the target's own bits only.
TEST(Scope, EachTargetMakesItsPatternAndJudgesItsOwnReadBack) {
    for (const ScopeCase& c : scope_cases()) {
        const std::optional<ScopeTarget> target = parse_scope_target(c.target);
        ASSERT_TRUE(target) << c.target;
        // The announced number of accesses must agree with the table: 4 for scc2 and wire3, 8 for
        // scc2:bit5 and scc4-5.
        EXPECT_EQ(scope_accesses(target->kind), c.loop.size()) << c.target;
        const volatile std::sig_atomic_t stop = 1;  // whole patterns, at least one
        // scope_loop is handed no board, so the model has to be set up before the call.
        model::BoardModel& board = board_with("");
        // Tracing is turned on just before the loop, so the trace holds the loop's accesses; 64 is
        // ample for one pattern of at most 8.
        board.trace(64);
        ScopeTally tally;
        scope_loop(*target, stop, tally);
        EXPECT_EQ(tally.loops, 1u) << c.target;
        EXPECT_TRUE(tally.matched) << c.target;
        expect_accesses(board.traced(), c.loop, 1, c.target);
        EXPECT_EQ(board.violation_count(), 0u) << c.target;
        // The same single loop again on a faulty board: the target's own fault must spoil the
        // match, the neighbouring one must not.
        for (const auto& [fault, matched] :
             {std::pair{c.fault_there, false}, std::pair{c.fault_elsewhere, true}}) {
            board_with(fault);
            // A new tally for each fault, so that no verdict carries over from the run before.
            ScopeTally faulty;
            scope_loop(*target, stop, faulty);
            EXPECT_EQ(faulty.matched, matched) << c.target << " on " << fault;
        }
    }
}

// Written by the signal handler and polled by scope_loop; volatile sig_atomic_t is the type a
// handler may portably write.
volatile std::sig_atomic_t g_stop = 0;
// Does nothing but set the flag, so it can interrupt the loop at any point, even in the middle of
// a pattern.
extern "C" void stop_now(int) {
    g_stop = 1;
}

// Until the flag is set, loop follows loop with nothing between them.
TEST(Scope, LoopsFollowEachOtherUntilTheFlagIsSet) {
    struct sigaction action {};
    action.sa_handler = stop_now;
    // The handler has to be in place before the timer is armed, since an unhandled SIGALRM ends
    // the process.
    ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
    for (const ScopeCase& c : scope_cases()) {
        model::BoardModel& board = board_with("");
        // Room for 1,048,576 accesses, as the number of loops made before the alarm depends on the
        // machine.
        board.trace(std::size_t{1} << 20);
        // Cleared before the timer is armed. Left at 1 from the previous case, it would end the
        // loop after one pattern; cleared after arming, it could wipe out an alarm already
        // delivered and the loop would never end.
        g_stop = 0;
        // The first pair is the interval, zero for a timer that fires once; the second is the
        // delay, 2000 microseconds or 2 ms.
        const itimerval soon{{0, 0}, {0, 2000}};
        ASSERT_EQ(setitimer(ITIMER_REAL, &soon, nullptr), 0);
        ScopeTally tally;
        scope_loop(*parse_scope_target(c.target), g_stop, tally);
        // With fewer than two loops there is no seam between loops to check.
        ASSERT_GE(tally.loops, 2u) << c.target;
        // Compares only the loops that fit into the trace whole: at most 262,144 of four accesses
        // or 131,072 of eight, however many more were made.
        const std::size_t whole =
            std::min<std::size_t>(tally.loops, (std::size_t{1} << 20) / c.loop.size());
        std::vector<model::Access> traced = board.traced();
        traced.resize(whole * c.loop.size());
        expect_accesses(traced, c.loop, whole, c.target);
        EXPECT_EQ(board.violation_count(), 0u) << c.target;
    }
    // Put back once the last case is done; its one-shot timer has fired by then, because only the
    // handler ends the loop.
    signal(SIGALRM, SIG_DFL);
}

// Channels, bits and wires stop at 7. A pair must be adjacent, in rising order and one the board
// has: scc1-2 is refused where scc6-7 is taken. Upper case, a leading zero, blanks and trailing
// characters are refused as well.
TEST(Scope, TargetsAreParsedStrictly) {
    for (const char* bad :
         {"", "scc", "scc8", "scc-1", "scc2:bit8", "scc2:bit", "scc2:bit1x", "scc1-2", "scc2-4",
          "scc3-2", "scc2-3x", "wire", "wire8", "wire1 ", "SCC2", "scc02", "wire 1"})
        EXPECT_FALSE(parse_scope_target(bad)) << '"' << bad << '"';
    const std::optional<ScopeTarget> pair = parse_scope_target("scc6-7");
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->kind, ScopeKind::Pair);
    // A pair is held by its lower channel.
    EXPECT_EQ(pair->channel, 6u);
}

// Puts a map's text into a file for as long as the object lives. Objects in one process share the
// same path, so only one may be alive at a time.
class MapFile {
public:
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the path is handed out.
    explicit MapFile(const std::string& text) { std::ofstream(path_) << text; }
    ~MapFile() { std::remove(path_.c_str()); }
    // The pointer is good only while this object lives.
    const char* path() const { return path_.c_str(); }

private:
    // The process number keeps test processes that run at the same time from overwriting each
    // other's file.
    std::string path_ = "/tmp/sccio-bench-map-" + std::to_string(getpid()) + ".toml";
};

// A pin list of the right length, so that a case using it fails for the one thing it gets wrong.
const std::string EIGHT = "[1, 2, 3, 4, 5, 6, 7, 8]";

struct BadMap {
    std::string text;
    MapProblem problem;
    const char* key;
    unsigned line;
};

// A map that cannot be used says why, where (line) and under which key.
TEST(BoardMap, ABadMapNamesItsProblemLineAndKey) {
    // Expected positions follow the text: a missing key is reported at its table's header, and
    // list entries count from 0, so the bad second address is decoder.address[1]. The oversized
    // file is one byte over the limit and all comment signs, which is valid TOML, so its size
    // alone refuses it.
    const std::vector<BadMap> bad = {
        {"[scc9]\n", MapProblem::UnknownKey, "scc9", 1},
        {"board = \"A\"\n[scc1]\nchip = \"U1\"\ndata = [1, 2]\n", MapProblem::PinCount, "scc1.data",
         4},
        {"[scc1]\nchip = \"U1\"\n", MapProblem::Missing, "scc1.data", 1},
        {"[scc1]\nchip = 7\ndata = " + EIGHT + "\n", MapProblem::NotText, "scc1.chip", 2},
        {"[scc1]\nchip = \"U 1\"\ndata = " + EIGHT + "\n", MapProblem::BadText, "scc1.chip", 2},
        {"[decoder]\nchip = \"U3\"\naddress = [1, 0, 3]\n", MapProblem::BadPin,
         "decoder.address[1]", 3},
        {"[decoder]\nchip = \"U3\"\naddress = [1, 2.5, 3]\n", MapProblem::BadPin,
         "decoder.address[1]", 3},
        {"scc1 = 3\n", MapProblem::NotTable, "scc1", 1},
        {"[loopback]\nconnector = \"X2\"\noutputs = " + EIGHT + "\ninputs = " + EIGHT +
             "\nwires = 8\n",
         MapProblem::UnknownKey, "loopback.wires", 5},
        {"\n[scc1\n", MapProblem::NotToml, "", 2},
        {std::string(MAX_BOARD_MAP_BYTES + 1, '#'), MapProblem::TooLarge, "", 0},
    };
    for (const BadMap& b : bad) {
        const MapFile file(b.text);
        // A new map for each case, so that anything found in it afterwards was put there by the
        // refused file.
        BoardMap map;
        const std::optional<MapError> error = read_board_map(file.path(), map);
        ASSERT_TRUE(error) << b.text;
        EXPECT_EQ(error->problem, b.problem) << b.text;
        EXPECT_EQ(error->key, b.key) << b.text;
        EXPECT_EQ(error->line, b.line) << b.text;
        EXPECT_FALSE(map.channels[1]) << "a refused map maps nothing";
    }
    BoardMap map;
    // When the file cannot be read at all, the error carries the system's error number instead of
    // a key and line.
    std::optional<MapError> error = read_board_map("/nonexistent/map.toml", map);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem, MapProblem::Unreadable);
    EXPECT_EQ(error->error, ENOENT);
    error = read_board_map("/tmp", map);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error, ENOTSUP) << "a folder is no map";
}

// The board's name is any printable UTF-8 of 1 to 64 characters (not
// bytes); a designator stays printable ASCII.
TEST(BoardMap, TheBoardsNameIsPrintableUtf8AndADesignatorAscii) {
    // Č takes two bytes in UTF-8, so this is 64 characters in 128 bytes: a limit counted in bytes
    // would refuse it. One x more makes 65 characters, which is too many.
    std::string czech64;
    for (int i = 0; i < 64; ++i) czech64 += "Č";
    // The control characters are written as TOML escapes, so they pass the parser and it is the
    // check of the decoded name that must refuse them.
    const struct {
        std::string board;  // as written in the file, in quotes
        bool taken;
    } cases[] = {
        {"\"Deska SCCIO-8 rev. Č\"", true}, {"\"" + czech64 + "\"", true},
        {"\"" + czech64 + "x\"", false},    {"\"\"", false},
        {"\"bell\\u0007\"", false},         {"\"next line\\u0085\"", false},
        {"\"delete\\u007F\"", false},
    };
    for (const auto& c : cases) {
        const MapFile file("board = " + c.board + "\n");
        BoardMap map;
        const std::optional<MapError> error = read_board_map(file.path(), map);
        EXPECT_EQ(!error, c.taken) << c.board;
        if (!error) {
            // The name read back equals the text in the file because the accepted names hold no
            // escapes.
            EXPECT_EQ("\"" + map.board + "\"", c.board);
            continue;
        }
        EXPECT_EQ(error->problem, MapProblem::BadText) << c.board;
        EXPECT_EQ(error->key, "board");
    }
    // The same letter that is taken in a board's name is refused in a chip's.
    const MapFile designator("[scc1]\nchip = \"UČ1\"\ndata = " + EIGHT + "\n");
    BoardMap map;
    const std::optional<MapError> error = read_board_map(designator.path(), map);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem, MapProblem::BadText);
    EXPECT_EQ(error->key, "scc1.chip");
}

// A text that is not TOML, with the fault and the position it must be reported at; lines and
// columns count from 1.
struct BrokenToml {
    std::string text;
    TomlFault fault;
    unsigned line, column;
    const char* english;  // the sentence's end, in our own words
};

// A file that is not TOML says what of TOML it breaks, and where, in our
// own words: never the parser's.
TEST(BoardMap, ABrokenFileSaysWhatItBreaksOfTomlInOurWords) {
    // The column is where the fault shows, not where the construct begins: an unclosed quote is
    // reported at column 11, after the last character, and a key given twice at the second value,
    // 2:9.
    const std::vector<BrokenToml> broken = {
        {"board = \"A\x01\"\n", TomlFault::ControlCharacter, 1, 11, "a control character"},
        {"board = \"A\n", TomlFault::UnterminatedString, 1, 11, "closing quote"},
        {"\n\nboard = 'A", TomlFault::UnterminatedString, 3, 11, "closing quote"},
        {"board = \"\\q\"\n", TomlFault::BadEscape, 1, 11, "escape"},
        {"[scc1]\nchip data = 1\n", TomlFault::BadKey, 2, 6, "a bad key"},
        {"= 1\n", TomlFault::BadKey, 1, 1, "a bad key"},
        {"board = \"A\"\nboard = \"B\"\n", TomlFault::Redefined, 2, 9, "twice"},
        {"\n[scc1\n", TomlFault::BadTableHeader, 2, 6, "[name]"},
        {"[scc1]\ndata = [1, 2\n", TomlFault::UnclosedArray, 2, 14, "list"},
        {"scc1 = {chip = \"U1\"\n", TomlFault::UnclosedTable, 1, 20, "inline table"},
        {"board = \"\xff\"\n", TomlFault::BadUtf8, 1, 9, "UTF-8"},
        {"board = tru\n", TomlFault::Syntax, 1, 12, "TOML does not know"},
    };
    for (const BrokenToml& b : broken) {
        const MapFile file(b.text);
        BoardMap map;
        const std::optional<MapError> error = read_board_map(file.path(), map);
        ASSERT_TRUE(error) << b.text;
        EXPECT_EQ(error->problem, MapProblem::NotToml) << b.text;
        EXPECT_EQ(error->toml, b.fault) << b.text;
        EXPECT_EQ(error->line, b.line) << b.text;
        EXPECT_EQ(error->column, b.column) << b.text;
        // The file name is passed in separately, so the message shows m.toml and not the temporary
        // path.
        const std::string text = map_error_text(*error, "m.toml");
        const std::string at =
            "--board-map m.toml:" + std::to_string(b.line) + ":" + std::to_string(b.column);
        EXPECT_TRUE(text.starts_with(at + ": not TOML: ")) << text;
        EXPECT_NE(text.find(b.english), std::string::npos) << text;
        // Words typical of a parser's own messages. Our wording for these faults has to do without
        // them too, or this check fails.
        for (const char* parser : {"Error while", "parsing", "expected", "encountered", "saw"})
            EXPECT_EQ(text.find(parser), std::string::npos) << text;
    }
}

// The error is filled in by hand, so only the Czech wording and the position's format are tested,
// without a file.
TEST_F(Czech, ABrokenMapSaysWhatItBreaksOfTomlInCzech) {
    MapError e;
    e.problem = MapProblem::NotToml;
    e.toml = TomlFault::UnterminatedString;
    e.line = 3;
    e.column = 12;
    EXPECT_EQ(map_error_text(e, "m.toml"),
              "--board-map m.toml:3:12: není to TOML: text bez uzavírací uvozovky na stejném "
              "řádku; nic nebylo spuštěno");
}

// Builds a finding from its lists; the level and address lines are left for the caller to set
// where the kind needs them.
Finding finding(Component component, Kind kind, std::vector<unsigned> channels,
                std::vector<unsigned> bits, std::vector<unsigned> wires = {}) {
    Finding f;
    f.component = component;
    f.kind = kind;
    f.channels = std::move(channels);
    f.bits = std::move(bits);
    f.wires = std::move(wires);
    return f;
}

// A finding with its full sentence in both languages; an empty string means that no full sentence
// is compared.
struct Located {
    Finding finding;
    const char* english;
    const char* czech;
};

// The order matters: the tests below pick out the address line as entry 3 and the open wire as
// entry 4.
std::vector<Located> located_findings() {
    Finding stuck = finding(Component::Scc, Kind::Stuck, {2}, {1});
    stuck.level = 0;
    Finding address = finding(Component::Addressing, Kind::AddressLine, {}, {});
    address.lines = {1};
    address.level = 1;
    Finding open = finding(Component::Binio, Kind::Open, {}, {}, {3});
    open.level = 0;
    return {
        {stuck, "SCC2 data bit 1 stuck at 0; check U12 pin 1 (D1)",
         "SCC2: datový bit 1 trvale v log. 0; zkontrolujte U12, vývod 1 (D1)"},
        {finding(Component::Scc, Kind::Short, {4}, {0, 1}),
         "SCC4 data bits 0 and 1 shorted together: both read the AND of what was written to "
         "them; check U14 pins 40 (D0) and 1 (D1)",
         "SCC4: datové bity 0 a 1 jsou spolu zkratované: oba čtou logický součin (AND) toho, co "
         "do nich bylo zapsáno; zkontrolujte U14, vývody 40 (D0) a 1 (D1)"},
        {finding(Component::Binio, Kind::Swapped, {}, {}, {1, 6}),
         "Loopback wires 1 and 6 swapped: output 1 reaches input 6, output 6 input 1; check X2 "
         "contacts 2a (OUT1), 7a (OUT6), 2c (IN1) and 7c (IN6)",
         "Vodiče smyčky 1 a 6 jsou prohozené: výstup 1 vede na vstup 6, výstup 6 na vstup 1; "
         "zkontrolujte X2, kontakty 2a (OUT1), 7a (OUT6), 2c (IN1) a 7c (IN6)"},
        {address, "", ""},  // filled in below: its sentence, and the decoder's pin
        {open, "", ""},
    };
}

// With the example map, a finding says where to look, in the user's
// language (in English here, in Czech below); the map adds a place and
// changes nothing of the finding.
TEST(BoardMap, AFindingSaysWhereToLookInEnglish) {
    BoardMap map;
    ASSERT_FALSE(read_board_map(SCCIO_TEST_EXAMPLE_MAP, map)) << "the shipped example";
    EXPECT_EQ(map.board, "EXAMPLE rev. A (made-up designators)");
    const std::vector<Located> cases = located_findings();
    // The sentences are made in the locale of the moment, so it is set before the first one,
    // whatever an earlier test left behind.
    std::setlocale(LC_ALL, "C");
    for (const Located& c : cases) {
        const std::string said = located(sentence(c.finding), places_of(map, c.finding));
        if (*c.english != '\0') {
            EXPECT_EQ(said, c.english);
        }
        // Holds for the entries without a full sentence too: the finding's own sentence comes
        // first, unchanged, and the place is only appended.
        EXPECT_TRUE(said.starts_with(sentence(c.finding) + "; check ")) << said;
    }
    const std::vector<Place> decoder = places_of(map, cases[3].finding);
    ASSERT_EQ(decoder.size(), 1u);
    EXPECT_EQ(decoder[0].role, PlaceRole::Decoder);
    EXPECT_EQ(decoder[0].part, "U3");
    EXPECT_EQ(decoder[0].pin, "2");
    EXPECT_EQ(decoder[0].signal, "A1");
    const std::vector<Place> wire = places_of(map, cases[4].finding);
    // An open wire has two ends to look at, the output contact and the input contact, in that
    // order.
    ASSERT_EQ(wire.size(), 2u);
    EXPECT_EQ(places_text(wire), "X2 contacts 4a (OUT3) and 4c (IN3)");
    // Without a map entry, or for a finding that names no place: none.
    EXPECT_TRUE(places_of(BoardMap{}, cases[0].finding).empty());
    // Even with a full map, a missing board points to no single part.
    EXPECT_TRUE(places_of(map, finding(Component::Board, Kind::NoBoard, {}, {})).empty());
}

// The same findings under the Czech fixture, where the wording around the part, pin and signal
// changes but those names stay as the map gives them.
TEST_F(Czech, AFindingSaysWhereToLookOnTheBoardMap) {
    BoardMap map;
    ASSERT_FALSE(read_board_map(SCCIO_TEST_EXAMPLE_MAP, map)) << "the shipped example";
    const std::vector<Located> cases = located_findings();
    for (const Located& c : cases)
        if (*c.czech != '\0') {
            EXPECT_EQ(located(sentence(c.finding), places_of(map, c.finding)), c.czech);
        }
    // The open wire has no full sentence in the table, so its places are compared by themselves.
    EXPECT_EQ(places_text(places_of(map, cases[4].finding)), "X2, kontakty 4a (OUT3) a 4c (IN3)");
}

}  // namespace
}  // namespace sccio::diagnose
