// Power-up, CMD0 and the identification polls of the simulated card.
#include <gtest/gtest.h>

#include "spi_host.h"
#include "board_spi_clock.h"

namespace cardlog::sim {
namespace {

using test::first_r1;
using test::SpiHost;

bool has_text(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines) {
        if (test::count_of(line, part) > 0) return true;
    }
    return false;
}

TEST(CardWakeUp, Cmd0NeedsSeventyFourClocksWithChipSelectHigh) {
    struct Case {
        std::size_t idle_bytes;
        bool answered;
    };
    for (const Case c : {Case{2, false}, Case{9, false}, Case{10, true}, Case{20, true}}) {
        SpiHost host;
        host.idle(c.idle_bytes - 2);  // simple() adds two idle bytes
        const std::uint8_t r1 = host.simple(0, 0);
        EXPECT_EQ(r1, c.answered ? 0x01 : 0xFF) << c.idle_bytes;
        EXPECT_EQ(host.card().spi_mode(), c.answered);
        EXPECT_EQ(host.bus().violations().empty(), c.answered) << c.idle_bytes;
    }
}

TEST(CardWakeUp, ClocksWithChipSelectLowDoNotCount) {
    SpiHost host;
    host.select(true);
    host.xfer_n(20);
    host.idle(7);  // 56 + the 16 of simple() = 72 clocks high
    EXPECT_EQ(host.simple(0, 0), 0xFF);
    EXPECT_EQ(host.card().wakeup_clocks(), 72u);
    ASSERT_EQ(host.bus().violations().size(), 1u);
    EXPECT_NE(host.bus().violations()[0].find("CMD0 after 72 of 74 wake-up clocks"), std::string::npos);
    // The clocks add up: the next CMD0 is answered.
    EXPECT_EQ(host.simple(0, 0), 0x01);
}

TEST(CardCmd0, CrcDecidesWhetherTheCardEntersSpiMode) {
    SpiHost host;
    host.idle(10);
    EXPECT_EQ(host.simple(0, 0, 0x94), 0x09);  // CRC error + idle, no effect
    EXPECT_FALSE(host.card().spi_mode());
    EXPECT_EQ(host.simple(0, 0, 0xFF), 0x09);
    EXPECT_EQ(host.simple(0, 0, 0x95), 0x01);
    EXPECT_TRUE(host.card().spi_mode());
    EXPECT_TRUE(host.card().idle());
}

TEST(CardCmd0, OtherCommandsBeforeCmd0AreNotAnswered) {
    SpiHost host;
    host.idle(10);
    EXPECT_EQ(host.simple(55, 0), 0xFF);
    EXPECT_EQ(host.simple(1, 0), 0xFF);
    EXPECT_TRUE(has_text(host.bus().violations(), "CMD55 before CMD0"));
    EXPECT_TRUE(has_text(host.bus().violations(), "CMD1 before CMD0"));
}

TEST(CardCmd0, ResetsAReadyCardToIdle) {
    SpiHost host;
    host.init_sd();
    EXPECT_EQ(host.simple(16, 64), 0x00);
    EXPECT_EQ(host.card().block_length(), 64u);
    host.bus().set_clock(host::spi_clock(test::kSlowDivider));
    EXPECT_EQ(host.simple(0, 0), 0x01);
    EXPECT_TRUE(host.card().idle());
    EXPECT_EQ(host.card().block_length(), 512u);
    EXPECT_EQ(host.card().init_polls(), 0u);
    EXPECT_TRUE(host.bus().violations().empty());
}

// Which poll first answers ready, for each kind of poll and card.
struct PollCase {
    const char* label;
    CardKind kind;
    bool acmd41;  // CMD55 + ACMD41, else CMD1
    unsigned ready_after_polls;
    unsigned ready_at;  // 0 = never within 300 polls
};

class CardPolls : public ::testing::TestWithParam<PollCase> {};

TEST_P(CardPolls, AnswerIdleUntilTheConfiguredPoll) {
    const PollCase& c = GetParam();
    SpiHost host(test::config_for(c.kind, c.ready_after_polls));
    ASSERT_EQ(host.reset(), 0x01);
    unsigned ready_at = 0;
    for (unsigned poll = 1; poll <= 300 && ready_at == 0; ++poll) {
        const std::uint8_t r1 = c.acmd41 ? host.app(41, 0) : host.simple(1, 0);
        ASSERT_TRUE(r1 == 0x01 || r1 == 0x00) << "poll " << poll << " r1 " << int(r1);
        if (r1 == 0x00) ready_at = poll;
    }
    EXPECT_EQ(ready_at, c.ready_at);
    EXPECT_EQ(host.card().in_identification(), c.ready_at == 0);
    EXPECT_TRUE(host.bus().violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CardPolls,
    ::testing::Values(PollCase{"SdAcmd41First", CardKind::Sd, true, 0, 1},
                      PollCase{"SdAcmd41Third", CardKind::Sd, true, 2, 3},
                      PollCase{"SdAcmd41At253", CardKind::Sd, true, 252, 253},
                      PollCase{"SdAcmd41At254", CardKind::Sd, true, 253, 254},
                      PollCase{"SdAcmd41At255", CardKind::Sd, true, 254, 255},
                      PollCase{"SdAcmd41Never", CardKind::Sd, true, 1000, 0},
                      PollCase{"SdCmd1", CardKind::Sd, false, 4, 5},
                      PollCase{"MmcCmd1First", CardKind::Mmc, false, 0, 1},
                      PollCase{"MmcCmd1Tenth", CardKind::Mmc, false, 9, 10},
                      PollCase{"SdhcAcmd41WithoutHcs", CardKind::Sdhc, true, 0, 0},
                      PollCase{"SdhcCmd1WithoutHcs", CardKind::Sdhc, false, 0, 0}),
    [](const ::testing::TestParamInfo<PollCase>& info) { return std::string(info.param.label); });

// The ready time runs on the card's clock: the wire time of the bytes it is
// clocked with (3 ms a byte at the identification rate), not time between
// bytes.
TEST(CardPollsByTime, ReadyOnceTheWireTimeHasPassedSinceTheFirstPoll) {
    struct Case {
        std::size_t idle_bytes;
        std::uint8_t second_poll;
    };
    // From the start of the first poll's last frame byte to that of the
    // second: its last byte, 3 reply bytes, 1 trailing, 12 bytes of CMD55,
    // 2 idle and 5 frame bytes of ACMD41 = 24 bytes, 72 ms, plus the idle
    // bytes: 309 make 999 ms, 310 make 1002 ms.
    for (const Case c : {Case{309, 0x01}, Case{310, 0x00}}) {
        CardConfig config;
        config.ready_after_polls = 0;
        config.timing.ready_after_ns = Latency::fixed(1000 * kMs);
        SpiHost host(config);
        host.reset();
        EXPECT_EQ(host.app(41, 0), 0x01);
        host.clock().advance_ns(5'000'000'000);  // no clock edges: no time for the card
        host.idle(c.idle_bytes);
        EXPECT_EQ(host.app(41, 0), c.second_poll) << c.idle_bytes;
    }
}

TEST(CardMmc, RejectsAppCommandsAndTakesCmd1) {
    SpiHost host(test::config_for(CardKind::Mmc, 1));
    host.reset();
    EXPECT_EQ(host.simple(55, 0), 0x05);
    EXPECT_EQ(host.simple(41, 0), 0x05);  // not an app command after the rejected CMD55
    EXPECT_EQ(host.simple(8, 0x1AA), 0x05);
    EXPECT_EQ(host.simple(1, 0), 0x01);
    EXPECT_EQ(host.simple(1, 0), 0x00);
    EXPECT_EQ(host.simple(55, 0), 0x04);  // still illegal, now without the idle bit
    EXPECT_EQ(host.card().init_polls(), 2u);
}

TEST(CardSdhc, BecomesReadyWithIfCondAndHcsAndThenAddressesBlocks) {
    SpiHost host(test::config_for(CardKind::Sdhc, 0));
    host.reset();
    EXPECT_EQ(host.app(41, 1u << 30), 0x01);  // HCS without CMD8 first: stays idle
    const std::vector<std::uint8_t> r7 = host.command(8, 0x1AA, 7);
    host.end();
    EXPECT_EQ(std::vector<std::uint8_t>(r7.begin() + 1, r7.begin() + 6),
              (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x01, 0xAA}));
    EXPECT_EQ(host.app(41, 0), 0x01);
    EXPECT_EQ(host.app(41, 1u << 30), 0x00);
    const std::vector<std::uint8_t> r3 = host.command(58, 0, 7);
    host.end();
    EXPECT_EQ(std::vector<std::uint8_t>(r3.begin() + 1, r3.begin() + 6),
              (std::vector<std::uint8_t>{0x00, 0xC0, 0xFF, 0x80, 0x00}));
    host.bus().set_clock(host::spi_clock(test::kFastDivider));
    std::vector<std::uint8_t> read = host.command(17, 3, 520);  // block 3
    host.end();
    const int token = test::find_byte(read, 0xFE, 2);
    ASSERT_GT(token, 0);
    EXPECT_EQ(read[token + 1], test::pattern_byte(3 * 512));
    EXPECT_EQ(read[token + 512], test::pattern_byte(3 * 512 + 511));
}

// CMD8 and CMD58 by card kind: which kinds echo the interface condition and
// which address blocks once ready for an ACMD41 with HCS.
TEST(CardIfCond, VersionTwoCardsEchoCmd8AndOnlySdhcReportsCcs) {
    struct Case {
        CardKind kind;
        std::uint8_t echo_flip;
        std::uint8_t cmd8_r1;
        std::uint8_t pattern;  // echoed check pattern (when answered)
        std::uint8_t ocr_top;  // OCR bits 31..24 after ACMD41 with HCS
    };
    const Case cases[] = {
        {CardKind::Sd, 0, 0x05, 0, 0x80},
        {CardKind::Sd2, 0, 0x01, 0xAA, 0x80},
        {CardKind::Sdhc, 0, 0x01, 0xAA, 0xC0},
        {CardKind::Sd2, 0x0F, 0x01, 0xA5, 0x80},  // a card whose echo is wrong
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(card_kind_name(c.kind));
        CardConfig config = test::config_for(c.kind, 0);
        config.if_cond_echo_flip = c.echo_flip;
        SpiHost host(config);
        host.reset();
        const std::vector<std::uint8_t> r7 = host.command(8, 0x1AA, 7);
        host.end();
        EXPECT_EQ(r7[1], c.cmd8_r1);
        if (c.cmd8_r1 == 0x01) {
            EXPECT_EQ(r7[5], c.pattern);
        }
        EXPECT_EQ(host.app(41, 1u << 30), 0x00);
        const std::vector<std::uint8_t> r3 = host.command(58, 0, 7);
        host.end();
        EXPECT_EQ(r3[2], c.ocr_top);
        EXPECT_EQ(host.card().high_capacity_addressing(), c.ocr_top == 0xC0);
        EXPECT_TRUE(host.bus().violations().empty());
    }
}

TEST(CardIdleState, RejectsDataCommandsUntilReady) {
    SpiHost host;
    host.reset();
    for (int index : {9, 13, 16, 17, 24}) EXPECT_EQ(host.simple(index, 0), 0x05) << "CMD" << index;
    const std::vector<std::uint8_t> r3 = host.command(58, 0, 7);
    host.end();
    EXPECT_EQ(r3[1], 0x01);
    EXPECT_EQ(r3[2], 0x00);  // power-up status bit clear while idle
    EXPECT_EQ(host.simple(8, 0x1AA), 0x05);  // standard-capacity card: no CMD8
}

TEST(CardIdleState, UnsupportedCommandsAreIllegalWhenReady) {
    SpiHost host;
    host.init_sd();
    EXPECT_EQ(host.simple(18, 0), 0x04);
    EXPECT_EQ(host.simple(63, 0), 0x04);
    EXPECT_EQ(host.app(13, 0), 0x04);
    EXPECT_EQ(host.simple(13, 0), 0x00);
}

}  // namespace
}  // namespace cardlog::sim
