// The host stand-in of the board, driven through the platform operations
// exactly as the firmware calls them. Each test runs in a fresh process.
#include <gtest/gtest.h>

#include "images/temp_dir.h"
#include "platform/cardlog_platform.h"
#include "platform/host/host_platform.h"
#include "tests/support/card_images.h"
#include "tests/support/fresh_run.h"

namespace cardlog {
namespace {

using harness::Session;
using sim::Line;

// Calls the platform operations for the SPI block, clock divider, pins, delays and idle loop, and
// compares their effects with what the session records. Each test hands a body to run(), which
// passes it on with the fixture's options, so an option has to be set before that call. Inside a
// body, the session gives access to the bus, the virtual clock and the platform's flags, counters
// and violations. With no card configured, a byte exchanged on the bus reads back as 0xFF. Calls
// expected to end a run go through s.call, which yields a stop with its kind and reason, or no
// value when the call simply returns.
class HostPlatform : public ::testing::Test {
protected:
    HostPlatform() {
        test::make_blank_card(options_.image_path = dir_.file("blank.img"), 1 << 20);
        options_.card.kind = sim::CardKind::None;  // MISO reads 0xFF
    }
    // May be called several times in one test: each body gets a new session, with clock and bus
    // back at zero, built from options_ as it stands at that moment.
    void run(const std::function<void(Session&)>& body) { test::run_fresh(options_, body); }

    test::TempDir dir_;
    harness::RunOptions options_;
};

TEST_F(HostPlatform, StartsInTheBoardsStartUpState) {
    run([](Session& s) {
        EXPECT_EQ(SDCard_SD_Clock_GetDividerRegister(), 749);
        EXPECT_TRUE(s.bus().line(Line::CardCs));
        EXPECT_TRUE(s.bus().line(Line::CardPwr));
        EXPECT_FALSE(s.bus().line(Line::EthCs));
        EXPECT_FALSE(s.platform().spi_configured);
        EXPECT_FALSE(s.platform().spi_enabled);
        EXPECT_FALSE(s.platform().interrupts_enabled);
        EXPECT_EQ(SDCard_SPIM_SpiUartGetRxBufferSize(), 0u);
        EXPECT_EQ(s.clock().now_ns(), 0u);
    });
}

TEST_F(HostPlatform, StartConfiguresOnceAndEnablesEveryTime) {
    run([](Session& s) {
        SDCard_SPIM_Start();
        EXPECT_TRUE(s.platform().spi_configured);
        EXPECT_TRUE(s.platform().spi_enabled);
        EXPECT_TRUE(s.platform().spi_irq_enabled);
        SDCard_SPIM_Stop();
        EXPECT_FALSE(s.platform().spi_enabled);
        EXPECT_FALSE(s.platform().spi_irq_enabled);
        EXPECT_TRUE(s.platform().spi_configured) << "the configuration is kept across a stop";
        SDCard_SPIM_Start();
        SDCard_SPIM_Start();
        EXPECT_TRUE(s.platform().spi_enabled);
        // Three starts around one stop still count one configuration, because a stop leaves the
        // block configured and later starts only enable it.
        EXPECT_EQ(s.platform().spi_configurations, 1u);
        EXPECT_EQ(s.platform().spi_starts, 3u);
    });
}

TEST_F(HostPlatform, EachWrittenByteIsExchangedAtTheDividersRate) {
    run([](Session& s) {
        s.bus().set_keep_log(true);
        // This line is low at start-up, so it is raised before the first byte goes out.
        ETH_CS_Write(1);
        SDCard_SPIM_Start();
        SDCard_SPIM_SpiUartWriteTxData(0x1A5);  // only bits 7..0 go out
        EXPECT_EQ(s.bus().bytes(), 1u);
        ASSERT_EQ(s.bus().log().size(), 1u);
        EXPECT_EQ(s.bus().log().back().mosi, 0xA5);
        // The time per byte is (divider + 1) * 2 us, here 750 * 2 us = 1,500 us.
        EXPECT_EQ(s.clock().now_ns(), 1'500'000u) << "one byte at divider 749 takes 1.5 ms";
        SDCard_SD_Clock_SetFractionalDividerRegister(0, 7);  // the fraction is ignored
        EXPECT_EQ(SDCard_SD_Clock_GetDividerRegister(), 0);
        SDCard_SPIM_SpiUartWriteTxData(0x40);
        // The clock accumulates: 1,500,000 ns from the first byte plus 2,000 ns for this one.
        EXPECT_EQ(s.clock().now_ns(), 1'502'000u) << "one byte at divider 0 takes 2 us";
        EXPECT_EQ(SDCard_SPIM_SpiUartGetRxBufferSize(), 2u);
        EXPECT_EQ(SDCard_SPIM_SpiUartGetRxBufferSize(), 2u) << "asking removes nothing";
        EXPECT_EQ(SDCard_SPIM_SpiUartReadRxData(), 0xFFu);
        EXPECT_EQ(SDCard_SPIM_SpiUartReadRxData(), 0xFFu);
        EXPECT_EQ(SDCard_SPIM_SpiUartGetRxBufferSize(), 0u);
        // The peak keeps the highest fill level reached, so it stays at 2 after both bytes have
        // been read.
        EXPECT_EQ(s.platform().rx_fifo_peak, 2u);
        EXPECT_TRUE(s.platform().violations.empty());
    });
}

TEST_F(HostPlatform, ClearingTheReceiveFifoDropsWaitingBytes) {
    run([](Session&) {
        SDCard_SPIM_Start();
        SDCard_SPIM_SpiUartWriteTxData(0xFF);
        SDCard_SPIM_SpiUartWriteTxData(0xFF);
        // Clearing the transmit side must leave the two received bytes in place; only the receive
        // clear below drops them.
        SDCard_SPIM_SpiUartClearTxBuffer();
        EXPECT_EQ(SDCard_SPIM_SpiUartGetRxBufferSize(), 2u);
        SDCard_SPIM_SpiUartClearRxBuffer();
        EXPECT_EQ(SDCard_SPIM_SpiUartGetRxBufferSize(), 0u);
    });
}

TEST_F(HostPlatform, PinsTakeBitZeroOfTheValue) {
    run([](Session& s) {
        struct Case {
            void (*write)(uint8);
            Line line;
        };
        for (const Case c : {Case{SDCard_SD_CS_Write, Line::CardCs}, Case{SDCard_SD_PWR_Write, Line::CardPwr},
                             Case{ETH_CS_Write, Line::EthCs}}) {
            // 0xFE has every bit set but bit 0, and 0x02 below is non-zero with bit 0 clear, so a
            // write that took any non-zero value as high would fail here.
            c.write(0xFE);
            EXPECT_FALSE(s.bus().line(c.line));
            c.write(0x01);
            EXPECT_TRUE(s.bus().line(c.line));
            c.write(0x02);
            EXPECT_FALSE(s.bus().line(c.line));
        }
    });
}

TEST_F(HostPlatform, DelaysAdvanceTheVirtualClockOnly) {
    run([](Session& s) {
        CyDelay(200);
        CyDelay(100);
        EXPECT_EQ(s.clock().now_ns(), 300'000'000u);
        EXPECT_EQ(s.platform().delay_ms_total, 300u);
        EXPECT_EQ(s.bus().bytes(), 0u);
        CyEnableInterrupts();
        EXPECT_TRUE(s.platform().interrupts_enabled);
    });
}

// Firmware faults the board would not survive are reported, not hidden.
TEST_F(HostPlatform, MisuseOfTheFifosIsAViolation) {
    run([](Session& s) {
        // Reading an empty FIFO returns 0 and lets the run go on; the misuse shows only in the
        // violations, which are checked below in the order they were caused.
        EXPECT_EQ(SDCard_SPIM_SpiUartReadRxData(), 0u);
        SDCard_SPIM_SpiUartWriteTxData(0xFF);  // block still stopped
        EXPECT_EQ(s.bus().bytes(), 0u) << "a stopped block shifts nothing";
        SDCard_SPIM_Start();
        // Nine bytes go out with none read: eight fill the FIFO and the ninth overflows it, adding
        // a single violation. The write to the stopped block left nothing behind, or the eighth
        // byte would have overflowed too.
        for (int i = 0; i < 9; ++i) SDCard_SPIM_SpiUartWriteTxData(0xFF);
        EXPECT_EQ(SDCard_SPIM_SpiUartGetRxBufferSize(), 8u);
        const auto& v = s.platform().violations.texts();
        ASSERT_EQ(v.size(), 3u);
        EXPECT_NE(v[0].find("read while empty"), std::string::npos) << v[0];
        EXPECT_NE(v[1].find("while it is stopped"), std::string::npos) << v[1];
        EXPECT_NE(v[2].find("overflow"), std::string::npos) << v[2];
    });
}

TEST_F(HostPlatform, AWaitForAByteThatCanNeverArriveStopsTheRun) {
    struct Case {
        const char* name;
        bool start_block;
        const char* reason;
    };
    for (const Case c :
         {Case{"stopped block", false, "SPI block is stopped"}, Case{"nothing in flight", true, "none is in flight"}}) {
        SCOPED_TRACE(c.name);
        run([&c](Session& s) {
            // Both cases reach the wait with an empty FIFO: either the write to the stopped block
            // shifted nothing, or the byte arrived at once and was read, leaving no other on its
            // way.
            if (c.start_block) SDCard_SPIM_Start();
            SDCard_SPIM_SpiUartWriteTxData(0xFF);
            if (c.start_block) (void)SDCard_SPIM_SpiUartReadRxData();
            const auto stop = s.call([] {
                // The loop has no exit of its own, so it ends only because the size query itself
                // stops the run.
                while (SDCard_SPIM_SpiUartGetRxBufferSize() == 0) {}
            });
            ASSERT_TRUE(stop.has_value());
            EXPECT_EQ(stop->kind, host::StopKind::Hang);
            EXPECT_NE(stop->reason.find(c.reason), std::string::npos) << stop->reason;
        });
    }
}

TEST_F(HostPlatform, TimeLimitStopsAfterTheDelayOrByteThatPassesIt) {
    options_.time_limit_s = 1.0;
    run([](Session& s) {
        EXPECT_FALSE(s.call([] { CyDelay(1000); }).has_value()) << "reaching the limit is not passing it";
        // The delay is added to the clock before the limit is checked, so the stop finds it at
        // 1,001 ms and not at the limit.
        const auto by_delay = s.call([] { CyDelay(1); });
        ASSERT_TRUE(by_delay.has_value());
        EXPECT_EQ(by_delay->kind, host::StopKind::TimeLimit);
        EXPECT_EQ(s.clock().now_ns(), 1'001'000'000u);
    });
    run([](Session& s) {
        // 999 ms leaves 1 ms to the limit, less than the 1.5 ms a byte takes at the start-up
        // divider, so the first byte ends at 1,000.5 ms.
        CyDelay(999);
        SDCard_SPIM_Start();
        int sent = 0;
        const auto by_byte = s.call([&sent] {
            for (;;) {
                SDCard_SPIM_SpiUartWriteTxData(0xFF);
                ++sent;
                (void)SDCard_SPIM_SpiUartReadRxData();
            }
        });
        ASSERT_TRUE(by_byte.has_value());
        EXPECT_EQ(by_byte->kind, host::StopKind::TimeLimit);
        EXPECT_EQ(sent, 0) << "the byte that passes the limit stops the run before the write returns";
        EXPECT_EQ(s.bus().bytes(), 1u) << "1.5 ms per byte: the first byte passes 1 s";
    });
}

TEST_F(HostPlatform, IdleLoopHandsControlBack) {
    run([](Session& s) {
        bool after_idle = false;
        const auto stop = s.call([&after_idle] {
            // Control leaves from inside this call to s.call, so the assignment after it is not
            // reached and the flag stays false.
            CyIdleForever();
            after_idle = true;
        });
        ASSERT_TRUE(stop.has_value());
        EXPECT_EQ(stop->kind, host::StopKind::Idle);
        EXPECT_FALSE(after_idle);
    });
}

}  // namespace
}  // namespace cardlog
