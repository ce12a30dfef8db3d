// The SPI block model on its own: FIFO timing, what its registers make of
// a byte on the wire, and the misuse it flags.
#include <gtest/gtest.h>

#include <algorithm>

#include <map>

#include "images/temp_dir.h"
#include "sim/image_file.h"
#include "sim/sd_card.h"
#include "tests/support/card_images.h"
#include "tools/emu/board_setup.h"
#include "tools/emu/part_map.h"
#include "tools/emu/spi_block.h"

namespace cardlog {
namespace {

class SpiBlockModel : public ::testing::Test {
protected:
    SpiBlockModel()
        : image_(make_image()), card_(sim::CardConfig{}, image_), bus_(clock_, card_, emu::board::kStartUpClock) {
        bus_.set_keep_log(true);
        write("SCB1_CTRL", emu::kSpimCtrl);
        write("SCB1_SPI_CTRL", emu::kSpimSpiCtrl);
        write("SCB1_RX_CTRL", emu::kSpimRxTxCtrl);
        write("SCB1_TX_CTRL", emu::kSpimRxTxCtrl);
        write("SCB1_RX_FIFO_CTRL", emu::kSpimRxFifoCtrl);
        write("SCB1_TX_FIFO_CTRL", emu::kSpimTxFifoCtrl);
        write("SCB1_CTRL", emu::kSpimCtrl | kEnabled);
    }

    // The card is never selected here: a blank one will do.
    std::string make_image() {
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
    bool flagged(const std::string& text) const {
        const auto& v = log_.entries();
        return std::any_of(v.begin(), v.end(), [&](const std::string& e) { return e.find(text) != std::string::npos; });
    }

    test::TempDir dir_;
    sim::SimClock clock_;
    sim::ImageFile image_;
    sim::SdCard card_;
    sim::Bus bus_;
    emu::ViolationLog log_{clock_};
    std::string clock_problem_;  // none: the block's clock runs, 24 MHz undivided (2 us per byte)
    std::map<emu::part::Signal, std::string> unrouted_;  // why a signal is on no pin; none: all routed
    std::string hang_;
    emu::SpiBlock spi_{log_,
                       bus_,
                       clock_,
                       [this](std::uint32_t oversampling) -> emu::BlockClock {
                           if (!clock_problem_.empty()) return {std::nullopt, clock_problem_};
                           return {emu::board::spi_clock(emu::board::kHfclkHz, 0, 0, oversampling), {}};
                       },
                       [this](emu::part::Signal signal) { return unrouted_[signal]; },
                       [this](const std::string& reason) { hang_ = reason; },
                       [](std::uint64_t) {}};
};

TEST_F(SpiBlockModel, ByteArrivesAfterItsTimeOnTheWire) {
    write("SCB1_TX_FIFO_WR", 0xFF);
    EXPECT_EQ(rx_used(), 0u);
    clock_.advance_ns(bus_.byte_time_ns() - 1);
    EXPECT_EQ(rx_used(), 0u);
    clock_.advance_ns(1);
    EXPECT_EQ(rx_used(), 1u);
    EXPECT_EQ(read("SCB1_RX_FIFO_RD"), 0xFFu);  // no card selected: MISO high
    EXPECT_EQ(bus_.bytes(), 1u);
    EXPECT_EQ(bus_.byte_time_ns(), 2000u);  // 8 bits of 6 block clocks at 24 MHz (OVS 5)
    EXPECT_TRUE(log_.entries().empty()) << log_.entries().front();
}

// What the card receives of two bytes (0x40 then 0x95, a command's first
// and last) under each setting, and the message that names it.
struct FrameCase {
    const char* name;
    const char* reg;
    std::uint32_t value;
    std::uint8_t first, second;  // on MOSI
    const char* flagged;         // "" = nothing
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

const FrameCase kFrames[] = {
    {"Mode0MsbFirst", "SCB1_SPI_CTRL", emu::kSpimSpiCtrl, 0x40, 0x95, ""},
    {"LsbFirst", "SCB1_TX_CTRL", emu::kSpimRxTxCtrl & ~(1u << 8), 0x02, 0xA9, "SCB1_TX_CTRL MSB_FIRST = 0"},
    // The card captures each bit on the edge it changes on: it gets the bit before.
    {"Mode1", "SCB1_SPI_CTRL", emu::kSpimSpiCtrl | 1u << 2, 0xA0, 0x4A,
     "SCB1_SPI_CTRL CPOL = 0, CPHA = 1 (SPI mode 1)"},
    {"Mode3", "SCB1_SPI_CTRL", emu::kSpimSpiCtrl | 3u << 2, 0x40, 0x95,
     "SCB1_SPI_CTRL CPOL = 1, CPHA = 1 (SPI mode 3)"},
    {"SevenBitFrames", "SCB1_TX_CTRL", emu::kSpimRxTxCtrl - 1, 0x40, 0x95, "SCB1_TX_CTRL DATA_WIDTH = 6"},
    {"UartMode", "SCB1_CTRL", emu::kSpimCtrl + (1u << 24), 0x40, 0x95, "SCB1_CTRL MODE = 2"},
};

class SpiFrames : public SpiBlockModel, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(SpiFrames, RegistersShapeWhatTheCardReceives) {
    const FrameCase& c = GetParam();
    write("SCB1_CTRL", emu::kSpimCtrl);  // configured while stopped
    write(c.reg, c.value);
    write("SCB1_CTRL", (std::string{c.reg} == "SCB1_CTRL" ? c.value : emu::kSpimCtrl) | kEnabled);
    write("SCB1_TX_FIFO_WR", 0x40);
    write("SCB1_TX_FIFO_WR", 0x95);
    clock_.advance_ns(2 * bus_.byte_time_ns());
    read("SCB1_RX_FIFO_STATUS");
    ASSERT_EQ(bus_.log().size(), 2u);
    EXPECT_EQ(bus_.log()[0].mosi, c.first);
    EXPECT_EQ(bus_.log()[1].mosi, c.second);
    if (*c.flagged != '\0') {
        EXPECT_TRUE(flagged(c.flagged)) << ::testing::PrintToString(log_.entries());
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, SpiFrames, ::testing::ValuesIn(kFrames),
                         [](const auto& info) { return std::string{info.param.name}; });

// A signal on no pin carries nothing: without MOSI the card sees an idle
// line, without MISO the block reads one, without SCLK nothing is clocked.
TEST_F(SpiBlockModel, SignalOnNoPinCarriesNothing) {
    unrouted_[emu::part::Signal::SpiMosi] = "no pin carries SCB1 SPI MOSI: HSIOM_PORT_SEL3 IO0_SEL = 9";
    write("SCB1_TX_FIFO_WR", 0x40);
    clock_.advance_ns(bus_.byte_time_ns());
    read("SCB1_RX_FIFO_STATUS");
    ASSERT_EQ(bus_.log().size(), 1u);
    EXPECT_EQ(bus_.log()[0].mosi, 0xFFu);
    EXPECT_TRUE(flagged("HSIOM_PORT_SEL3 IO0_SEL = 9"));

    unrouted_[emu::part::Signal::SpiClock] = "no pin carries SCB1 SPI clock";
    write("SCB1_TX_FIFO_WR", 0x40);
    clock_.advance_ns(bus_.byte_time_ns());
    EXPECT_EQ(read("SCB1_RX_FIFO_STATUS") & 0xFu, 2u);  // the block shifted both
    EXPECT_EQ(bus_.log().size(), 1u);                   // the card saw one
}

TEST_F(SpiBlockModel, NinthQueuedByteIsFlaggedAndDropped) {
    for (int i = 0; i < 9; ++i) write("SCB1_TX_FIFO_WR", 0xFF);  // one goes to the shifter at once
    EXPECT_FALSE(flagged("transmit FIFO while it is full"));
    write("SCB1_TX_FIFO_WR", 0xFF);
    EXPECT_TRUE(flagged("byte written to the transmit FIFO while it is full"));
    clock_.advance_ns(20 * bus_.byte_time_ns());
    EXPECT_EQ(rx_used(), 8u);
    EXPECT_TRUE(flagged("receive FIFO overflow"));  // the ninth received byte had no room
}

TEST_F(SpiBlockModel, MisuseIsFlagged) {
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
TEST_F(SpiBlockModel, ByteSentWithoutAClockStopsTheRun) {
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
