// Every scenario starts from the firmware's reset state: one child process
// per scenario, forked from a parent that never runs firmware code.
#include <gtest/gtest.h>

#include <csignal>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "card_images.h"
#include "child_process.h"
#include "fresh_run.h"
#include "temp_dir.h"

namespace cardlog {
namespace {

using harness::ChildStatus;
using harness::PayloadSink;
using harness::Session;

TEST(ChildProcess, ReportsExitStatusPayloadAndSignal) {
    const ChildStatus done = harness::run_in_child([](PayloadSink& sink) {
        sink.write("partial ");
        sink.write(std::string(100000, 'x'));  // more than a pipe holds at once
        return 5;
    });
    EXPECT_TRUE(done.exited);
    EXPECT_EQ(done.exit_code, 5);
    EXPECT_EQ(done.payload.size(), 8u + 100000u);
    EXPECT_EQ(done.payload.substr(0, 8), "partial ");

    const ChildStatus killed = harness::run_in_child([](PayloadSink&) {
        std::raise(SIGKILL);
        return 0;
    });
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_NE(killed.describe().find("signal 9"), std::string::npos) << killed.describe();

    const ChildStatus threw = harness::run_in_child([](PayloadSink&) -> int { throw std::runtime_error("boom"); });
    EXPECT_TRUE(threw.exited);
    EXPECT_NE(threw.exit_code, 0);
}

class FreshState : public ::testing::Test {
protected:
    FreshState() { test::make_fat16_card(options_.image_path = dir_.file("card.img")); }

    test::TempDir dir_;
    harness::RunOptions options_;
};

// The driver has no initialised data: all of its state starts at zero, the
// volume's values too (its mount sets them).
void expect_reset_state() {
    EXPECT_EQ(SDCard_Buffer1, nullptr);
    EXPECT_EQ(SDCard_Buffer2, nullptr);
    EXPECT_EQ(SDCard_BuffLoc, 0u);
    EXPECT_EQ(SDCard_CardType, 0u);
    EXPECT_EQ(SDCard_Speed, 0u);
    EXPECT_EQ(SDCard_EmptyFat, 0u);
    EXPECT_EQ(SDCard_FatEnd, 0u);
    EXPECT_EQ(SDCard_FatEntrySize, 0u);
    EXPECT_EQ(SDCard_DirSize, 0u);
}

TEST_F(FreshState, DriverStateChangedInOneRunIsBackToResetInTheNext) {
    test::run_fresh(options_, [](Session& s) {
        expect_reset_state();
        ASSERT_FALSE(s.call([] {
                         SDCard_Start();
                         SDCard_Select(0);
                         (void)SDCard_InitCard();
                     }).has_value());
        EXPECT_EQ(SDCard_CardType, 0x42u);
        SDCard_EmptyFat = 1234;
        SDCard_FatEnd = 7;
    });
    test::run_fresh(options_, [](Session& s) {
        expect_reset_state();
        EXPECT_EQ(s.bus().bytes(), 0u) << "a new session has a new bus";
        EXPECT_EQ(s.clock().now_ns(), 0u);
    });
    // The parent never ran firmware code: its copy is untouched too.
    expect_reset_state();
}

TEST_F(FreshState, FailuresInsideTheChildReachTheParent) {
    // A body that fails, run in a sub-child so that its failure is not ours:
    // the gtest glue must turn it into a non-zero exit status.
    const ChildStatus outer = harness::run_in_child([this](PayloadSink&) {
        test::run_fresh(options_, [](Session&) { ADD_FAILURE() << "expected failure (inner body)"; });
        return ::testing::Test::HasFailure() ? 0 : 1;  // 0: the parent saw the child fail
    });
    EXPECT_TRUE(outer.ok()) << outer.describe();
}

}  // namespace
}  // namespace cardlog
