// The system resources model on its own: the order and the waits of an IMO
// retrim, each rule at its edge (the wait one cycle short, and just long
// enough).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/named_case.h"
#include "tools/emu/part_map.h"
#include "tools/emu/system_blocks.h"

namespace cardlog {
namespace {

using test::PrintTo;
namespace part = emu::part;

// Plays timed register writes into the system resources model and looks at the violations it logs.
// Each row of kCases gives the frequency step to start from, its writes and the message expected,
// if there is one. The test sets a cycle counter by hand before each write and the model reads it
// through a callback, so a wait is just the gap between two `at` values. A second test pins the
// band search that chooses the trims the rows load.
struct Write {
    const char* reg;
    std::uint32_t value;
    // Counted from the start of the row, not from the write before. With the last trim at 30, the
    // raise may come at 30 + 120 = 150 and the next write at 150 + 5 = 155; the failing rows use
    // 149 and 154.
    std::uint64_t at;  // core clock cycles
};

constexpr std::uint32_t kHalfEn = 1u << 18;
// The trims for 24 MHz, which lies in band 2 as ImoBands checks below. TrimOfTheWrongBand takes
// the next band's value instead.
const std::uint32_t kTrim1 = part::factory_imo_trim(24);
const std::uint32_t kAbs = part::factory_imo_abs(part::imo_band_of(24));
const std::uint32_t kTmpco = part::factory_imo_tmpco(part::imo_band_of(24));

struct RetrimCase {
    const char* name;
    // Decides which order is right, as the target step is 0x19: from 0x0D the step is raised,
    // after the trims; from 0x30 it is lowered, before them; from 0x19 it need not be written.
    std::uint32_t step_at_reset;
    std::vector<Write> writes;
    const char* violation;  // nullptr: none
};

// 5 us at 24 MHz is 120 cycles; 5 cycles after each TRIM2 write.
const RetrimCase kCases[] = {
    {"RaiseInOrder",
     0x0D,
     {{"CLK_SELECT", kHalfEn, 0},
      {"CLK_IMO_TRIM1", kTrim1, 10},
      {"PWR_BG_TRIM4", kAbs, 20},
      {"PWR_BG_TRIM5", kTmpco, 30},
      {"CLK_IMO_TRIM2", 0x19, 150},
      {"CLK_SELECT", 0, 155}},
     nullptr},
    {"RaiseOneCycleBeforeTheSettle",
     0x0D,
     {{"CLK_SELECT", kHalfEn, 0},
      {"CLK_IMO_TRIM1", kTrim1, 10},
      {"PWR_BG_TRIM4", kAbs, 20},
      {"PWR_BG_TRIM5", kTmpco, 30},
      {"CLK_IMO_TRIM2", 0x19, 149}},
     "CLK_IMO_TRIM2 raised before the trims settled 5 us"},
    {"WriteOneCycleBeforeTheStepSettled",
     0x0D,
     {{"CLK_SELECT", kHalfEn, 0},
      {"CLK_IMO_TRIM1", kTrim1, 10},
      {"PWR_BG_TRIM4", kAbs, 20},
      {"PWR_BG_TRIM5", kTmpco, 30},
      {"CLK_IMO_TRIM2", 0x19, 150},
      {"CLK_SELECT", 0, 154}},
     "CLK_SELECT written less than 5 cycles after CLK_IMO_TRIM2"},
    {"RaiseBeforeABandGapTrim",
     0x0D,
     {{"CLK_SELECT", kHalfEn, 0},
      {"CLK_IMO_TRIM1", kTrim1, 10},
      {"PWR_BG_TRIM4", kAbs, 20},
      {"CLK_IMO_TRIM2", 0x19, 200}},
     "CLK_IMO_TRIM2 raised before TRIM1 and the band-gap trims were loaded"},
    {"LowerFirst",
     0x30,
     {{"CLK_SELECT", kHalfEn, 0},
      {"CLK_IMO_TRIM2", 0x19, 10},
      {"CLK_IMO_TRIM1", kTrim1, 15},
      {"PWR_BG_TRIM4", kAbs, 20},
      {"PWR_BG_TRIM5", kTmpco, 30},
      {"CLK_SELECT", 0, 150}},
     nullptr},
    {"LowerAfterTheTrims",
     0x30,
     {{"CLK_SELECT", kHalfEn, 0},
      {"CLK_IMO_TRIM1", kTrim1, 10},
      {"PWR_BG_TRIM4", kAbs, 20},
      {"PWR_BG_TRIM5", kTmpco, 30},
      {"CLK_IMO_TRIM2", 0x19, 200}},
     "CLK_IMO_TRIM2 lowered after TRIM1 or a band-gap trim"},
    {"HalfEnClearedBeforeTheSettle",
     0x19,
     {{"CLK_SELECT", kHalfEn, 0},
      {"CLK_IMO_TRIM1", kTrim1, 10},
      {"PWR_BG_TRIM4", kAbs, 20},
      {"PWR_BG_TRIM5", kTmpco, 30},
      {"CLK_SELECT", 0, 149}},
     "CLK_SELECT HALF_EN cleared while the IMO is retrimmed"},
    {"HalfEnClearedBeforeTheRaise",
     0x0D,
     {{"CLK_SELECT", kHalfEn, 0},
      {"CLK_IMO_TRIM1", kTrim1, 10},
      {"PWR_BG_TRIM4", kAbs, 20},
      {"PWR_BG_TRIM5", kTmpco, 30},
      {"CLK_SELECT", 0, 200}},
     "CLK_SELECT HALF_EN cleared while the IMO is retrimmed"},
    {"TrimWithoutHalfEn", 0x19, {{"CLK_IMO_TRIM1", kTrim1, 10}}, "IMO retrimmed with CLK_SELECT HALF_EN clear"},
    {"TrimOfTheWrongBand",
     0x19,
     {{"CLK_SELECT", kHalfEn, 0}, {"PWR_BG_TRIM4", part::factory_imo_abs(part::imo_band_of(24) + 1), 10}},
     "PWR_BG_TRIM4 loaded with a value other than the factory trim for 24 MHz"},
};

class ImoRetrim : public ::testing::TestWithParam<RetrimCase> {};

TEST_P(ImoRetrim, KeepsThePartsOrderAndWaits) {
    // Never advanced here: it serves the log, while the waits are measured on `now`.
    sim::SimClock clock;
    emu::ViolationLog log(clock);
    std::uint64_t now = 0;
    // Captures `now` by reference, so the model sees each new value without being told.
    emu::SystemResources srss(
        log, [&] { return now; }, [](unsigned) {});
    // Has to come before the writes, since it is the value that makes a later 0x19 a raise or a
    // lowering.
    srss.preset("CLK_IMO_TRIM2", GetParam().step_at_reset);
    for (const Write& w : GetParam().writes) {
        // Set before the write, so that the model finds the write's own time if it asks during the
        // call.
        now = w.at;
        // The part table holds absolute addresses and the model takes offsets within its block,
        // hence the subtraction.
        srss.mmio_write(part::reg(w.reg).address - srss.base(), 4, w.value);
    }
    const auto& v = log.entries();
    if (GetParam().violation == nullptr) {
        EXPECT_TRUE(v.empty()) << ::testing::PrintToString(v);
        // A row in the right order must also leave the model with no complaint about the clock.
        EXPECT_EQ(srss.clock_problems(), "");
    } else {
        // One entry containing the text is enough; a row may set off other messages too.
        EXPECT_TRUE(std::any_of(v.begin(), v.end(), [](const std::string& e) {
            return e.find(GetParam().violation) != std::string::npos;
        })) << ::testing::PrintToString(v);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, ImoRetrim, ::testing::ValuesIn(kCases), test::CaseName{});

// The band search of the factory trims: the first band whose IMO_MAXF is at
// least the frequency, band 4 above them all.
TEST(ImoBands, FirstBandWhoseMaxfCoversTheFrequency) {
    EXPECT_EQ(part::imo_band_of(3), 0u);
    // The limit is inclusive: a frequency equal to IMO_MAXF stays in the band, and 1 MHz more
    // moves to the next.
    EXPECT_EQ(part::imo_band_of(part::factory_imo_maxf(0)), 0u);
    EXPECT_EQ(part::imo_band_of(part::factory_imo_maxf(0) + 1u), 1u);
    EXPECT_EQ(part::imo_band_of(24), 2u);  // a middle band, its IMO_MAXF exactly 24
    EXPECT_EQ(part::factory_imo_maxf(2), 24u);
    EXPECT_EQ(part::imo_band_of(48), 4u);
}

}  // namespace
}  // namespace cardlog
