// The bounded waits of a read, counted in polls: R1 among the 9 bytes after
// the frame (NCR up to 8), the data start token within 100000 polls. An
// answer on the last allowed poll counts. The card's latency settings and
// faults put the awaited byte at the poll wanted.
#include <gtest/gtest.h>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "link_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

// The two waits of a read: R1 after the frame, then the data token.
enum class Awaited { R1, Token };

struct ReplyCase {
    const char* name;
    Awaited awaited;
    unsigned delay;         // 0xFF bytes before the awaited byte (NCR for R1)
    bool never;             // a fault keeps the awaited byte away
    std::uint8_t result;    // what the wait returns: the byte, or the last 0xFF
    std::uint64_t polls;    // bytes the wait exchanges
};

// With `delay` fillers before it, the awaited byte arrives on poll delay + 1.
const ReplyCase kReplyCases[] = {
    {"R1AfterOneByte", Awaited::R1, 1, false, 0x00, 2},
    {"R1AtOnce", Awaited::R1, 0, false, 0x00, 1},
    {"R1AfterEightBytes", Awaited::R1, 8, false, 0x00, 9},
    {"R1AfterNineBytes", Awaited::R1, 9, false, 0xFF, 9},
    {"R1Never", Awaited::R1, 1, true, 0xFF, 9},
    {"TokenFirstPoll", Awaited::Token, 0, false, 0xFE, 1},
    {"TokenOnTheLastPoll", Awaited::Token, SDCard_TOKEN_POLLS - 1, false, 0xFE, SDCard_TOKEN_POLLS},
    {"TokenAfterTheLastPoll", Awaited::Token, SDCard_TOKEN_POLLS, false, 0xFF, SDCard_TOKEN_POLLS},
    {"TokenNever", Awaited::Token, 1, true, 0xFF, SDCard_TOKEN_POLLS},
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
    }  // an R1 delay is set once the card is out of idle (below)
}

class ReplyWait : public CardTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyWait, AcceptsTheAwaitedByteUpToTheLastPoll) {
    const ReplyCase& c = GetParam();
    place_awaited_byte(c, options_);
    fresh([&c](Session& s) {
        (void)bring_up(s);
        ASSERT_FALSE(s.card().idle());
        if (!c.never && c.awaited == Awaited::R1) s.card().set_ncr(sim::Latency::fixed(c.delay));
        std::uint8_t r1 = 0x5A;
        std::uint8_t result = 0x5A;
        std::uint64_t polls = 0;
        run_driver(s, [&] {
            // A read of the first sector: CMD16 512, CMD17 0, card left selected.
            (void)SDCard_SetSize(512u);
            SDCard_Cmd(0x51u, 0u);
            if (c.awaited == Awaited::Token) r1 = SDCard_AwaitR1();
            const std::uint64_t before = s.bus().bytes();
            result = c.awaited == Awaited::Token ? SDCard_AwaitByte(0xFFu, 0xFFu, SDCard_TOKEN_POLLS)
                                                 : SDCard_AwaitR1();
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

}  // namespace
}  // namespace cardlog::test
