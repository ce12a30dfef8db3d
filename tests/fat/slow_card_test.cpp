// Cards as slow as the SD standard allows: the main sequence and a 64 KiB
// file written byte by byte succeed with every FAT type, with the fastest
// card, with every latency at the standard's limit and with latencies drawn
// within the limits, and the tools find the volume sound. The main sequence
// runs on SD (v1 and v2), SDHC and MMC cards; the long write on SD v1 cards
// only, since from identification on the byte-addressed kinds are driven
// alike (and a 64 KiB write on a card
// at the limits is some 70 simulated seconds of polling). A failing case
// names its profile and seed; `cardlog-sim --card-profile random --seed N`
// replays the main sequence on the same card.
#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

using harness::RunEnd;
using harness::RunResult;

struct CardCase {
    const char* name;
    sim::CardKind kind;
    FatImageRecipe recipe;
};

const CardCase kCards[] = {
    {"SdFat12", sim::CardKind::Sd, {.fat_bits = 12, .image_mib = 8}},
    {"SdFat16", sim::CardKind::Sd, {.fat_bits = 16}},
    {"SdFat32", sim::CardKind::Sd, {.fat_bits = 32, .image_mib = 128, .sectors_per_cluster = 2}},
    {"MmcFat12", sim::CardKind::Mmc, {.fat_bits = 12, .image_mib = 8}},
    {"MmcFat16", sim::CardKind::Mmc, {.fat_bits = 16}},
    {"MmcFat32", sim::CardKind::Mmc, {.fat_bits = 32, .image_mib = 128, .sectors_per_cluster = 2}},
    {"SdhcFat32", sim::CardKind::Sdhc, {.fat_bits = 32, .image_mib = 128, .sectors_per_cluster = 2}},
    {"Sd2Fat16", sim::CardKind::Sd2, {.fat_bits = 16}},
};
const auto kSdCards = ::testing::ValuesIn(kCards, kCards + 3);

struct ProfileCase {
    const char* name;
    const char* profile;
    std::uint64_t seed;
};

const ProfileCase kProfiles[] = {
    {"Fast", "fast", 0},          {"Envelope", "envelope", 0},    {"RandomSeed1", "random", 1},
    {"RandomSeed7", "random", 7}, {"RandomSeed42", "random", 42},
};

using SlowCase = std::tuple<CardCase, ProfileCase>;

class SlowCard : public FatE2E, public ::testing::WithParamInterface<SlowCase> {
protected:
    void SetUp() override {
        const auto& [card, profile] = GetParam();
        make_image(card.recipe);
        image().put("keep.txt", pattern(3000, 9));
        options_.card.kind = card.kind;
        options_.card.timing = *sim::card_profile(profile.profile);
        options_.card.timing.seed = profile.seed;
    }
    std::string replay() const {
        return std::string{"card timing "} + std::get<1>(GetParam()).profile + ", seed " +
               std::to_string(std::get<1>(GetParam()).seed);
    }
};

TEST_P(SlowCard, MainSequenceWritesFile1) {
    SCOPED_TRACE(replay());
    const auto before = image().snapshot();
    const RunResult run = harness::run_main(options_);
    ASSERT_EQ(run.end, RunEnd::Idle) << run.stop_reason;
    EXPECT_TRUE(run.violations.empty()) << run.violations.front();
    EXPECT_EQ(image().type("file1.txt"), kFile1Text);
    expect_sound(image());
    expect_unchanged(image(), before, {"file1.txt"});
}

class SlowSdCard : public SlowCard {};

TEST_P(SlowSdCard, A64KiBFileWrittenByteByByteReadsBack) {
    SCOPED_TRACE(replay());
    expect_64kib_write_reads_back([](std::uint8_t found) { ASSERT_NE(found & 0xF0u, 0u); });
}

std::string slow_case_name(const ::testing::TestParamInfo<SlowCase>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Cards, SlowCard,
                         ::testing::Combine(::testing::ValuesIn(kCards), ::testing::ValuesIn(kProfiles)),
                         slow_case_name);
INSTANTIATE_TEST_SUITE_P(Cards, SlowSdCard, ::testing::Combine(kSdCards, ::testing::ValuesIn(kProfiles)),
                         slow_case_name);

}  // namespace
}  // namespace cardlog::test
