// FAT card images for the mount tests: what fsck.fat reports about a volume
// made by the tools, and small hand-made cards that hold just a partition
// table and boot sectors.
#pragma once
#include <cstdint>
#include <string>

#include "fat_image.h"

namespace cardlog::test {

// The volume as fsck.fat -v reports it, with every address turned into a
// card byte address (partition start added).
struct FatReport {
    unsigned entry_bits = 0;          // 12, 16 or 32
    unsigned fats = 0;
    std::uint64_t first_fat = 0;
    std::uint64_t bytes_per_fat = 0;
    std::uint64_t root_dir = 0;       // FAT12/16: fixed root area
    std::uint32_t root_cluster = 0;   // FAT32
    unsigned root_entries = 0;        // FAT12/16
    std::uint64_t data_area = 0;
    std::uint64_t bytes_per_cluster = 0;
    std::uint32_t data_clusters = 0;
};

// Runs fsck.fat -n -v on the volume and parses its report. Throws when
// fsck.fat finds a problem or the report lacks a field.
FatReport fsck_report(const FatImage& image);

// A hand-made card: zero bytes, with fields poked in where a test wants them.
class HandCard {
public:
    explicit HandCard(unsigned mib);
    const std::string& path() const { return image_.path(); }
    // First partition entry: start sector and sector count (bytes 454..461
    // of sector 0; count 0: to the end of the card), and the table's
    // signature 0x55 0xAA.
    void partition(std::uint32_t start, std::uint32_t count = 0);
    // The boot sector signature 0x55 0xAA at the end of a sector.
    void sign(std::uint32_t sector);
    void put8(std::uint32_t sector, unsigned offset, std::uint8_t value);
    void put16(std::uint32_t sector, unsigned offset, std::uint16_t value);
    void put32(std::uint32_t sector, unsigned offset, std::uint32_t value);
    void text(std::uint32_t sector, unsigned offset, const std::string& value);

private:
    void put_le(std::uint32_t sector, unsigned offset, std::uint32_t value, unsigned width);
    FatImage image_;
    std::uint32_t sectors_;
};

}  // namespace cardlog::test
