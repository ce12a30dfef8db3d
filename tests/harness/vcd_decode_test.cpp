// The VCD of a cardlog-sim run, read by a logic analyser's software:
// sigrok-cli's SPI decoder finds every byte of the run, and the commands
// those bytes make, decoded again, are the trace's, every data byte
// included; its SD-card decoder names the same commands (as far as it goes:
// the one of sigrok-cli 0.7 loses its way after the first data block it
// shows).
#include <gtest/gtest.h>

#include <sstream>

#include "images/temp_dir.h"
#include "sim/trace.h"
#include "tests/support/card_images.h"
#include "tests/support/command.h"
#include "tools/common/process.h"

namespace cardlog {
namespace {

const std::string kSpi = "spi:clk=SCLK:mosi=MOSI:miso=MISO:cpol=0:cpha=0:bitorder=msb-first:wordsize=8";
const std::string kSelectedSpi = kSpi + ":cs=CARD_CS";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> command_lines(const std::string& trace) {
    std::vector<std::string> commands;
    for (const std::string& line : lines_of(trace)) {
        if (line.starts_with("CMD") || line.starts_with("ACMD")) commands.push_back(line);
    }
    return commands;
}

class VcdDecode : public ::testing::Test {
protected:
    void SetUp() override {
        const auto sigrok = tools::find_program("sigrok-cli");
        ASSERT_TRUE(sigrok) << "sigrok-cli is missing (Debian package sigrok-cli; make test installs it)";
        sigrok_ = *sigrok;
        test::make_fat16_card(dir_.file("card.img"));
        const auto run = test::run_command(
            {CARDLOG_SIM_PATH, "--vcd", "bus.vcd", "--trace", "trace.txt", "--trace-data", "full", "--json"},
            dir_.path().string());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        json_ = run.out;
        trace_ = test::read_file(dir_.file("trace.txt"));
    }

    // sigrok-cli on the VCD; idle stretches are squeezed to 16 samples (the
    // file's time unit is 1 ns, the run lasts seconds).
    std::string sigrok(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{sigrok_, "-I", "vcd:compress=16", "-i", dir_.file("bus.vcd")};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto run = test::run_command(argv, dir_.path().string());
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return run.out;
    }

    test::TempDir dir_;
    std::string sigrok_, json_, trace_;
};

TEST_F(VcdDecode, EveryByteOfTheRunIsOnTheWire) {
    const std::string all = sigrok({"-P", kSpi, "-B", "spi=mosi"});
    EXPECT_NE(json_.find("\"spi_bytes\":" + std::to_string(all.size()) + ","), std::string::npos)
        << all.size() << " bytes decoded; the run: " << json_;
}

TEST_F(VcdDecode, TheSelectedBytesMakeTheTracesCommands) {
    const std::string mosi = sigrok({"-P", kSelectedSpi, "-B", "spi=mosi"});
    const std::string miso = sigrok({"-P", kSelectedSpi, "-B", "spi=miso"});
    ASSERT_EQ(mosi.size(), miso.size());
    sim::TraceDecoder decoder;
    decoder.set_full_data(true);
    for (std::size_t i = 0; i < mosi.size(); ++i) {
        const sim::Bus::ByteRecord byte{
            0,        static_cast<std::uint8_t>(mosi[i]), static_cast<std::uint8_t>(miso[i]), false, true, true, 0,
            4000000.0};  // divider 0: 4 MHz
        (void)decoder.feed(byte);
    }
    const auto decoded = command_lines(decoder.text(false)), traced = command_lines(trace_);
    ASSERT_GT(traced.size(), 40u);
    EXPECT_EQ(decoded, traced);
}

TEST_F(VcdDecode, TheSdCardDecoderNamesTheSameCommands) {
    std::vector<std::string> named;
    std::string block;
    for (const std::string& line : lines_of(sigrok({"-P", kSelectedSpi + ",sdcard_spi", "-A", "sdcard_spi"}))) {
        if (const auto at = line.find("Command: "); at != std::string::npos)
            named.push_back(line.substr(at + 9, line.find(' ', at + 9) - at - 9));
        if (const auto at = line.find("Block data: "); at != std::string::npos) {
            block = line.substr(at + 12);
            break;  // where the decoder loses its way
        }
    }
    const auto traced = command_lines(trace_);
    ASSERT_GE(named.size(), 9u) << "the bring-up up to the first read";
    ASSERT_LE(named.size(), traced.size());
    for (std::size_t i = 0; i < named.size(); ++i)
        EXPECT_TRUE(traced[i].starts_with(named[i] + " ")) << i << ": " << named[i] << " against " << traced[i];
    // The first read's 66 bytes (the partition table and its signature), as the trace shows them.
    std::string hex;
    std::istringstream values(block.substr(1));
    for (unsigned value; values >> value; values.ignore(1)) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", value);
        hex += two;
    }
    EXPECT_NE(trace_.find("read=66 data=" + hex + " "), std::string::npos) << hex;
}

}  // namespace
}  // namespace cardlog
