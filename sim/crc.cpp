/*
 * Computes both checksums most significant bit first from a zero start, so empty input gives 0;
 * CRC7 runs bit by bit, CRC16 takes one lookup per byte in a table built at compile time.
 */
#include "sim/crc.h"

#include <array>

namespace cardlog::sim {

namespace {

constexpr std::array<std::uint16_t, 256> make_crc16_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            // Entry 1 starts as 0x0100: seven shifts bring its bit to the top, the eighth drops it
            // and leaves 0x1021.
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrc16Table = make_crc16_table();

}  // namespace

std::uint8_t crc7(std::span<const std::uint8_t> bytes) {
    std::uint8_t crc = 0;
    for (std::uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = ((byte >> bit) & 1) != 0;
            const bool top = (crc & 0x40) != 0;
            crc = static_cast<std::uint8_t>((crc << 1) & 0x7F);
            // 0x09 is x^3 + 1; x^7 is the bit masked off above. The bytes 40 00 00 00 00 give
            // 0x4A.
            if (in != top) crc ^= 0x09;
        }
    }
    return crc;
}

std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ byte) & 0xFF]);
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t byte : bytes) crc = crc16_update(crc, byte);
    return crc;
}

}  // namespace cardlog::sim
