// The VCD as a logic analyser would read it: each byte in SPI mode 0, most
// significant bit first, with the edges at the divider's rate, the gaps the
// recorded byte times leave, and the chip-selects where the platform set them.
#include "vcd_writer.h"
#include "board_spi_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "image_file.h"
#include "sd_card.h"
#include "temp_image.h"

namespace cardlog::sim {
namespace {

// Value changes read back from a VCD: signal name -> (time, level) in order.
using Changes = std::map<std::string, std::vector<std::pair<std::uint64_t, bool>>>;

Changes parse(const std::string& vcd) {
    std::map<char, std::string> names;
    Changes changes;
    std::istringstream in(vcd);
    std::uint64_t now = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "$var") {
            std::string type, width, id, name;
            words >> type >> width >> id >> name;
            names[id[0]] = name;
        } else if (first.size() > 1 && first[0] == '#') {
            now = std::stoull(first.substr(1));
        } else if (first.size() == 2 && (first[0] == '0' || first[0] == '1') && names.count(first[1])) {
            changes[names[first[1]]].emplace_back(now, first[0] == '1');
        }
    }
    return changes;
}

// The bits sampled on the rising SCLK edges, per line.
std::vector<std::pair<std::uint64_t, unsigned>> sampled(const Changes& c, const std::string& line) {
    std::vector<std::pair<std::uint64_t, unsigned>> bits;
    for (const auto& [time, high] : c.at("SCLK")) {
        if (!high) continue;
        bool level = true;
        for (const auto& [t, v] : c.count(line) ? c.at(line) : std::vector<std::pair<std::uint64_t, bool>>{}) {
            if (t > time) break;
            level = v;
        }
        bits.emplace_back(time, level ? 1u : 0u);
    }
    return bits;
}

class VcdOfTheBus : public ::testing::Test {
protected:
    // The header goes first, as the tools write it before the run.
    void SetUp() override { std::fputs(vcd_header().c_str(), file_); std::fflush(file_); }
    void TearDown() override { std::fclose(file_); }

    // What the writer put into its file so far.
    std::string written() {
        std::rewind(file_);
        std::string text;
        for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
        return text;
    }
    // A byte as the host platform clocks it: the clock moves over the byte, then it is exchanged.
    void clock_byte(std::uint8_t mosi) {
        clock_.advance_ns(bus_.byte_time_ns());
        (void)bus_.exchange(mosi);
    }

    test::TempFile image_file_{test::pattern_image(4)};
    ImageFile image_{image_file_.path()};
    SimClock clock_;
    SdCard card_{CardConfig{}, image_};
    Bus bus_{clock_, card_, host::spi_clock_at_start_up()};
    std::FILE* file_ = std::tmpfile();
};

TEST_F(VcdOfTheBus, BytesAreDrawnInMode0MsbFirstAtTheDividersRate) {
    bus_.set_clock(host::spi_clock(0));  // 4 MHz: a bit takes 250 ns, a byte 2 us
    {
        VcdWriter vcd(fileno(file_), bus_);
        clock_.advance_ns(10'000);
        clock_byte(0xA5);
        clock_.advance_ns(1'000);  // a gap the firmware took
        bus_.set_clock(host::spi_clock(1));       // 2 MHz: 500 ns a bit
        clock_byte(0x3C);
        EXPECT_EQ(vcd.finish(clock_.now_ns()), "");
    }
    const Changes c = parse(written());
    const auto mosi = sampled(c, "MOSI");
    ASSERT_EQ(mosi.size(), 16u);
    unsigned first = 0, second = 0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(mosi[i].first, 10'000u + 125u + 250u * i) << "rising edge of bit " << i;
        EXPECT_EQ(mosi[8 + i].first, 13'000u + 250u + 500u * i) << "rising edge of bit " << i << " after the gap";
        first = first << 1 | mosi[i].second;
        second = second << 1 | mosi[8 + i].second;
    }
    EXPECT_EQ(first, 0xA5u);
    EXPECT_EQ(second, 0x3Cu);
    for (const auto& [time, bit] : sampled(c, "MISO")) EXPECT_EQ(bit, 1u) << "a deselected card leaves MISO high";
    EXPECT_EQ(c.at("SCLK").back(), std::make_pair(std::uint64_t{17'000}, false)) << "SCLK idles low after the byte";
    // The run ended with the byte; the file's last time stamp still comes after
    // it, so that a reader sampling the file sees the last edge held.
    const std::string text = written();
    EXPECT_GT(std::stoull(text.substr(text.rfind('#') + 1)), 17'000u);
}

TEST_F(VcdOfTheBus, LinesChangeWhenSetAndBytesNeverOverlap) {
    bus_.set_clock(host::spi_clock(0));
    {
        VcdWriter vcd(fileno(file_), bus_);
        clock_.advance_ns(5'000);
        bus_.set_line(Line::EthCs, true);
        bus_.set_line(Line::CardCs, false);
        clock_byte(0x40);
        (void)bus_.exchange(0xFF);  // handed over late, at the same time: drawn after the first
        clock_.advance_ns(3'000);
        bus_.set_line(Line::CardCs, true);
        bus_.set_line(Line::CardPwr, false);
        EXPECT_EQ(vcd.finish(clock_.now_ns()), "");
    }
    const Changes c = parse(written());
    EXPECT_EQ(c.at("ETH_CS").back(), std::make_pair(std::uint64_t{5'000}, true));
    ASSERT_EQ(c.at("CARD_CS").size(), 3u) << "the initial level, low, high";
    EXPECT_EQ(c.at("CARD_CS")[1], std::make_pair(std::uint64_t{5'000}, false));
    EXPECT_EQ(c.at("CARD_CS")[2], std::make_pair(std::uint64_t{10'000}, true));
    EXPECT_EQ(c.at("CARD_PWR").back(), std::make_pair(std::uint64_t{10'000}, false));
    const auto mosi = sampled(c, "MOSI");
    ASSERT_EQ(mosi.size(), 16u);
    EXPECT_EQ(mosi[8].first, 7'125u) << "the second byte starts where the first ended";
}

TEST_F(VcdOfTheBus, AFileThatTakesNoDataIsReported) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    VcdWriter vcd(fileno(full), bus_);
    clock_byte(0xFF);
    EXPECT_NE(vcd.finish(clock_.now_ns()), "");
    std::fclose(full);
}

}  // namespace
}  // namespace cardlog::sim
