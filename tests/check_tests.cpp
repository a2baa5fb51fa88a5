// SPDX-License-Identifier: MIT
// The checks against the board model: their counts on faulty boards, and
// the port accesses they make.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "access_counts.h"
#include "checks/binio_check.h"
#include "checks/scc_checks.h"
#include "model_board.h"

namespace sccio {
namespace {

using testing::ADDRESS_CHECK_ACCESSES;
using testing::BINARY_CHECK_ACCESSES;
using testing::DATA_CHECK_ACCESSES;
using testing::PAIR_CHECK_ACCESSES;

using testing::board_with;

// Checks that the model saw no break in its access rules. The count is compared on its own, so the
// test fails even if the list below is empty; the loop then adds one failure for each listed
// violation, giving the rule, the position of the access and its port in hex.
void expect_no_broken_rule(const model::BoardModel& board) {
    EXPECT_EQ(board.violation_count(), 0u);
    for (const model::Violation& v : board.violations())
        ADD_FAILURE() << "rule " << static_cast<int>(v.rule) << " broken at access " << v.index
                      << " on port 0x" << std::hex << v.access.port;
}

TEST(RegisterAccess, WriteThenReadIsFourAccessesEachWithItsSelect) {
    model::BoardModel& board = board_with("");
    // Room for eight accesses where four are expected: with room for only four, a surplus access
    // could not show up in the size compared below.
    board.trace(8);
    scc_write_r13(0x312, 0x5A);
    const Byte read = scc_read_r13(0x312);
    EXPECT_EQ(read, 0x5A);
    // Each row is port, write or read, and value. Register 13 is reached through one port in two
    // steps, so the select byte 0x0D goes out before the data write and again before the read.
    const std::vector<model::Access> expected{
        {0x312, true, 0x0D}, {0x312, true, 0x5A}, {0x312, true, 0x0D}, {0x312, false, 0x5A}};
    // A hard assertion, since the loop below indexes traced() by the expected size and would run
    // past the end of a shorter trace.
    ASSERT_EQ(board.traced().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(board.traced()[i].port, expected[i].port) << i;
        EXPECT_EQ(board.traced()[i].write, expected[i].write) << i;
        EXPECT_EQ(board.traced()[i].value, expected[i].value) << i;
    }
    expect_no_broken_rule(board);
}

// The value 0x0D is also the select byte, so the port receives 0x0D twice in a row. The second one
// must land in the register as data and not be taken for another select. Port 0x317 is channel 7,
// hence register13(7).
TEST(RegisterAccess, SelectByteThirteenAsValueIsASecondWrite) {
    model::BoardModel& board = board_with("");
    scc_write_r13(0x317, SCC_SELECT_R13);
    EXPECT_EQ(scc_read_r13(0x317), SCC_SELECT_R13);
    EXPECT_EQ(board.register13(7), SCC_SELECT_R13);
    expect_no_broken_rule(board);
}

// One row per check: what it is run on, and the only ports it may touch.
struct AccessCase {
    const char* name;
    std::function<MismatchCount()> run;
    std::vector<PortAddress> written;
    std::vector<PortAddress> read;
    // The exact total, which must be the same on each board the test describes, since a check may
    // not cut its run short or repeat a read because of what it is answered.
    std::uint64_t accesses;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckAccesses : public ::testing::TestWithParam<AccessCase> {};

// Runs one check on three boards and accounts for each of its accesses by port. The three boards
// answer differently, yet the total, the ports touched and the rule count have to come out alike.
TEST_P(CheckAccesses, OnlyItsOwnPortsEverySelectInPlace) {
    const AccessCase& c = GetParam();
    for (const char* faults : {"", "absent", "scc3:invert,scc5:const=0x55,binio:unwired"}) {
        model::BoardModel& board = board_with(faults);
        // The returned count is dropped on purpose: it differs between the boards, and here only
        // the accesses matter.
        c.run();
        EXPECT_EQ(board.accesses(), c.accesses) << faults;
        expect_no_broken_rule(board);
        // Adds up the accesses on the board's ten ports. If the total above is right but this sum
        // is smaller, the difference went to some other port.
        std::uint64_t seen = 0;
        for (PortAddress port : std::initializer_list<PortAddress>{
                 0x30A, 0x30C, 0x310, 0x311, 0x312, 0x313, 0x314, 0x315, 0x316, 0x317}) {
            const bool may_write = std::count(c.written.begin(), c.written.end(), port) > 0;
            const bool may_read = std::count(c.read.begin(), c.read.end(), port) > 0;
            // Writes and reads are judged apart, because a port may be allowed in one direction
            // only: the binary check may write 0x30C but not read it, and read 0x30A but not write
            // it.
            if (!may_write) {
                EXPECT_EQ(board.writes(port), 0u) << std::hex << port;
            }
            if (!may_read) {
                EXPECT_EQ(board.reads(port), 0u) << std::hex << port;
            }
            seen += board.writes(port) + board.reads(port);
        }
        EXPECT_EQ(seen, c.accesses) << "accesses outside the board's map";
    }
}

// The pair check is given only its lower port, 0x314, and works on the next one too, so both stand
// in its lists. The other checks stay on what they are given, or on the two binary ports.
INSTANTIATE_TEST_SUITE_P(EveryCheck, CheckAccesses,
                         ::testing::Values(AccessCase{"address_scc3",
                                                      [] { return scc_address_check(0x313); },
                                                      {0x313},
                                                      {0x313},
                                                      ADDRESS_CHECK_ACCESSES},
                                           AccessCase{"data_scc6",
                                                      [] { return scc_data_check(0x316); },
                                                      {0x316},
                                                      {0x316},
                                                      DATA_CHECK_ACCESSES},
                                           AccessCase{"pair_scc4_5",
                                                      [] { return scc_pair_check(0x314); },
                                                      {0x314, 0x315},
                                                      {0x314, 0x315},
                                                      PAIR_CHECK_ACCESSES},
                                           AccessCase{"binary",
                                                      [] { return binary_io_check(); },
                                                      {0x30C},
                                                      {0x30A},
                                                      BINARY_CHECK_ACCESSES}),
                         [](const auto& test) { return std::string(test.param.name); });

// One row per check and board: the count the check must return, and the
// accesses it must make whatever the board answers. The address and data
// checks run on SCC3 and SCC5, the pair check on SCC4-5.
struct CountCase {
    const char* check;
    // A plain function pointer is enough, because the lambdas in the helpers below capture nothing
    // and so convert to one.
    MismatchCount (*run)();
    std::uint64_t accesses;
    const char* faults;
    MismatchCount expected;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.check << " \"" << c.faults << '"';
}

// The port is fixed at SCC3, so a fault in a row of this kind has to name scc3, or the whole
// board, to be seen. Faults on other channels are there to prove that they are not.
CountCase address(const char* faults, MismatchCount expected) {
    return {"address", [] { return scc_address_check(0x313); }, ADDRESS_CHECK_ACCESSES, faults,
            expected};
}
CountCase data(const char* faults, MismatchCount expected) {
    return {"data", [] { return scc_data_check(0x315); }, DATA_CHECK_ACCESSES, faults, expected};
}
CountCase pair(const char* faults, MismatchCount expected) {
    return {"pair", [] { return scc_pair_check(0x314); }, PAIR_CHECK_ACCESSES, faults, expected};
}
CountCase binary(const char* faults, MismatchCount expected) {
    return {"binary", [] { return binary_io_check(); }, BINARY_CHECK_ACCESSES, faults, expected};
}

// Builds a test name, where GoogleTest accepts only letters, digits and underscores:
// "scc3:stuck=7:1" gives address_scc3_stuck_7_1, and an empty description gives address_healthy.
// Names must also be unique within a suite, so two rows may not differ in punctuation alone.
std::string case_name(const CountCase& c) {
    std::string name = std::string(c.check) + "_";
    for (const char* p = c.faults; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return *c.faults ? name : name + "healthy";
}

class CheckCount : public ::testing::TestWithParam<CountCase> {};

// The board has to be set up before the check runs, as the check takes no board and reaches the
// model through its port accesses.
TEST_P(CheckCount, OnTheBoardDescribed) {
    model::BoardModel& board = board_with(GetParam().faults);
    EXPECT_EQ(GetParam().run(), GetParam().expected);
    EXPECT_EQ(board.accesses(), GetParam().accesses);
}

// The check expects 0xAA from each of its 65,535 reads, so a fault that leaves 0xAA intact is
// missed: bit 7 stuck at 1 and bit 0 stuck at 0 both give 0. Bit 1 stuck at 0 turns 0xAA into
// 0xA8, and each read differs. A glitch spoils one read, whether the first, a middle one or the
// last.
INSTANTIATE_TEST_SUITE_P(
    Address, CheckCount,
    ::testing::Values(address("", 0), address("scc3:const=0xAA", 0),
                      address("scc3:const=0x55", 65'535), address("scc3:const=0xAB", 65'535),
                      address("scc3:stuck=7:1", 0), address("scc3:stuck=0:0", 0),
                      address("scc3:stuck=1:0", 65'535), address("scc3:stuck=4:1", 65'535),
                      address("scc3:invert", 65'535), address("scc3:glitch=1", 1),
                      address("scc3:glitch=65535", 1), address("scc3:glitch=40000", 1),
                      address("scc3-4:shared", 0), address("scc2-3:shared", 0),
                      address("absent", 65'535), address("scc2:invert,scc4:const=0", 0)),
    [](const auto& test) { return case_name(test.param); });

// Each of the 256 values comes up 256 times, 65,536 reads in all. A constant answer is right for
// one value, so 65,536 - 256 = 65,280 differ. A stuck bit is wrong for half of the values, 32,768,
// and an inverted answer for all of them.
INSTANTIATE_TEST_SUITE_P(
    Data, CheckCount,
    ::testing::Values(data("", 0), data("scc5:const=0xAA", 65'280), data("scc5:const=0", 65'280),
                      data("scc5:const=0xFF", 65'280), data("scc5:stuck=3:0", 32'768),
                      data("scc5:stuck=6:1", 32'768), data("scc5:invert", 65'536),
                      data("scc5:glitch=1", 1), data("scc5:glitch=65536", 1),
                      data("absent", 65'280), data("scc4-5:shared", 0)),
    [](const auto& test) { return case_name(test.param); });

// A round has 255 steps: SCC4 gets 0 to 254 while SCC5 gets 1 to 255, so 256 rounds make 510 * 256
// reads. Constant 0 matches only SCC4's first value, leaving 509; 0x42 matches once on each
// channel, leaving 508. Bit 2 is set in 127 of SCC4's values and clear in 128, and the other way
// round for SCC5. With a shared register SCC4 reads back SCC5's value in each step: 255 * 256 =
// 65,280.
INSTANTIATE_TEST_SUITE_P(
    Pair, CheckCount,
    ::testing::Values(pair("", 0), pair("scc4-5:shared", 65'280),
                      pair("scc4:const=0,scc5:const=0", 509 * 256),
                      pair("scc4:const=0xFF,scc5:const=0xFF", 509 * 256),
                      pair("scc4:const=0x42,scc5:const=0x42", 508 * 256),
                      pair("scc4:const=0xAA,scc5:const=0xAA", 508 * 256), pair("absent", 509 * 256),
                      pair("scc5:const=0x11", 254 * 256), pair("scc4:stuck=2:0", 127 * 256),
                      pair("scc4:stuck=2:1", 128 * 256), pair("scc5:stuck=2:0", 128 * 256),
                      pair("scc5:stuck=2:1", 127 * 256), pair("scc4:glitch=1000", 1),
                      // SCC4 sharing its register with SCC3, outside the pair: unseen here.
                      pair("scc3-4:shared", 0)),
    [](const auto& test) { return case_name(test.param); });

// Swapped bits 1 and 6 show only where the two differ, which is half of the values. Slow bit 7 is
// wrong once at 0x80 in each of 256 rounds, and once at 0x00 in each round but the first, which
// gives 256 + 255 = 511.
INSTANTIATE_TEST_SUITE_P(
    Binary, CheckCount,
    ::testing::Values(binary("", 0), binary("binio:unwired", 65'280),
                      binary("binio:unwired=0x3C", 65'280), binary("binio:open=3:1", 32'768),
                      binary("binio:open=0:0", 32'768), binary("binio:swap=1:6", 32'768),
                      binary("binio:invert", 65'536), binary("binio:glitch=1", 1),
                      binary("binio:glitch=65536", 1), binary("absent", 65'280),
                      // The outputs start at 0, so the very first value passes.
                      binary("binio:slow=0", 65'535),
                      // Bit 7 changes only between 0x7F/0x80 and 0xFF/0x00.
                      binary("binio:slow=7", 2 * 256 - 1)),
    [](const auto& test) { return case_name(test.param); });

TEST(AddressCheck, SharedRegisterPassesOnBothChannels) {
    board_with("scc2-3:shared");
    EXPECT_EQ(scc_address_check(0x312), 0u);
    EXPECT_EQ(scc_address_check(0x313), 0u);
}

// The last value written stays in the register, as the check does not restore what was there
// before.
TEST(DataCheck, LeavesRegister13AtFF) {
    model::BoardModel& board = board_with("");
    scc_data_check(0x310);
    EXPECT_EQ(board.register13(0), 0xFF);
}

// A check that uses one channel at a time reads back what it has just written, shared register or
// not. Only the pair check writes different values to both channels before it reads either.
TEST(PairCheck, SharedRegisterPassesEveryOtherCheckOfBothChannels) {
    board_with("scc0-1:shared");
    EXPECT_EQ(scc_address_check(0x310), 0u);
    EXPECT_EQ(scc_address_check(0x311), 0u);
    EXPECT_EQ(scc_data_check(0x310), 0u);
    EXPECT_EQ(scc_data_check(0x311), 0u);
    EXPECT_EQ(scc_pair_check(0x310), 65'280u);
}

TEST(PairCheck, OneStepIsBothWritesThenBothReads) {
    model::BoardModel& board = board_with("");
    // Keeps only the first 16 accesses of a much longer run, which is two steps of eight.
    board.trace(16);
    scc_pair_check(0x316);
    const std::vector<model::Access> expected{
        {0x316, true, 0x0D}, {0x316, true, 0x00},  {0x317, true, 0x0D}, {0x317, true, 0x01},
        {0x316, true, 0x0D}, {0x316, false, 0x00}, {0x317, true, 0x0D}, {0x317, false, 0x01},
        {0x316, true, 0x0D}, {0x316, true, 0x01},  {0x317, true, 0x0D}, {0x317, true, 0x02},
        {0x316, true, 0x0D}, {0x316, false, 0x01}, {0x317, true, 0x0D}, {0x317, false, 0x02}};
    ASSERT_EQ(board.traced().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(board.traced()[i].port, expected[i].port) << i;
        EXPECT_EQ(board.traced()[i].write, expected[i].write) << i;
        EXPECT_EQ(board.traced()[i].value, expected[i].value) << i;
    }
    // The final step writes 0xFE and 0xFF. Stopping there keeps the second value, one above the
    // first, within a byte.
    EXPECT_EQ(board.register13(6), 0xFE);
    EXPECT_EQ(board.register13(7), 0xFF);
}

TEST(BinaryCheck, LeavesTheOutputsAtFF) {
    for (const char* faults : {"", "absent", "binio:unwired", "binio:invert"}) {
        model::BoardModel& board = board_with(faults);
        binary_io_check();
        EXPECT_EQ(board.outputs(), 0xFF) << faults;
    }
}

// Also pins the values: they count up from 0 and wrap after 0xFF.
TEST(BinaryCheck, WritesAndReadsStrictlyAlternate) {
    model::BoardModel& board = board_with("");
    board.trace(testing::BINARY_CHECK_ACCESSES);
    binary_io_check();
    // The loop takes the accesses in pairs and reads element i + 1, so the trace has to be
    // complete before it starts.
    ASSERT_EQ(board.traced().size(), testing::BINARY_CHECK_ACCESSES);
    for (std::size_t i = 0; i < board.traced().size(); i += 2) {
        const model::Access& w = board.traced()[i];
        const model::Access& r = board.traced()[i + 1];
        // Pair number i / 2 gives the value: at i = 512 it is 256, which the mask brings back to
        // 0. What the read returned is not compared here.
        ASSERT_TRUE(w.write && w.port == 0x30C && w.value == ((i / 2) & 0xFF)) << i;
        ASSERT_TRUE(!r.write && r.port == 0x30A) << i;
    }
    expect_no_broken_rule(board);
}

}  // namespace
}  // namespace sccio
