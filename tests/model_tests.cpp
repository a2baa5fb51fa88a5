// SPDX-License-Identifier: MIT
// The board model's own rules, and SCCIO_SIM as it parses.
#include <gtest/gtest.h>

#include <string>

#include "model/board_model.h"

namespace sccio::model {
namespace {

// Six accesses break one rule each, so the counts by rule, 2 + 1 + 1 + 2, must add up to the total
// of 6.
TEST(BoardModel, RecordsEveryBrokenRule) {
    BoardModel board;
    board.write(0x310, 0xAA);  // no select: lands in a register other than 13
    board.read(0x311);         // no select
    board.write(0x30A, 1);     // the inputs are read only
    board.read(0x30C);         // the outputs are write only
    board.write(0x318, 0);     // outside the map
    board.read(0x2F8);
    EXPECT_EQ(board.violation_count(), 6u);
    EXPECT_EQ(board.violation_count(Rule::NoSelect), 2u);
    EXPECT_EQ(board.violation_count(Rule::WriteOfInput), 1u);
    EXPECT_EQ(board.violation_count(Rule::ReadOfOutput), 1u);
    EXPECT_EQ(board.violation_count(Rule::OutsideMap), 2u);
    const std::vector<Violation> kept = board.violations();
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_EQ(kept[0].rule, Rule::NoSelect);
    // A violation's index counts from 1 while the vector counts from 0: kept[0] has index 1 and
    // kept[5] has index 6.
    EXPECT_EQ(kept[0].index, 1u);
    EXPECT_EQ(kept[4].access.port, 0x318);
    EXPECT_EQ(kept[5].index, 6u);
    // Being outside the map does not keep an access out of the counts by port: one read of 0x2F8
    // and one write of 0x318 make 2.
    EXPECT_EQ(board.reads(0x2F8) + board.writes(0x318), 2u);
}

// A select serves one access. The first 0x0D is spent by the write of 0x3C, so the next read lands
// elsewhere, and a second 0x0D is needed to read the value back.
TEST(BoardModel, ReadWithoutFreshSelectDoesNotReachRegister13) {
    BoardModel board;
    board.write(0x314, 0x0D);
    board.write(0x314, 0x3C);
    EXPECT_NE(board.read(0x314), 0x3C);  // the select was used up by the write
    board.write(0x314, 0x0D);
    EXPECT_EQ(board.read(0x314), 0x3C);
    // The one violation is the read in the middle. Neither the writes of 0x0D nor the accesses
    // right after them count as broken rules.
    EXPECT_EQ(board.violation_count(Rule::NoSelect), 1u);
}

// The pending select is kept per channel. Channel N answers at port 0x310 + N, so 0x312 is SCC2
// and 0x313 is SCC3.
TEST(BoardModel, SelectReachesOnlyItsOwnChannel) {
    BoardModel board;
    board.write(0x312, 0x0D);
    board.write(0x313, 0x77);  // SCC3 was not selected
    EXPECT_EQ(board.violation_count(Rule::NoSelect), 1u);
    board.write(0x312, 0x11);  // SCC2's select still stands for its next access
    // Had the write to SCC3 used up SCC2's select, 0x11 would not have reached register 13 here.
    EXPECT_EQ(board.register13(2), 0x11);
    EXPECT_EQ(board.register13(3), 0x00);
}

// The callbacks capture nothing, so what they share with the test is static. A static outlives one
// run of the test, which is why presses is set to 0 at the start.
TEST(BoardModel, BreakKeyIsPressedJustBeforeTheAccessAsked) {
    static int presses;
    static std::uint64_t pressed_at;
    static BoardModel* current;
    presses = 0;
    BoardDescription description;
    ASSERT_EQ(parse_board_description("break=3", description), "");
    BoardModel board(description);
    current = &board;
    board.set_break_key([] {
        ++presses;
        pressed_at = current->accesses();
    });
    board.console_ready();
    EXPECT_EQ(presses, 0);
    // Five reads go past the access asked for, which shows that the key is pressed at the third
    // and not again at the fourth or fifth.
    for (int i = 0; i < 5; ++i) board.read(0x30A);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(pressed_at, 3u);  // counted, not yet answered

    // With break=0 there is no access to wait for: console_ready itself presses the key. The count
    // goes from 1 to 2 without a read or write after the reset.
    ASSERT_EQ(parse_board_description("break=0", description), "");
    board.reset(description);
    board.set_break_key([] { ++presses; });
    board.console_ready();
    EXPECT_EQ(presses, 2);
}

TEST(BoardDescription, ValidItemsDescribeTheBoard) {
    BoardDescription d;
    ASSERT_EQ(parse_board_description(
                  " scc1:const=0x5a , scc2:stuck=3:1,scc2:stuck=4:0,scc3:invert,scc4:glitch=9,"
                  "scc4:glitch=2,scc5-6:shared,scc6-7:shared,binio:unwired=12,binio:open=1:1,"
                  "binio:swap=0:7,binio:invert,binio:slow=2,binio:glitch=0x10,break=0,delay=5",
                  d),
              "");
    EXPECT_FALSE(d.absent);
    EXPECT_TRUE(d.scc[1].constant);
    EXPECT_EQ(d.scc[1].constant_value, 0x5A);
    // Repeated stuck items add up. 3:1 and 4:0 give the mask 0x08 | 0x10 = 0x18, and of these bits
    // only bit 3 is held high, so the levels are 0x08.
    EXPECT_EQ(d.scc[2].stuck_mask, 0x18);
    EXPECT_EQ(d.scc[2].stuck_levels, 0x08);
    EXPECT_TRUE(d.scc[3].invert);
    // The glitches were given as 9, then 2, and are expected in ascending order.
    EXPECT_EQ(d.scc[4].glitches, (std::vector<std::uint64_t>{2, 9}));
    // Sharing chains: 5-6 followed by 6-7 puts all three channels on one register, while channel 4
    // keeps its own.
    EXPECT_EQ(d.register_of[5], d.register_of[6]);
    EXPECT_EQ(d.register_of[6], d.register_of[7]);
    EXPECT_NE(d.register_of[4], d.register_of[5]);
    EXPECT_TRUE(d.binio.unwired);
    EXPECT_EQ(d.binio.unwired_value, 12);
    EXPECT_EQ(d.binio.open_mask, 0x02);
    // wiring maps a bit to the line it is connected to, so swap=0:7 shows up as two exchanged
    // entries.
    EXPECT_EQ(d.binio.wiring[0], 7);
    EXPECT_EQ(d.binio.wiring[7], 0);
    EXPECT_TRUE(d.binio.invert);
    EXPECT_EQ(d.binio.slow_mask, 0x04);
    EXPECT_EQ(d.binio.glitches, (std::vector<std::uint64_t>{16}));
    // Position 0 is a valid place for the break, so a flag of its own tells break=0 from no break
    // at all.
    EXPECT_TRUE(d.break_requested);
    EXPECT_EQ(d.break_at, 0u);
    EXPECT_EQ(d.delay_us, 5u);

    ASSERT_EQ(parse_board_description("scc2:short=1:6,scc3:flaky=0x10,binio:short=0:7,"
                                      "binio:flaky=3,addr=1:0",
                                      d),
              "");
    EXPECT_EQ(d.scc[2].shorts, (std::vector<std::array<std::uint8_t, 2>>{{1, 6}}));
    EXPECT_EQ(d.scc[3].flaky_every, 16u);
    EXPECT_EQ(d.binio.shorts, (std::vector<std::array<std::uint8_t, 2>>{{0, 7}}));
    EXPECT_EQ(d.binio.flaky_every, 3u);
    // Address line 1 stuck at 0: SCC2, 3, 6, 7 reach SCC0, 1, 4, 5.
    EXPECT_EQ(d.register_of, (std::array<std::uint8_t, 8>{0, 1, 0, 1, 4, 5, 4, 5}));

    ASSERT_EQ(parse_board_description("absent", d), "");
    EXPECT_TRUE(d.absent);
    ASSERT_EQ(parse_board_description("", d), "");
    EXPECT_FALSE(d.absent);
    EXPECT_FALSE(d.break_requested);
}

// One row of the table: a description that must be rejected, and the complete message expected for
// it.
struct Malformed {
    const char* text;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Malformed. It prints the message, in which control characters are escaped, and not the raw text.
void PrintTo(const Malformed& m, std::ostream* os) {
    *os << m.message;
}

class MalformedDescription : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedDescription, NamesTheItemAndWhatIsWrong) {
    BoardDescription d;
    // A valid fault is set first, so that the last check can tell a description that was reset
    // from one merely left untouched.
    ASSERT_EQ(parse_board_description("scc1:invert", d), "");
    // The message is compared whole, so a change of wording in the parser needs the same change in
    // the table.
    EXPECT_EQ(parse_board_description(GetParam().text, d), GetParam().message);
    EXPECT_FALSE(d.scc[1].invert) << "a rejected description leaves a healthy board";
}

// Numbers are quoted as they were typed, 0x100 or 256, and one too large for 64 bits is reported,
// not wrapped. The rows have no name generator, so GoogleTest numbers them by position, and a row
// put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedDescription,
    ::testing::Values(
        Malformed{"bogus", "item \"bogus\": unknown item"},
        Malformed{"scc1:invert,absnt", "item \"absnt\": unknown item"},
        Malformed{"scc8:invert", "item \"scc8:invert\": channel 8 is out of 0-7"},
        Malformed{"scc0x10:invert", "item \"scc0x10:invert\": channel 0x10 is out of 0-7"},
        Malformed{"sccx:invert",
                  "item \"sccx:invert\": \"x\" is not a number (decimal, or hex with 0x)"},
        Malformed{"scc1:stuck=8:0", "item \"scc1:stuck=8:0\": bit 8 is out of 0-7"},
        Malformed{"scc1:stuck=3:2", "item \"scc1:stuck=3:2\": level 2 is not 0 or 1"},
        Malformed{"scc1:stuck=3", "item \"scc1:stuck=3\": \"3\" is not BIT:LEVEL"},
        Malformed{"scc1:const=0x100", "item \"scc1:const=0x100\": byte 0x100 is over 0xFF"},
        Malformed{"scc1:const=256", "item \"scc1:const=256\": byte 256 is over 0xFF"},
        Malformed{"scc1:const=",
                  "item \"scc1:const=\": \"\" is not a number (decimal, or hex with 0x)"},
        Malformed{"scc1:const=0x",
                  "item \"scc1:const=0x\": \"0x\" is not a number (decimal, or hex with 0x)"},
        Malformed{"scc1:const=-1",
                  "item \"scc1:const=-1\": \"-1\" is not a number (decimal, or hex with 0x)"},
        Malformed{"scc1:glitch=0", "item \"scc1:glitch=0\": reads are counted from 1"},
        Malformed{"scc1:glitch=99999999999999999999",
                  "item \"scc1:glitch=99999999999999999999\": number 99999999999999999999 is out "
                  "of range"},
        Malformed{"scc1:wobble", "item \"scc1:wobble\": unknown fault \"wobble\" of a channel"},
        Malformed{"scc1:invert=1", "item \"scc1:invert=1\": \"invert\" takes no value"},
        Malformed{"scc1:shared",
                  "item \"scc1:shared\": \"shared\" takes two channels, as in scc0-1:shared"},
        Malformed{"scc1-1:shared", "item \"scc1-1:shared\": a channel cannot share with itself"},
        Malformed{"scc1-9:shared", "item \"scc1-9:shared\": channel 9 is out of 0-7"},
        Malformed{"scc1-2:invert",
                  "item \"scc1-2:invert\": two channels take only \"shared\", as in scc0-1:shared"},
        Malformed{"binio:unwired=300", "item \"binio:unwired=300\": byte 300 is over 0xFF"},
        Malformed{"binio:open=9:1", "item \"binio:open=9:1\": bit 9 is out of 0-7"},
        Malformed{"binio:swap=2:2",
                  "item \"binio:swap=2:2\": two different bits are needed, not 2 twice"},
        Malformed{"binio:swap=2", "item \"binio:swap=2\": \"2\" is not BIT:BIT"},
        Malformed{"binio:slow=8", "item \"binio:slow=8\": bit 8 is out of 0-7"},
        Malformed{"binio:loose", "item \"binio:loose\": unknown fault \"loose\" of the binary I/O"},
        Malformed{"break=x", "item \"break=x\": \"x\" is not a number (decimal, or hex with 0x)"},
        Malformed{"delay=2000000",
                  "item \"delay=2000000\": delay 2000000 is out of 0-100 microseconds"},
        Malformed{"delay=101", "item \"delay=101\": delay 101 is out of 0-100 microseconds"},
        Malformed{"scc-1:invert", "item \"scc-1:invert\": channel -1 is out of 0-7"},
        Malformed{"scc99999999999999999999:invert",
                  "item \"scc99999999999999999999:invert\": channel 99999999999999999999 is out "
                  "of 0-7"},
        Malformed{"scc1:stuck", "item \"scc1:stuck\": \"stuck\" needs a value, as in stuck=3:1"},
        Malformed{"scc1:short=3:3",
                  "item \"scc1:short=3:3\": two different bits are needed, not 3 twice"},
        Malformed{"scc1:flaky=0", "item \"scc1:flaky=0\": a rate is 1 or more"},
        Malformed{"binio:short=1:8", "item \"binio:short=1:8\": bit 8 is out of 0-7"},
        Malformed{"addr=3:0", "item \"addr=3:0\": address line 3 is out of 0-2"},
        Malformed{"addr=1", "item \"addr=1\": \"1\" is not LINE:LEVEL"},
        Malformed{"absent,", "an empty item (two commas, or a comma at either end)"},
        Malformed{"scc1:invert,,absent", "an empty item (two commas, or a comma at either end)"},
        // Outside text is shown back with its control characters escaped.
        Malformed{"\x1b[2Jx", "item \"\\x1B[2Jx\": unknown item"}));

}  // namespace
}  // namespace sccio::model

namespace sccio::model {
namespace {

// Escaped in full, 500 control bytes at four characters each would take 2000 characters. The limit
// of 200 therefore holds only if the quoted item is shortened.
TEST(BoardDescription, LongUnprintableItemGivesAShortPrintableLine) {
    BoardDescription d;
    const std::string message =
        parse_board_description("scc1:const=" + std::string(500, '\x01'), d);
    EXPECT_LT(message.size(), 200u) << message;
    // The range 0x20 to 0x7E leaves out the newline too, so the message stays on one line.
    for (const char c : message) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << message;
    EXPECT_NE(message.find("\"scc1:const=\\x01"), std::string::npos) << message;
    // The dots stand before the closing quote, marking the item itself as cut.
    EXPECT_NE(message.find("...\""), std::string::npos) << message;
}

}  // namespace
}  // namespace sccio::model
