// Wire constants of the SD SPI-mode protocol shared by the card model and the
// trace decoder.
#pragma once
#include <cstdint>
#include <string>

namespace cardlog::sim::sd {

// R1 bits.
constexpr std::uint8_t kIdle = 0x01;
constexpr std::uint8_t kIllegal = 0x04;
constexpr std::uint8_t kCrcError = 0x08;
constexpr std::uint8_t kAddressError = 0x20;
constexpr std::uint8_t kParameterError = 0x40;

constexpr std::uint8_t kStartToken =
    0xFE;  // a single block's data, either way, and each block of a multiple-block read
constexpr std::uint8_t kBlocksToken = 0xFC;   // each block of a multiple-block write
constexpr std::uint8_t kStopToken = 0xFD;     // ends a multiple-block write
constexpr std::uint8_t kDataAccepted = 0x05;  // data response, low 5 bits
constexpr std::uint8_t kDataCrcError = 0x0B;
constexpr unsigned kBlock = 512;

// A command frame starts with the bits 01.
inline bool is_frame_start(std::uint8_t byte) { return (byte & 0xC0) == 0x40; }
// The argument of a six-byte frame, most significant byte first.
inline std::uint32_t frame_argument(const std::uint8_t* frame) {
    return (std::uint32_t{frame[1]} << 24) | (std::uint32_t{frame[2]} << 16) | (std::uint32_t{frame[3]} << 8) |
           frame[4];
}
// "CMD<i>", or "ACMD<i>" for an application command (the one after CMD55).
inline std::string command_name(int index, bool app) { return (app ? "ACMD" : "CMD") + std::to_string(index); }

}  // namespace cardlog::sim::sd
