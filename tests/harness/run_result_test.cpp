// Results travel from the child to the parent as bytes: nothing may be lost
// or altered on the way, whatever the texts hold.
#include <gtest/gtest.h>

#include "harness/run_result.h"
#include "harness/wire.h"

namespace cardlog {
namespace {

using harness::RunResult;

// Sends a RunResult through serialise and parse_run_result and expects an equal one back, then
// feeds the parser damaged records and expects an exception. A record is a key, a byte count, a
// newline, that many bytes and a newline, so values may hold any bytes.
TEST(RunResultWire, RoundTripKeepsEveryFieldAndAnyBytes) {
    RunResult r;
    r.end = harness::RunEnd::TimeLimit;
    r.reached_idle = false;
    r.stop_reason = "time limit: the slot is empty: no card answered any command";
    r.card_type = 0xB1;
    r.driver_calls_seen = false;
    r.init_calls = 3;
    r.bringup_passes = 1;
    r.sim_seconds = 600.0000015;
    // 2^40 does not fit in 32 bits, so a narrower counter on the way would show.
    r.spi_bytes = 1ull << 40;
    r.commands = {{"ACMD41", 765}, {"CMD0", 3}, {"CMD55", 765}};
    r.listed = true;
    r.file_count = 2;
    // The empty name must not vanish from the list, and the last one imitates a record header
    // between newlines; its length is 7.
    r.files = {"FILE1   .TXT", "", std::string("A\nB 12\n", 7)};
    r.file_calls = {{"fopen", {"file1.txt", "w"}, 2}, {"fclose", {"2"}, 160}, {"fputcs", {""}, 0xAA}};
    r.violations = {"byte clocked while ETH_CS is low (at 0.000 s)", "second\nline"};
    r.file_failure = "SDCard_fopen opened no file";
    r.vcd_error = "No space left on device";
    // The explicit length of 27 is needed because the text holds a zero byte, which would end a
    // plain conversion from the literal.
    r.trace = std::string("CMD0 arg=00000000\n\0\xff binary", 27);

    const RunResult back = harness::parse_run_result(harness::serialise(r));
    EXPECT_TRUE(back == r) << "sent:\n" << harness::serialise(r) << "\nreceived:\n" << harness::serialise(back);
    EXPECT_EQ(back.trace, r.trace) << "binary bytes survive";
}

TEST(RunResultWire, MalformedRecordsAreRejected) {
    const std::string good = harness::serialise(RunResult{});
    // In order: a record cut short, a count that is no number, a count of 5 with fewer bytes left,
    // an unknown key, and a well-formed record whose value 9 is not accepted as an end.
    for (const std::string& bad :
         {good.substr(0, good.size() - 3), std::string("end x\n1\n"), std::string("end 5\n1\n"),
          std::string("nosuchkey 1\n1\n"), std::string("end 1\n9\n")}) {
        EXPECT_THROW((void)harness::parse_run_result(bad), std::runtime_error) << ::testing::PrintToString(bad);
    }
}

}  // namespace
}  // namespace cardlog
