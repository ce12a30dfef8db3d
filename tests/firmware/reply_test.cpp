// The bounded wait for an expected byte: 255 polls at most, and the 255th
// poll fails even when it brings the byte. The card's latency settings and
// faults put the byte at the poll wanted.
#include <gtest/gtest.h>

#include "SDCard_FS.h"
#include "link_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

// The two waits of a read: R1 right after the frame, then the data token.
enum class Awaited { R1, Token };

struct ReplyCase {
    const char* name;
    Awaited awaited;
    unsigned delay;         // filler bytes before the awaited byte
    bool never;             // a fault keeps the awaited byte away
    std::uint8_t result;
    std::uint64_t polls;    // bytes the wait exchanges
};

// With `delay` fillers before it, the awaited byte arrives on poll delay + 1.
const ReplyCase kReplyCases[] = {
    {"R1FirstPoll", Awaited::R1, 0, false, 0x00, 1},
    {"R1Poll254", Awaited::R1, 253, false, 0x00, 254},
    {"R1Poll255", Awaited::R1, 254, false, SDCard_FAIL, 255},
    {"R1Never", Awaited::R1, 1, true, SDCard_FAIL, 255},
    {"TokenFirstPoll", Awaited::Token, 0, false, 0x00, 1},
    {"TokenPoll254", Awaited::Token, 253, false, 0x00, 254},
    {"TokenPoll255", Awaited::Token, 254, false, SDCard_FAIL, 255},
    {"TokenNever", Awaited::Token, 1, true, SDCard_FAIL, 255},
};

void place_awaited_byte(const ReplyCase& c, harness::RunOptions& options) {
    if (c.never) {
        sim::Fault fault;
        fault.kind = c.awaited == Awaited::R1 ? sim::Fault::Kind::NoR1 : sim::Fault::Kind::NoDataToken;
        fault.command = 17;
        fault.address = 0u;
        options.faults.push_back(fault);
    } else if (c.awaited == Awaited::Token) {
        options.card.read_token_delay = c.delay;
    } else {
        // The driver's own R1 reads expect a delay of one; with another delay
        // identification fails, but the card is still brought out of idle.
        options.card.response_delay = c.delay;
    }
}

class ReplyWait : public CardTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyWait, SucceedsOnlyWithinTheFirst254Polls) {
    const ReplyCase& c = GetParam();
    place_awaited_byte(c, options_);
    fresh([&c](Session& s) {
        (void)bring_up(s);
        ASSERT_FALSE(s.card().idle());
        std::uint8_t r1 = 0x5A;
        std::uint8_t result = 0x5A;
        std::uint64_t polls = 0;
        run_driver(s, [&] {
            // A read of the first sector: CMD16 512, CMD17 0, card left selected.
            (void)SDCard_SetSize(512u);
            SDCard_Cmd(0x51u, 0u);
            if (c.awaited == Awaited::Token) r1 = SDCard_CheckReply(0x00u);
            const std::uint64_t before = s.bus().bytes();
            result = SDCard_CheckReply(c.awaited == Awaited::Token ? 0xFEu : 0x00u);
            polls = s.bus().bytes() - before;
            SDCard_EndCmd();
        });
        if (c.awaited == Awaited::Token) {
            EXPECT_EQ(r1, 0u);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(polls, c.polls);
    });
}

INSTANTIATE_TEST_SUITE_P(Link, ReplyWait, ::testing::ValuesIn(kReplyCases), CaseName{});

// ---- Waiting for 0xFF ---------------------------------------------------------

// The wait starts from a "last byte" that differs from the awaited one, so it
// always polls at least once, and it stops at the first 0xFF.
struct FillerCase {
    const char* name;
    unsigned response_delay;
    std::uint64_t polls;
};

const FillerCase kFillerCases[] = {
    {"FillerFirst", 1, 1},      // FF ...
    {"AnswerFirst", 0, 2},      // 00 (R1) FF ...
};

class FillerWait : public CardTest, public ::testing::WithParamInterface<FillerCase> {};

TEST_P(FillerWait, PollsAtLeastOnceAndStopsAtTheFirstFiller) {
    const FillerCase& c = GetParam();
    options_.card.response_delay = c.response_delay;
    fresh([&c](Session& s) {
        (void)bring_up(s);
        ASSERT_FALSE(s.card().idle());
        std::uint8_t result = 0x5A;
        std::uint64_t polls = 0;
        run_driver(s, [&] {
            SDCard_Cmd(0x50u, 512u);
            const std::uint64_t before = s.bus().bytes();
            result = SDCard_CheckReply(0xFFu);
            polls = s.bus().bytes() - before;
            SDCard_EndCmd();
        });
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(polls, c.polls);
    });
}

INSTANTIATE_TEST_SUITE_P(Link, FillerWait, ::testing::ValuesIn(kFillerCases),
                         CaseName{});

}  // namespace
}  // namespace cardlog::test
