// The SPI block model on its own: FIFO timing and the misuse it flags.
#include <gtest/gtest.h>

#include <algorithm>

#include "image_file.h"
#include "board_spi_clock.h"
#include "psoc4_regs.h"
#include "card_images.h"
#include "sd_card.h"
#include "spi_block.h"
#include "temp_dir.h"

namespace cardlog {
namespace {

using namespace psoc4;

class SpiBlockModel : public ::testing::Test {
protected:
    SpiBlockModel() : image_(make_image()), card_(sim::CardConfig{}, image_), bus_(clock_, card_, board_facts::spi_clock_at_start_up())
    {
        bus_.set_clock(board_facts::spi_clock(0));  // 2 us per byte
        write(SCB_CTRL, SPIM_CTRL_CONFIG);
        write(SCB_SPI_CTRL, SPIM_SPI_CTRL_CONFIG);
        write(SCB_RX_CTRL, SPIM_RX_CTRL_CONFIG);
        write(SCB_TX_CTRL, SPIM_TX_CTRL_CONFIG);
        write(SCB_RX_FIFO_CTRL, SPIM_RX_FIFO_CTRL_CONFIG);
        write(SCB_TX_FIFO_CTRL, SPIM_TX_FIFO_CTRL_CONFIG);
        write(SCB_CTRL, SPIM_CTRL_CONFIG | SCB_CTRL_ENABLED);
    }

    // The card is never selected here: a blank one will do.
    std::string make_image()
    {
        const std::string path = dir_.file("card.img");
        test::make_blank_card(path, 1 << 20);
        return path;
    }
    void write(std::uint32_t offset, std::uint32_t value) { spi_.mmio_write(offset, 4, value); }
    std::uint32_t read(std::uint32_t offset) { return static_cast<std::uint32_t>(spi_.mmio_read(offset, 4)); }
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
    emu::SpiBlock spi_{log_, bus_, clock_, [] { return true; }, [](const std::string&) {}, [](std::uint64_t) {}};
};

TEST_F(SpiBlockModel, ByteArrivesAfterItsTimeOnTheWire)
{
    write(SCB_TX_FIFO_WR, 0xFF);
    EXPECT_EQ(read(SCB_RX_FIFO_STATUS) & SCB_FIFO_STATUS_USED, 0u);
    clock_.advance_ns(bus_.byte_time_ns() - 1);
    EXPECT_EQ(read(SCB_RX_FIFO_STATUS) & SCB_FIFO_STATUS_USED, 0u);
    clock_.advance_ns(1);
    EXPECT_EQ(read(SCB_RX_FIFO_STATUS) & SCB_FIFO_STATUS_USED, 1u);
    EXPECT_EQ(read(SCB_RX_FIFO_RD), 0xFFu);  // no card selected: MISO high
    EXPECT_EQ(bus_.bytes(), 1u);
    EXPECT_TRUE(log_.entries().empty()) << log_.entries().front();
}

TEST_F(SpiBlockModel, NinthQueuedByteIsFlaggedAndDropped)
{
    for (int i = 0; i < 9; ++i) write(SCB_TX_FIFO_WR, 0xFF);  // one goes to the shifter at once
    EXPECT_FALSE(flagged("transmit FIFO while it is full"));
    write(SCB_TX_FIFO_WR, 0xFF);
    EXPECT_TRUE(flagged("byte written to the transmit FIFO while it is full"));
    clock_.advance_ns(20 * bus_.byte_time_ns());
    EXPECT_EQ(read(SCB_RX_FIFO_STATUS) & SCB_FIFO_STATUS_USED, 8u);
    EXPECT_TRUE(flagged("receive FIFO overflow"));  // the ninth received byte had no room
}

TEST_F(SpiBlockModel, MisuseIsFlagged)
{
    read(SCB_RX_FIFO_RD);
    EXPECT_TRUE(flagged("receive FIFO read while empty"));
    write(SCB_SPI_CTRL, SPIM_SPI_CTRL_CONFIG);
    EXPECT_TRUE(flagged("SPI block configured while it is enabled"));
    write(SCB_CTRL, SPIM_CTRL_CONFIG);
    write(SCB_TX_FIFO_WR, 0xFF);
    EXPECT_TRUE(flagged("byte written to the SPI block while it is stopped"));
    spi_.mmio_read(0x100, 4);
    EXPECT_TRUE(flagged(emu::kNotARegister));
    spi_.mmio_read(SCB_RX_FIFO_RD, 1);
    EXPECT_TRUE(flagged("1-byte access to the 4-byte register SCB1_RX_FIFO_RD"));
    EXPECT_EQ(bus_.bytes(), 0u);
}

}  // namespace
}  // namespace cardlog
