// Reading a FAT volume's on-disk structures in test code: the boot sector's
// geometry, a decoded FAT copy with its cluster chains, and 32-byte
// directory entries. Independent of the firmware: it is the yardstick the
// firmware's results are measured against.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cardlog::test {

// Geometry of a volume as its boot sector declares it. Offsets are byte
// offsets in the image (the partition start included).
struct FatGeometry {
    unsigned fat_bits = 0;  // 12, 16 or 32: 32 for a FAT32 layout, else by the cluster count
    std::uint64_t volume_offset = 0;
    unsigned sectors_per_cluster = 0;
    unsigned reserved_sectors = 0;
    unsigned fats = 0;
    unsigned root_entries = 0;        // FAT12/16 fixed root directory
    std::uint32_t sectors_per_fat = 0;
    std::uint32_t total_sectors = 0;
    std::uint32_t root_cluster = 0;   // FAT32
    std::uint32_t cluster_count = 0;  // clusters 2 .. cluster_count + 1

    std::uint64_t fat_bytes() const { return std::uint64_t{sectors_per_fat} * 512; }
    std::uint64_t fat_offset(unsigned copy) const;
    std::uint64_t root_dir_offset() const;  // FAT12/16 only
    std::uint64_t data_offset() const;      // cluster 2
    std::uint64_t cluster_bytes() const { return std::uint64_t{sectors_per_cluster} * 512; }
    std::uint64_t cluster_offset(std::uint32_t cluster) const;
    std::uint32_t last_cluster() const { return cluster_count + 1; }
};

// Parses the 512-byte boot sector found at volume_offset. Throws
// std::runtime_error when the fields cannot describe a FAT volume.
FatGeometry parse_boot_sector(const std::vector<std::uint8_t>& sector, std::uint64_t volume_offset);

// One copy of the FAT, decoded (packed 12-bit entries included).
class FatTable {
public:
    FatTable(std::vector<std::uint8_t> bytes, unsigned fat_bits, std::uint32_t cluster_count);

    std::uint32_t entry(std::uint32_t cluster) const;
    bool is_end(std::uint32_t value) const;  // the end-of-chain range of this FAT type
    // Clusters of the chain from `first` to its end-of-chain entry. Throws
    // std::runtime_error for a free, reserved, out-of-range or cyclic link.
    std::vector<std::uint32_t> chain(std::uint32_t first) const;
    bool is_free(std::uint32_t cluster) const { return entry(cluster) == 0; }
    std::uint32_t free_count() const;
    std::uint32_t last_cluster() const { return cluster_count_ + 1; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    unsigned bits_;
    std::uint32_t cluster_count_;
};

// "file1.txt" -> "FILE1   TXT": the 11-byte directory form of an 8.3 name.
std::string short_name(const std::string& name);

struct DirEntry {
    std::uint64_t offset = 0;  // in the image
    std::array<std::uint8_t, 32> raw{};

    std::string name11() const { return std::string(raw.begin(), raw.begin() + 11); }
    std::uint8_t attr() const { return raw[11]; }
    std::uint32_t first_cluster() const;  // both halves
    std::uint32_t size() const;
    bool end_marker() const { return raw[0] == 0x00; }
    bool deleted() const { return raw[0] == 0xE5; }
    bool long_name() const { return (attr() & 0x3F) == 0x0F; }

    // Byte 12: the flags that show the base name and the extension in
    // lower case (the only bits systems set there).
    static constexpr std::uint8_t kLowerCaseBase = 0x08;
    static constexpr std::uint8_t kLowerCaseExtension = 0x10;
    std::uint8_t case_flags() const { return raw[12]; }
    // The time stamps, decoded: "2004-09-22 09:53:24.79" (creation, to the
    // hundredth of a second), "2004-09-22" (last access), "2004-09-16
    // 15:28:12" (last write, to two seconds).
    std::string created() const;
    std::string accessed() const;
    std::string written() const;
};

}  // namespace cardlog::test
