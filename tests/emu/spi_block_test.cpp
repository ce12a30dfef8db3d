// The SPI block model on its own: FIFO timing and the misuse it flags.
#include <gtest/gtest.h>

#include <algorithm>

#include "image_file.h"
#include "board_spi_clock.h"
#include "part_map.h"
#include "card_images.h"
#include "sd_card.h"
#include "spi_block.h"
#include "temp_dir.h"

namespace cardlog {
namespace {

class SpiBlockModel : public ::testing::Test {
protected:
    SpiBlockModel() : image_(make_image()), card_(sim::CardConfig{}, image_), bus_(clock_, card_, board_facts::spi_clock_at_start_up())
    {
        bus_.set_clock(board_facts::spi_clock(0));  // 2 us per byte
        write("SCB1_CTRL", emu::kSpimCtrl);
        write("SCB1_SPI_CTRL", emu::kSpimSpiCtrl);
        write("SCB1_RX_CTRL", emu::kSpimRxTxCtrl);
        write("SCB1_TX_CTRL", emu::kSpimRxTxCtrl);
        write("SCB1_RX_FIFO_CTRL", emu::kSpimRxFifoCtrl);
        write("SCB1_TX_FIFO_CTRL", emu::kSpimTxFifoCtrl);
        write("SCB1_CTRL", emu::kSpimCtrl | kEnabled);
    }

    // The card is never selected here: a blank one will do.
    std::string make_image()
    {
        const std::string path = dir_.file("card.img");
        test::make_blank_card(path, 1 << 20);
        return path;
    }
    static constexpr std::uint32_t kEnabled = 1u << 31;
    static std::uint32_t offset(const char* name) { return emu::part::reg(name).address - spi_base(); }
    static std::uint32_t spi_base() { return emu::part::reg("SCB1_CTRL").address; }
    void write(const char* name, std::uint32_t value) { spi_.mmio_write(offset(name), 4, value); }
    std::uint32_t read(const char* name) { return static_cast<std::uint32_t>(spi_.mmio_read(offset(name), 4)); }
    std::uint32_t rx_used() { return read("SCB1_RX_FIFO_STATUS") & 0xFu; }
    bool flagged(const std::string& text) const
    {
        const auto& v = log_.entries();
        return std::any_of(v.begin(), v.end(), [&](const std::string& e) { return e.find(text) != std::string::npos; });
    }

    test::TempDir dir_;
    sim::SimClock clock_;
    sim::ImageFile image_;
    sim::SdCard card_;
    sim::Bus bus_;
    emu::ViolationLog log_{clock_};
    std::string clock_problem_;  // none: the block's clock runs
    std::string hang_;
    emu::SpiBlock spi_{log_, bus_, clock_, [this] { return clock_problem_; },
                       [this](const std::string& reason) { hang_ = reason; }, [](std::uint64_t) {}};
};

TEST_F(SpiBlockModel, ByteArrivesAfterItsTimeOnTheWire)
{
    write("SCB1_TX_FIFO_WR", 0xFF);
    EXPECT_EQ(rx_used(), 0u);
    clock_.advance_ns(bus_.byte_time_ns() - 1);
    EXPECT_EQ(rx_used(), 0u);
    clock_.advance_ns(1);
    EXPECT_EQ(rx_used(), 1u);
    EXPECT_EQ(read("SCB1_RX_FIFO_RD"), 0xFFu);  // no card selected: MISO high
    EXPECT_EQ(bus_.bytes(), 1u);
    EXPECT_TRUE(log_.entries().empty()) << log_.entries().front();
}

TEST_F(SpiBlockModel, NinthQueuedByteIsFlaggedAndDropped)
{
    for (int i = 0; i < 9; ++i) write("SCB1_TX_FIFO_WR", 0xFF);  // one goes to the shifter at once
    EXPECT_FALSE(flagged("transmit FIFO while it is full"));
    write("SCB1_TX_FIFO_WR", 0xFF);
    EXPECT_TRUE(flagged("byte written to the transmit FIFO while it is full"));
    clock_.advance_ns(20 * bus_.byte_time_ns());
    EXPECT_EQ(rx_used(), 8u);
    EXPECT_TRUE(flagged("receive FIFO overflow"));  // the ninth received byte had no room
}

TEST_F(SpiBlockModel, MisuseIsFlagged)
{
    read("SCB1_RX_FIFO_RD");
    EXPECT_TRUE(flagged("receive FIFO read while empty"));
    write("SCB1_SPI_CTRL", emu::kSpimSpiCtrl);
    EXPECT_TRUE(flagged("SPI block configured while it is enabled"));
    write("SCB1_TX_FIFO_STATUS", 0);
    EXPECT_TRUE(flagged("write to the read-only SCB1_TX_FIFO_STATUS"));
    write("SCB1_CTRL", emu::kSpimCtrl);
    write("SCB1_TX_FIFO_WR", 0xFF);
    EXPECT_TRUE(flagged("byte written to the SPI block while it is stopped"));
    spi_.mmio_read(0x100, 4);
    EXPECT_TRUE(flagged(emu::kNotARegister));
    spi_.mmio_read(offset("SCB1_RX_FIFO_RD"), 1);
    EXPECT_TRUE(flagged("1-byte access to the 4-byte register SCB1_RX_FIFO_RD"));
    EXPECT_EQ(bus_.bytes(), 0u);
}

// On the part a byte sent without a clock never leaves the shifter, and the
// firmware's wait for its answer never ends: the model reports why and
// stops the run instead of polling for ever.
TEST_F(SpiBlockModel, ByteSentWithoutAClockStopsTheRun)
{
    clock_problem_ = "CLK_SELECT03 (SCB1) = 0x0 selects no divider";
    write("SCB1_TX_FIFO_WR", 0xFF);
    EXPECT_TRUE(flagged(emu::kScb1Unclocked));
    EXPECT_NE(hang_.find("CLK_SELECT03"), std::string::npos) << hang_;
    clock_.advance_ns(2 * bus_.byte_time_ns());
    EXPECT_EQ(rx_used(), 0u);
    EXPECT_EQ(bus_.bytes(), 0u);
}

}  // namespace
}  // namespace cardlog
