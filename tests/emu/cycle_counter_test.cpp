// Emulated time: instruction classes against the core's timing table,
// branches charged once their direction shows, the flash wait state, the
// fast-forward of busy loops, and the board counting with the wait states
// its start-up configured (CLK_SELECT HALF_EN).
#include <gtest/gtest.h>

#include <iterator>

#include "images/fat_image.h"
#include "tests/support/named_case.h"
#include "tools/elf/elf_image.h"
#include "tools/emu/cycle_counter.h"
#include "tools/emu/emulated_board.h"
#include "tools/emu/part_map.h"
#include "tools/emu/system_blocks.h"

namespace cardlog {
namespace {

using emu::Branch;
using emu::CycleCounter;
using test::PrintTo;

struct CostCase {
    const char* name;
    std::uint16_t first, second;
    unsigned bytes, cycles, flash_loads;
    Branch branch;
};

const CostCase kCosts[] = {
    {"MovsImmediate", 0x2001, 0, 2, 1, 0, Branch::None},
    {"LdrLiteral", 0x4A03, 0, 2, 2, 1, Branch::None},
    {"StrImmediate", 0x6018, 0, 2, 2, 0, Branch::None},
    {"LdrbRegister", 0x5C88, 0, 2, 2, 0, Branch::None},
    {"LdrSpRelative", 0x9801, 0, 2, 2, 0, Branch::None},
    {"PushTwo", 0xB510, 0, 2, 3, 0, Branch::None},
    {"PopTwo", 0xBC30, 0, 2, 3, 0, Branch::None},
    {"PopIntoPc", 0xBD10, 0, 2, 6, 0, Branch::Always},
    {"LdmThree", 0xC80E, 0, 2, 4, 0, Branch::None},
    {"Bne", 0xD1FD, 0, 2, 1, 0, Branch::Conditional},
    {"Udf", 0xDE00, 0, 2, 1, 0, Branch::None},
    {"B", 0xE7FE, 0, 2, 3, 0, Branch::Always},
    {"BxLr", 0x4770, 0, 2, 3, 0, Branch::Always},
    {"BlxRegister", 0x4798, 0, 2, 3, 0, Branch::Always},
    {"MovIntoPc", 0x468F, 0, 2, 3, 0, Branch::Always},
    {"MovHighRegister", 0x4688, 0, 2, 1, 0, Branch::None},
    {"Muls", 0x4348, 0, 2, 1, 0, Branch::None},
    {"Bl", 0xF7FF, 0xFFF1, 4, 4, 0, Branch::Always},
    {"MrsPrimask", 0xF3EF, 0x8010, 4, 1, 0, Branch::None},
};

class InstructionCost : public ::testing::TestWithParam<CostCase> {};

TEST_P(InstructionCost, FollowsTheCoreTimingTable) {
    const CostCase& c = GetParam();
    const emu::InstructionCost cost = emu::cost_of(c.first, c.second);
    EXPECT_EQ(cost.bytes, c.bytes);
    EXPECT_EQ(cost.cycles, c.cycles);
    EXPECT_EQ(cost.flash_loads, c.flash_loads);
    EXPECT_EQ(cost.branch, c.branch);
}

INSTANTIATE_TEST_SUITE_P(Classes, InstructionCost, ::testing::ValuesIn(kCosts), test::CaseName{});

// A small program in "flash":
//   0x00 movs r0, #1     0x02 bne 0x00        one fetch word: a busy loop
//   0x04 movs r0, #1     0x06 bne 0x04        the same in the next word
//   0x08 ldr r0, [pc]    0x0A b 0x00
//   0x0C movs r0, #1     0x0E bne 0x0C ...    and a loop spanning two words:
//   0x12 movs r0, #1     0x14 bne 0x12
class CycleCounterTest : public ::testing::Test {
protected:
    static constexpr std::uint16_t kProgram[] = {0x2001, 0xD1FD, 0x2001, 0xD1FD, 0x4800, 0xE7F9,
                                                 0x2001, 0xD1FD, 0x2001, 0x2001, 0xD1FD, 0x2001};

    static CycleCounter make(unsigned wait_states) {
        CycleCounter counter(sizeof kProgram, [](std::uint32_t address) {
            return address / 2 < std::size(kProgram) ? kProgram[address / 2] : std::uint16_t{0};
        });
        counter.set_wait_states(wait_states);
        return counter;
    }
};

TEST_F(CycleCounterTest, ConditionalBranchCostsOneFallingThroughAndThreeTaken) {
    CycleCounter through = make(0);
    through.enter_block(0x00, 4);
    through.enter_block(0x04, 2);
    EXPECT_EQ(through.cycles(), 2u + 1u);

    CycleCounter taken = make(0);
    taken.enter_block(0x00, 4);
    taken.enter_block(0x00, 4);
    EXPECT_EQ(taken.cycles(), 2u + 2u + 2u);
    EXPECT_EQ(taken.instructions(), 4u);
}

TEST_F(CycleCounterTest, WaitStatesDelayLiteralLoadsAndBranchesToAnotherWord) {
    CycleCounter counter = make(1);
    counter.enter_block(0x00, 4);  // 2
    counter.enter_block(0x00, 4);  // taken within its word: 2 + 2
    counter.enter_block(0x04, 4);  // fell through: 2
    counter.enter_block(0x08, 4);  // fell through again: ldr 2 + 1 wait, b 3
    EXPECT_EQ(counter.cycles(), 2u + 4u + 2u + 6u);
    counter.enter_block(0x00, 4);  // b to another word: 1 wait, then 2
    EXPECT_EQ(counter.cycles(), 14u + 1u + 2u);
}

TEST_F(CycleCounterTest, BusyLoopPassesTakeFourCyclesOnlyWithinOneFetchWord) {
    for (const std::uint32_t loop : {0x00u, 0x04u, 0x12u}) {
        CycleCounter counter = make(1);
        counter.enter_block(loop, 4);
        const std::uint64_t first = counter.cycles();
        counter.enter_block(loop, 4);
        EXPECT_EQ(counter.cycles() - first, loop == 0x12 ? 5u : 4u) << "loop at " << loop;
    }
}

TEST_F(CycleCounterTest, FastForwardedPassesCostWhatRunningThemCosts) {
    constexpr std::uint64_t kPasses = 1000;
    for (const std::uint32_t loop : {0x00u, 0x12u}) {
        CycleCounter ran = make(1), skipped = make(1);
        for (std::uint64_t i = 0; i <= kPasses; ++i) ran.enter_block(loop, 4);
        skipped.enter_block(loop, 4);
        skipped.repeat_block(loop, 4, kPasses);
        for (CycleCounter* counter : {&ran, &skipped}) counter->enter_block(loop + 4, 2);  // the loop ends
        EXPECT_EQ(skipped.cycles(), ran.cycles()) << "loop at " << loop;
        EXPECT_EQ(skipped.instructions(), ran.instructions()) << "loop at " << loop;
        EXPECT_EQ(skipped.skipped_instructions(), 2 * kPasses);
        EXPECT_EQ(ran.skipped_instructions(), 0u);
    }
}

TEST(CyclesToNs, ExactFarBeyondWhereCyclesTimesABillionOverflow) {
    constexpr std::uint64_t kHz = 24'000'000;
    EXPECT_EQ(emu::cycles_to_ns(0, kHz), 0u);
    EXPECT_EQ(emu::cycles_to_ns(3, kHz), 125u);
    EXPECT_EQ(emu::cycles_to_ns(769 * kHz, kHz), 769'000'000'000u);
    EXPECT_EQ(emu::cycles_to_ns(2000 * kHz + 24, kHz), 2'000'000'001'000u);
    EXPECT_EQ(emu::cycles_to_ns(10'000'000 * kHz, kHz), 10'000'000'000'000'000u);
}

// The flash's wait state is CLK_SELECT HALF_EN: one while it is set.
TEST(BoardCycles, WaitStatesFollowHalfEn) {
    sim::SimClock clock;
    emu::ViolationLog log(clock);
    std::vector<unsigned> seen;
    emu::SystemResources srss(
        log, [] { return std::uint64_t{0}; }, [&](unsigned ws) { seen.push_back(ws); });
    const std::uint32_t clk_select = emu::part::reg("CLK_SELECT").address - srss.base();
    srss.mmio_write(clk_select, 4, 1u << 18);
    EXPECT_EQ(srss.flash_wait_states(), 1u);
    srss.mmio_write(clk_select, 4, 0);
    EXPECT_EQ(srss.flash_wait_states(), 0u);
    EXPECT_EQ(seen, (std::vector<unsigned>{1, 0}));
}

// After start-up the core runs with HALF_EN clear: 24 MHz needs no wait
// state, so only the retrim was counted with one.
TEST(BoardCycles, CountNoWaitStateOnceStartUpClearedHalfEn) {
    const test::FatImage card({.fat_bits = 16});
    harness::RunOptions options;
    options.image_path = card.path();
    emu::EmulatedBoard board(elf::ElfImage::load(CARDLOG_BOARD_ELF), options);
    const auto result = board.run();
    ASSERT_EQ(result.end, harness::RunEnd::Idle) << result.stop_reason;
    EXPECT_EQ(board.flash_wait_states(), 0u);
    EXPECT_GT(board.cycles(), board.instructions());
}

}  // namespace
}  // namespace cardlog
