// The application's whole main sequence on the host, through run_main.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "harness/harness.h"
#include "images/fat_image.h"
#include "images/temp_dir.h"
#include "tests/support/card_images.h"

namespace cardlog {

namespace harness {
// Calls harness::run_main with options built by a fixture and checks the RunResult: how the run
// ended, the card type, the traffic and the file calls. Each test first makes an image, except
// where a missing one is the point, then sets options_ and runs, often several times. The image
// file and options_ carry over from one run to the next within a test, while the firmware's state
// must not. PrintTo stands in the harness namespace because GoogleTest finds it through the
// namespace of its argument.
void PrintTo(const FileCall& call, std::ostream* os) {
    *os << call.op << ::testing::PrintToString(call.args) << " -> " << call.result;
}
}  // namespace harness

namespace {

using harness::FileCall;
using harness::RunEnd;
using harness::RunOptions;
using harness::RunResult;

class RunMain : public ::testing::Test {
protected:
    // Sets the path only; no file is there until fat16 makes it, and readable_fat16 points the
    // path at another image.
    RunMain() { options_.image_path = dir_.file("card.img"); }
    void fat16() { test::make_fat16_card(options_.image_path); }
    // A FAT16 card the tests can read back with mtools.
    const test::FatImage& readable_fat16() {
        // The card is held in a member because its image has to outlive every run the test makes
        // on it, and the returned reference points into it.
        card_ = std::make_unique<test::FatImage>(test::FatImageRecipe{.fat_bits = 16});
        options_.image_path = card_->path();
        return *card_;
    }

    test::TempDir dir_;
    RunOptions options_;
    // Null until readable_fat16 is called; fat16 leaves it so.
    std::unique_ptr<test::FatImage> card_;
};

TEST_F(RunMain, Fat16CardRunsToIdleAndWritesTheFile) {
    const test::FatImage& card = readable_fat16();
    const RunResult first = harness::run_main(options_);
    ASSERT_EQ(first.end, RunEnd::Idle) << first.stop_reason;
    EXPECT_TRUE(first.reached_idle);
    // The high nibble 4 stands for FAT16 and the low nibble 2 for an SD card.
    EXPECT_EQ(first.card_type, 0x42);
    EXPECT_EQ(first.bringup_passes, 2u);
    EXPECT_TRUE(first.violations.empty()) << first.violations.front();
    EXPECT_GT(first.spi_bytes, 0u);
    EXPECT_GT(first.sim_seconds, 0.0);
    // This test never touches collect_trace, so the check also holds the default of RunOptions to
    // building a trace.
    EXPECT_EQ(first.trace.empty(), false);
    // Handle 0 opened, the text stored, the file closed: every call succeeded.
    const std::vector<FileCall> calls = {
        {"fopen", {"file1.txt", "w"}, 0},
        {"fputcs", {"This is my 1st file.", "0"}, 0},
        {"fclose", {"0"}, 0},
    };
    EXPECT_EQ(first.file_calls, calls);
    EXPECT_EQ(card.type("FILE1.TXT"), "This is my 1st file.");

    // The image keeps what the first run wrote: the second run lists it.
    const RunResult second = harness::run_main(options_);
    ASSERT_EQ(second.end, RunEnd::Idle) << second.stop_reason;
    EXPECT_TRUE(second.listed);
    EXPECT_EQ(second.file_count, second.files.size());
    // Names are listed in padded 8.3 form: FILE1 is filled up to eight characters with three
    // spaces before the dot.
    EXPECT_NE(std::find(second.files.begin(), second.files.end(), "FILE1   .TXT"), second.files.end())
        << "files: " << ::testing::PrintToString(second.files);
}

TEST_F(RunMain, EveryRunStartsFromResetWhateverRanBefore) {
    fat16();
    options_.card.kind = sim::CardKind::Mmc;
    // The MMC run goes first, so that a card type left over from it would show up in the SD run.
    const RunResult mmc = harness::run_main(options_);
    options_.card.kind = sim::CardKind::Sd;
    const RunResult sd = harness::run_main(options_);
    EXPECT_EQ(mmc.card_type, 0x41) << mmc.stop_reason;
    EXPECT_EQ(sd.card_type, 0x42) << sd.stop_reason;
    // A third run with unchanged options has to send the same commands in the same numbers as the
    // second.
    EXPECT_EQ(sd.commands, harness::run_main(options_).commands) << "same card, same traffic";
}

TEST_F(RunMain, NoCardRunsIntoTheTimeLimitSayingWhy) {
    fat16();
    options_.card.kind = sim::CardKind::None;
    options_.time_limit_s = 600;
    const RunResult r = harness::run_main(options_);
    EXPECT_EQ(r.end, RunEnd::TimeLimit);
    EXPECT_FALSE(r.reached_idle);
    EXPECT_EQ(r.card_type, 0);
    EXPECT_NE(r.stop_reason.find("the slot is empty: no card answered any command"), std::string::npos)
        << r.stop_reason;
    // The run may overshoot the limit, but by less than one simulated second.
    EXPECT_GE(r.sim_seconds, 600.0);
    EXPECT_LT(r.sim_seconds, 601.0) << "stopped at the first byte or delay past the limit";
    EXPECT_FALSE(r.listed);
    EXPECT_TRUE(r.file_calls.empty());
}

TEST_F(RunMain, UnusableImageIsASetupErrorNamingTheFile) {
    struct Case {
        const char* name;
        std::uint64_t bytes;  // 0: no file at all
    };
    // With 0 bytes nothing is created and the path leads nowhere; 100 bytes make a file that
    // exists but cannot hold one 512-byte block.
    for (const Case c : {Case{"missing", 0}, Case{"shorter than a block", 100}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file(std::string{c.name} + ".img");
        if (c.bytes != 0) test::make_blank_card(path, c.bytes);
        options_.image_path = path;
        const RunResult r = harness::run_main(options_);
        EXPECT_EQ(r.end, RunEnd::SetupError);
        EXPECT_NE(r.stop_reason.find(path), std::string::npos) << r.stop_reason;
    }
}

TEST_F(RunMain, TraceCarriesTimesOnlyWhenAsked) {
    fat16();
    options_.collect_trace = true;
    const RunResult plain = harness::run_main(options_);
    options_.trace_times = true;
    const RunResult timed = harness::run_main(options_);
    // Without this check an empty plain trace would also differ from the timed one, and the next
    // line would prove little.
    ASSERT_FALSE(plain.trace.empty());
    EXPECT_NE(plain.trace, timed.trace);
    // trace_times is still on here, so the last check shows that asking for times alone builds no
    // trace.
    options_.collect_trace = false;
    EXPECT_TRUE(harness::run_main(options_).trace.empty());
}

}  // namespace
}  // namespace cardlog
