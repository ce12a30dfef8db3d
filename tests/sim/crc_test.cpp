#include "sim/crc.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace cardlog::sim {
namespace {

TEST(Crc, Crc7OfKnownFrames) {
    // CMD0 and CMD8(0x1AA) are sent with fixed CRC bytes by every SPI host.
    const std::array<std::uint8_t, 5> cmd0{0x40, 0, 0, 0, 0};
    const std::array<std::uint8_t, 5> cmd8{0x48, 0, 0, 0x01, 0xAA};
    EXPECT_EQ(frame_crc_byte(cmd0), 0x95);
    EXPECT_EQ(frame_crc_byte(cmd8), 0x87);
}

TEST(Crc, Crc16OfKnownBlocks) {
    const std::vector<std::uint8_t> ones(512, 0xFF);
    EXPECT_EQ(crc16(ones), 0x7FA1);  // the standard's example block
    constexpr std::string_view digits = "123456789";
    const std::vector<std::uint8_t> check(digits.begin(), digits.end());
    EXPECT_EQ(crc16(check), 0x31C3);
}

}  // namespace
}  // namespace cardlog::sim
