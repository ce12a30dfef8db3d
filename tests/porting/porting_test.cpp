// The driver ported to a second platform: linked against the minimal
// stand-in (only the calls docs/porting.md lists; a call it needed beside
// them would fail this program's link), it runs a bring-up into an empty
// slot by those calls' contracts: every byte sent is read back, never
// read before it arrives, commands go out with the card selected at the
// slow identification clock, and the bring-up gives up after its CMD0s.
#include <gtest/gtest.h>

#include <algorithm>

#include "SDCard_FS.h"
#include "minimal_platform.h"

namespace cardlog::porting {
namespace {

TEST(Porting, DriverRunsABringUpOnTheListedCallsAlone) {
    SDCard_Start();
    SDCard_Select(0u);
    const std::uint8_t type = SDCard_InitCard();
    const MinimalPlatform& p = platform();
    EXPECT_EQ(type, 0u) << "no card answered, yet the bring-up reports one";
    EXPECT_EQ(p.broken_rules, 0u) << "a byte queued with the block off, a receive FIFO overrun, or a read of an empty FIFO";
    EXPECT_EQ(p.rx, 0u) << "bytes left unread";
    EXPECT_GT(p.delayed_ms, 0u) << "no power-up wait through CyDelay";
    const std::vector<std::uint8_t> cmd0{0x40, 0x00, 0x00, 0x00, 0x00, 0x95};
    unsigned frames = 0;
    for (std::size_t i = 0; i + cmd0.size() <= p.sent.size(); ++i) {
        if (!std::equal(cmd0.begin(), cmd0.end(), p.sent.begin() + static_cast<std::ptrdiff_t>(i),
                        [](std::uint8_t want, const SentByte& got) { return want == got.value; }))
            continue;
        ++frames;
        EXPECT_TRUE(p.sent[i].cs_low) << "CMD0 sent with the card deselected";
        EXPECT_GT(p.sent[i].divider, 0u) << "CMD0 sent at the working clock, not the slow identification clock";
    }
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, 8u) << "the bring-up must give up after at most 8 CMD0";
    EXPECT_EQ(p.divider, 0u) << "the working clock is not restored after the bring-up";
    SDCard_Stop();
    EXPECT_FALSE(platform().spi_on);
    EXPECT_FALSE(platform().cs_low) << "the card stays selected after SDCard_Stop";
}

}  // namespace
}  // namespace cardlog::porting
