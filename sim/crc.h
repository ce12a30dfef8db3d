// Checksums of the SD protocol: CRC7 of command frames, CRC16 (CCITT,
// polynomial 0x1021, initial value 0) of data blocks.
#pragma once
#include <cstdint>
#include <span>

namespace cardlog::sim {

// CRC7 of `bytes`, in bits 6..0.
std::uint8_t crc7(std::span<const std::uint8_t> bytes);
// The last byte of a command frame for its first five bytes: CRC7 << 1 | end bit.
inline std::uint8_t frame_crc_byte(std::span<const std::uint8_t> first_five) {
    return static_cast<std::uint8_t>((crc7(first_five) << 1) | 1);
}
std::uint16_t crc16(std::span<const std::uint8_t> bytes);
// One more byte into a running CRC16 (start from 0).
std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte);

}  // namespace cardlog::sim
