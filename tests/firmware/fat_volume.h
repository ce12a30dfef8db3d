// FAT card images for the mount tests: what fsck.fat reports about a volume
// made by the tools, and small hand-made cards that hold just a partition
// table and boot sectors.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "images/fat_image.h"
#include "tests/support/link_support.h"

namespace cardlog::test {

// The volume as fsck.fat -v reports it, with every address turned into a
// card byte address (partition start added).
struct FatReport {
    unsigned entry_bits = 0;  // 12, 16 or 32
    unsigned fats = 0;
    std::uint64_t first_fat = 0;
    std::uint64_t bytes_per_fat = 0;
    std::uint64_t root_dir = 0;      // FAT12/16: fixed root area
    std::uint32_t root_cluster = 0;  // FAT32
    unsigned root_entries = 0;       // FAT12/16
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
    explicit HandCard(std::uint64_t mib);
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
    std::vector<std::uint8_t> read(std::uint32_t sector, unsigned offset, std::size_t count) const;
    std::uint64_t sectors() const { return sectors_; }

private:
    void put_le(std::uint32_t sector, unsigned offset, std::uint32_t value, unsigned width);
    FatImage image_;
    std::uint64_t sectors_;
};

// The boot sector fields a mount reads. FAT32 layout: the 16-bit FAT size
// is 0 and the 32-bit one holds it; totals above 65535 go to the 32-bit field.
struct Bpb {
    unsigned card_mib;
    std::uint8_t spc;
    std::uint16_t reserved;
    std::uint8_t fats;
    std::uint16_t root_entries;
    std::uint32_t fat_size;
    std::uint32_t total;
    bool fat32_layout = false;
    std::uint32_t root_cluster = 0;
    std::uint16_t bytes_per_sector = 512;
    std::uint16_t fsinfo = 0;
};

// 45 clusters of 32 sectors: FAT12 by its count, whatever the FAT size says.
inline const Bpb kFat12Bpb = {1, 32, 1, 2, 512, 243, 1985};
// 16160 clusters of one sector.
inline const Bpb kFat16Bpb = {8, 1, 1, 2, 512, 64, 16321};
// 128929 clusters of one sector.
inline Bpb fat32_bpb(std::uint32_t root_cluster) { return {64, 1, 32, 2, 0, 1024, 131009, true, root_cluster}; }

// The fields of `b`, the type text the tools write (the mount does not read
// it) and the signature into `sector`; byte 0 is left as it is.
void put_boot(HandCard& card, std::uint32_t sector, const Bpb& b);

// The file calls of the main sequence after a bring-up that found no
// volume, and a flush: they write nothing.
void expect_nothing_written(Session& s);

// ---- GPT -------------------------------------------------------------------------

// A partition type GUID as it lies on the card (its first three fields little-endian).
using Guid = std::array<std::uint8_t, 16>;
inline constexpr Guid kBasicDataGuid = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};  // EBD0A0A2-B9E5-4433-...
inline constexpr Guid kLinuxGuid = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                    0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};  // 0FC63DAF-8483-4772-...

struct GptEntry {
    Guid type;
    std::uint64_t first, last;
};

// CRC32 (IEEE 802.3) of bytes.
std::uint32_t crc32(const std::vector<std::uint8_t>& bytes);

// A GPT card: the protective entry (type 0xEE) in sector 0, the header in
// sector 1 with its array from sector 2 (`count` entries of `entry_size`
// bytes), the entries, and the header's CRC32 (seal_gpt, again after a
// test changed the header).
void put_gpt(HandCard& card, const std::vector<GptEntry>& entries, std::uint64_t last_usable, std::uint32_t count = 128,
             std::uint32_t entry_size = 128);
void seal_gpt(HandCard& card);

}  // namespace cardlog::test
