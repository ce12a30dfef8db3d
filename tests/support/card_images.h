// Card images for tests, made with the same tools a user has.
#pragma once
#include <cstdint>
#include <string>

namespace cardlog::test {

// 32 MiB, one FAT16 partition: what the tools create as card.img.
void make_fat16_card(const std::string& path);
// A file of `bytes` zero bytes (no partition table, no volume).
void make_blank_card(const std::string& path, std::uint64_t bytes);

}  // namespace cardlog::test
