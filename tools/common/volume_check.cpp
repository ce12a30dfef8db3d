#include "volume_check.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>

#include "hex_text.h"

namespace cardlog::tools {

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint32_t kByteAddressSectors = 0x00800000;  // sectors of 4 GiB: the last byte at address 0xFFFFFFFF

using Sector = std::array<std::uint8_t, kSector>;

std::uint32_t le(const Sector& s, std::size_t at, unsigned bytes) {
    std::uint32_t value = 0;
    for (unsigned i = bytes; i-- > 0;) value = value << 8 | s[at + i];
    return value;
}

bool signed_sector(const Sector& s) { return s[510] == 0x55 && s[511] == 0xAA; }

// What a partition type byte commonly means, for a boot sector that is no FAT one.
std::string type_name(unsigned type) {
    switch (type) {
        case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E: return "FAT";
        case 0x07: return "NTFS or exFAT";
        case 0x82: return "Linux swap";
        case 0x83: return "Linux";
        case 0xEE: return "GPT protective: the card has a GUID partition table";
        default: return "";
    }
}

class Image {
public:
    explicit Image(const std::string& path) : file_(path, std::ios::binary) {
        file_.seekg(0, std::ios::end);
        sectors_ = file_ ? static_cast<std::uint64_t>(file_.tellg()) / kSector : 0;
    }
    std::uint64_t sectors() const { return sectors_; }
    std::optional<Sector> read(std::uint64_t sector) {
        if (sector >= sectors_) return std::nullopt;
        Sector s{};
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(sector * kSector));
        if (!file_.read(reinterpret_cast<char*>(s.data()), kSector)) return std::nullopt;
        return s;
    }

private:
    std::ifstream file_;
    std::uint64_t sectors_ = 0;
};

// The boot sector's fields as the driver reads them; the first that it cannot use.
std::string boot_refusal(const Sector& b, std::uint64_t at, std::uint32_t partition_sectors, unsigned type) {
    const std::string where = "the boot sector (sector " + std::to_string(at) + ")";
    const std::string oem(reinterpret_cast<const char*>(b.data()) + 3, 8);
    if (oem == "EXFAT   ") return where + " is an exFAT one: the firmware reads FAT12, FAT16 and FAT32 only";
    if (oem == "NTFS    ") return where + " is an NTFS one: the firmware reads FAT12, FAT16 and FAT32 only";
    if (!signed_sector(b)) {
        const std::string name = type_name(type);
        return where + " has no 0x55 0xAA signature: no FAT file system there (partition type " + sim::hex_byte_0x(type) +
               (name.empty() ? "" : ", " + name) + ")";
    }
    const std::uint32_t bytes_per_sector = le(b, 11, 2);
    if (bytes_per_sector != 512)
        return where + " says " + std::to_string(bytes_per_sector) +
               " bytes per sector (offset 11); the firmware works in 512-byte sectors only";
    const unsigned spc = b[13];
    if (spc == 0 || (spc & (spc - 1)) != 0)
        return where + " says " + std::to_string(spc) + " sectors per cluster (offset 13), no power of two";
    const std::uint32_t reserved = le(b, 14, 2);
    if (reserved == 0) return where + " says 0 reserved sectors (offset 14): the boot sector itself is one";
    const unsigned fats = b[16];
    if (fats == 0) return where + " says 0 FATs (offset 16)";
    const std::uint32_t root_entries = le(b, 17, 2);
    const std::uint32_t total = le(b, 19, 2) != 0 ? le(b, 19, 2) : le(b, 32, 4);
    const std::uint32_t fat_size = le(b, 22, 2) != 0 ? le(b, 22, 2) : le(b, 36, 4);
    if (total == 0) return where + " says the volume has 0 sectors (offsets 19 and 32)";
    if (total > partition_sectors)
        return where + " says the volume has " + std::to_string(total) + " sectors, more than the partition's " +
               std::to_string(partition_sectors);
    if (fat_size == 0 || fat_size >= total)
        return where + " says a FAT has " + std::to_string(fat_size) + " sectors (offsets 22 and 36), of a volume of " +
               std::to_string(total);
    const std::uint64_t used = reserved + std::uint64_t{fats} * fat_size + (root_entries * 32 + 511) / 512;
    if (used >= total) return where + " leaves no data area: its FATs and root directory fill the volume";
    const std::uint64_t clusters = (total - used) / spc;
    // A FAT32 layout (no 16-bit FAT size, no fixed root) is FAT32 whatever its
    // count; any other layout takes its type from the count and must match it.
    const std::uint32_t fat16_size = le(b, 22, 2);
    const bool fat32 = fat16_size == 0 && root_entries == 0;
    if (!fat32 && clusters >= 65525)
        return where + " has " + std::to_string(clusters) + " clusters, a FAT32 count, but a FAT12/16 layout (" +
               (root_entries != 0 ? std::to_string(root_entries) + " root entries, offset 17" :
                                    "a 16-bit FAT size, offset 22") + "): its layout contradicts its type";
    if (!fat32 && (root_entries == 0 || fat16_size == 0))
        return where + " is FAT12/16 by its " + std::to_string(clusters) + " clusters, but says " +
               (root_entries == 0 ? "0 root entries (offset 17): no root directory where one is due" :
                                    "a 16-bit FAT size of 0 (offset 22)") + "; its layout contradicts its type";
    const std::uint64_t need = fat32 ? (clusters + 2) * 4 : clusters < 4085 ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * 2;
    if (std::uint64_t{fat_size} * kSector < need)
        return where + " says a FAT has " + std::to_string(fat_size) + " sectors, too few for its " +
               std::to_string(clusters) + " clusters";
    if (fat32) {
        const std::uint32_t root = le(b, 44, 4);
        if (root < 2 || root - 2 >= clusters)
            return where + " says the root directory starts at cluster " + std::to_string(root) +
                   " (offset 44), no cluster of the volume";
    }
    return {};
}

}  // namespace

VolumeCheck check_volume(const std::string& image_path, bool byte_addressed) {
    VolumeCheck check;
    Image image(image_path);
    const auto table = image.read(0);
    if (!table) return check;
    for (unsigned entry = 0; entry < 4 && signed_sector(*table); ++entry) {
        const std::size_t at = 446 + 16 * entry;
        const std::uint64_t start = le(*table, at + 8, 4), count = le(*table, at + 12, 4);
        if ((*table)[at + 4] == 0 || count == 0 || start + count <= image.sectors()) continue;
        check.warnings.push_back("partition " + std::to_string(entry + 1) + " (sectors " + std::to_string(start) +
                                 ".." + std::to_string(start + count - 1) + ") runs past the end of the image (" +
                                 std::to_string(image.sectors()) + " sectors): the card is smaller than its " +
                                 "partition table says");
    }

    if (!signed_sector(*table)) {
        check.refusal = "sector 0 has no 0x55 0xAA signature: no partition table (the firmware finds its volume "
                        "through the first partition entry)";
        return check;
    }
    const unsigned type = (*table)[446 + 4];
    const std::uint32_t start = le(*table, 446 + 8, 4), count = le(*table, 446 + 12, 4);
    if (start == 0) {
        const bool boot_sector = (*table)[0] == 0xEB || (*table)[0] == 0xE9;
        check.refusal = std::string("the first partition entry is empty (start sector 0)") +
                        (boot_sector ? ": sector 0 holds a boot sector, a volume without a partition table, which "
                                       "the firmware does not mount"
                                     : "");
        return check;
    }
    if (byte_addressed && (start >= kByteAddressSectors || count > kByteAddressSectors - start)) {
        check.refusal = "the first partition (sectors " + std::to_string(start) + ".." +
                        std::to_string(std::uint64_t{start} + count - 1) +
                        ") reaches past 4 GiB, beyond the byte addresses of this card";
        return check;
    }
    const auto boot = image.read(start);
    if (!boot) {
        check.refusal = "the first partition starts at sector " + std::to_string(start) + ", past the image's end (" +
                        std::to_string(image.sectors()) + " sectors)";
        return check;
    }
    check.refusal = boot_refusal(*boot, start, count, type);
    return check;
}

}  // namespace cardlog::tools
