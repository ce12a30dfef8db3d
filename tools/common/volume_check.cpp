/*
 * Finds the reason, in one line, why a FAT mount of a card image would fail. check_volume reads
 * sector 0, warns of table entries that run past the image, and has partition_candidate turn the
 * first entry, or a GPT's first basic-data entry, into a VolumeSpan or a refusal. boot_refusal
 * then holds the boot sector at the span's start against the span's length. If that fails and
 * sector 0 begins with a jump, sector 0 gets the same test as a volume of its own. An empty
 * refusal means acceptance all the way through; warnings are gathered separately and never decide
 * the outcome.
 */
#include "tools/common/volume_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>

#include "sim/hex_text.h"

namespace cardlog::tools {

namespace {

constexpr std::uint64_t kSector = 512;
// The bound is exclusive: the last sector within reach is 0x7FFFFF, whose bytes have the addresses
// 0xFFFFFE00 to 0xFFFFFFFF.
constexpr std::uint32_t kByteAddressSectors = 0x00800000;  // sectors of 4 GiB: the last byte at address 0xFFFFFFFF

using Sector = std::array<std::uint8_t, kSector>;

// Little-endian field of at most 4 bytes, built from its highest byte down: 0x00 0x02 at offset 11
// gives 0x0200, 512. The index is not checked, so at + bytes must stay within the sector.
std::uint32_t le(const Sector& s, std::size_t at, unsigned bytes) {
    std::uint32_t value = 0;
    for (unsigned i = bytes; i-- > 0;) value = value << 8 | s[at + i];
    return value;
}

// A partition table and a FAT boot sector end in the same two bytes, so this alone cannot tell one
// from the other.
bool signed_sector(const Sector& s) { return s[510] == 0x55 && s[511] == 0xAA; }

// What a partition type byte commonly means, for a boot sector that is no FAT one.
std::string type_name(unsigned type) {
    // The name only enriches a refusal's text; an empty one leaves the bare type number there.
    switch (type) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x0B:
        case 0x0C:
        case 0x0E: return "FAT";
        case 0x07: return "NTFS or exFAT";
        case 0x82: return "Linux swap";
        case 0x83: return "Linux";
        case 0xEE: return "GPT protective: the card has a GUID partition table";
        default: return "";
    }
}

// Sector-wise access to the image file. Reads move the stream's position, so read() is not const
// and the image is passed by plain reference.
class Image {
public:
    explicit Image(const std::string& path) : file_(path, std::ios::binary) {
        file_.seekg(0, std::ios::end);
        // A file that did not open counts 0 sectors, so every later read gives nullopt. A partial
        // sector at the end is not counted: 1000 bytes make 1 sector.
        sectors_ = file_ ? static_cast<std::uint64_t>(file_.tellg()) / kSector : 0;
    }
    std::uint64_t sectors() const { return sectors_; }
    std::optional<Sector> read(std::uint64_t sector) {
        if (sector >= sectors_) return std::nullopt;
        Sector s{};
        // A failed read leaves the stream's error flags set, and these would make the next seek
        // and read fail too.
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(sector * kSector));
        if (!file_.read(reinterpret_cast<char*>(s.data()), kSector)) return std::nullopt;
        return s;
    }

private:
    std::ifstream file_;
    std::uint64_t sectors_ = 0;
};

// Where a volume may lie: its first sector, how many sectors it may have
// and what sets that bound (for the refusal's text), and what the partition
// entry said of it (for a boot sector that is no FAT one).
struct VolumeSpan {
    std::uint64_t at = 0;
    std::uint64_t sectors = 0;
    std::string bound;   // "the partition's", "the card's byte addresses'"
    std::string origin;  // "partition type 0x06, FAT"; empty for sector 0
};

// The boot sector's fields as the driver reads them; the first that it cannot use.
std::string boot_refusal(const Sector& b, const VolumeSpan& span) {
    // check_volume cuts this prefix off by its length for sector 0, so the wording must stay the
    // same in both places.
    const std::string where = "the boot sector (sector " + std::to_string(span.at) + ")";
    // The name at offset 3 is looked at before any field: an exFAT boot sector has zeros where FAT
    // keeps its layout, and would otherwise be refused for 0 bytes per sector, which explains
    // nothing.
    const std::string oem(reinterpret_cast<const char*>(b.data()) + 3, 8);
    if (oem == "EXFAT   ") return where + " is an exFAT one: the firmware reads FAT12, FAT16 and FAT32 only";
    if (oem == "NTFS    ") return where + " is an NTFS one: the firmware reads FAT12, FAT16 and FAT32 only";
    if (!signed_sector(b))
        return where + " has no 0x55 0xAA signature: no FAT file system there" +
               (span.origin.empty() ? "" : " (" + span.origin + ")");
    const std::uint32_t bytes_per_sector = le(b, 11, 2);
    if (bytes_per_sector != 512)
        return where + " says " + std::to_string(bytes_per_sector) +
               " bytes per sector (offset 11); the firmware works in 512-byte sectors only";
    const unsigned spc = b[13];
    // A power of two shares no bit with the number below it: 8 & 7 is 0, 6 & 5 is 4. Zero would
    // pass that test, and is a divisor further down, so it is caught by itself.
    if (spc == 0 || (spc & (spc - 1)) != 0)
        return where + " says " + std::to_string(spc) + " sectors per cluster (offset 13), no power of two";
    const std::uint32_t reserved = le(b, 14, 2);
    if (reserved == 0) return where + " says 0 reserved sectors (offset 14): the boot sector itself is one";
    const unsigned fats = b[16];
    if (fats == 0) return where + " says 0 FATs (offset 16)";
    const std::uint32_t root_entries = le(b, 17, 2);
    // Total and FAT size each have a 16-bit field and a 32-bit one; the 32-bit field counts only
    // when the 16-bit one is 0.
    const std::uint32_t total = le(b, 19, 2) != 0 ? le(b, 19, 2) : le(b, 32, 4);
    const std::uint32_t fat_size = le(b, 22, 2) != 0 ? le(b, 22, 2) : le(b, 36, 4);
    if (total == 0) return where + " says the volume has 0 sectors (offsets 19 and 32)";
    // The span is the partition's length, or the reach of the card's addressing when sector 0 is
    // the volume.
    if (total > span.sectors)
        return where + " says the volume has " + std::to_string(total) + " sectors, more than " + span.bound + " " +
               std::to_string(span.sectors);
    if (fat_size == 0 || fat_size >= total)
        return where + " says a FAT has " + std::to_string(fat_size) + " sectors (offsets 22 and 36), of a volume of " +
               std::to_string(total);
    // Sectors ahead of the data area, in 64 bits because up to 255 FATs times a 32-bit size can
    // pass 32 bits. Root entries take 32 bytes each, rounded up to whole sectors: 1 reserved, 2
    // FATs of 63 and 512 root entries make 1 + 126 + 32 = 159.
    const std::uint64_t used = reserved + std::uint64_t{fats} * fat_size + (root_entries * 32 + 511) / 512;
    // Must come before the subtraction below, which is unsigned and would wrap to a huge cluster
    // count.
    if (used >= total) return where + " leaves no data area: its FATs and root directory fill the volume";
    // Sectors left over that do not fill a cluster are dropped: 64000 in total less 159 used, at 4
    // per cluster, gives 15960 clusters.
    const std::uint64_t clusters = (total - used) / spc;
    // A FAT32 layout (no 16-bit FAT size, no fixed root) is FAT32 whatever its
    // count; any other layout takes its type from the count and must match it.
    const std::uint32_t fat16_size = le(b, 22, 2);
    const bool fat32 = fat16_size == 0 && root_entries == 0;
    if (!fat32 && clusters >= 65525)
        return where + " has " + std::to_string(clusters) + " clusters, a FAT32 count, but a FAT12/16 layout (" +
               (root_entries != 0 ? std::to_string(root_entries) + " root entries, offset 17"
                                  : "a 16-bit FAT size, offset 22") +
               "): its layout contradicts its type";
    // A layout that is not FAT32 cannot have both fields 0, so just one of them is 0 here, and the
    // text names that one.
    if (!fat32 && (root_entries == 0 || fat16_size == 0))
        return where + " is FAT12/16 by its " + std::to_string(clusters) + " clusters, but says " +
               (root_entries == 0 ? "0 root entries (offset 17): no root directory where one is due"
                                  : "a 16-bit FAT size of 0 (offset 22)") +
               "; its layout contradicts its type";
    // Bytes one FAT must hold: 4 per entry for FAT32, 1.5 rounded up for FAT12 (below 4085
    // clusters), 2 for FAT16. The 2 added are the reserved entries 0 and 1, since clusters are
    // numbered from 2. 15960 clusters of FAT16 need 31924 bytes, which 63 sectors (32256 bytes)
    // hold and 62 do not.
    const std::uint64_t need = fat32             ? (clusters + 2) * 4
                               : clusters < 4085 ? ((clusters + 2) * 3 + 1) / 2
                                                 : (clusters + 2) * 2;
    if (std::uint64_t{fat_size} * kSector < need)
        return where + " says a FAT has " + std::to_string(fat_size) + " sectors, too few for its " +
               std::to_string(clusters) + " clusters";
    if (fat32) {
        const std::uint32_t root = le(b, 44, 4);
        // Valid clusters are 2 to clusters + 1. Testing for less than 2 first keeps root - 2 from
        // wrapping.
        if (root < 2 || root - 2 >= clusters)
            return where + " says the root directory starts at cluster " + std::to_string(root) +
                   " (offset 44), no cluster of the volume";
    }
    return {};
}

// ---- Where the volume starts ---------------------------------------------------

constexpr std::uint32_t kGptHeaderMax = 256;  // the header's CRC is read from the first half of the buffer
// A header that claims more entries is searched only this far, which is 32 sectors of the array.
constexpr std::uint32_t kGptEntries = 128;    // entries searched at most
// Four entries fill a sector exactly, so none straddles two and one read always brings a whole
// entry.
constexpr std::uint32_t kGptEntrySize = 128;
// Kept in on-disk byte order, so that it compares directly with the first 16 bytes of an entry.
constexpr std::array<std::uint8_t, 16> kBasicData = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                                     0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

// Bitwise CRC-32, lowest bit first, over the first `count` bytes, which must not exceed a sector.
// The 4 bytes at skip_at count as zeros, because a GPT header's CRC is computed with its own field
// zeroed.
std::uint32_t crc32(const Sector& s, std::uint32_t count, std::size_t skip_at) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint32_t i = 0; i < count; ++i) {
        crc ^= (i >= skip_at && i < skip_at + 4) ? 0 : s[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0);
    }
    return ~crc;
}

// A GUID's first three groups are stored little-endian and the rest in plain byte order, hence
// le() for some and single bytes for others. The buffer holds 36 characters and the terminating
// zero.
std::string guid_text(const Sector& s, std::size_t at) {
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", le(s, at, 4), le(s, at + 4, 2),
                  le(s, at + 6, 2), s[at + 8], s[at + 9], s[at + 10], s[at + 11], s[at + 12], s[at + 13], s[at + 14],
                  s[at + 15]);
    return text;
}

// The partition the firmware tries first: where it starts and how far it
// may reach, or why there is none.
struct Candidate {
    // Set exactly when refusal is empty; callers test the span and then read one or the other.
    std::optional<VolumeSpan> span;
    std::string refusal;
};

Candidate refused(std::string why) { return {std::nullopt, std::move(why)}; }

// A partition of first..last (sectors), within the card's addressing.
Candidate within_reach(const std::string& what, std::uint64_t first, std::uint64_t last, bool byte_addressed,
                       std::string origin) {
    const std::string sectors = "(sectors " + std::to_string(first) + ".." + std::to_string(last) + ")";
    if (first == 0) return refused(what + " starts at sector 0, where its partition table is");
    // Has to precede the length last - first + 1 below, which would wrap for a reversed range.
    if (last < first) return refused(what + " " + sectors + " ends before it starts");
    if (byte_addressed && last >= kByteAddressSectors)
        return refused(what + " " + sectors + " reaches past 4 GiB, beyond the byte addresses of this card");
    if (last > 0xFFFFFFFFu)
        return refused(what + " " + sectors + " reaches past 2 TiB, beyond the sector numbers of a card");
    // `last` is inclusive, so sectors 2048..4095 make a span of 2048.
    return {VolumeSpan{first, last - first + 1, "the partition's", std::move(origin)}, {}};
}

// GPT: the first basic-data entry of the array that the header at sector 1 names.
Candidate gpt_candidate(Image& image, bool byte_addressed, VolumeCheck& check) {
    const auto header = image.read(1);
    if (!header) return refused("sector 1, the GPT header of this GPT card (type 0xEE), lies past the image's end");
    const std::string where = "the GPT header (sector 1)";
    const bool signature = std::equal(header->begin(), header->begin() + 8, "EFI PART");
    const std::uint32_t size = le(*header, 12, 4);
    // The size is checked before the CRC is computed over that many bytes. The upper limit keeps
    // crc32 inside the sector, and the lower one makes sure the CRC covers the fields used below,
    // the last of which ends at byte 88.
    if (!signature || size < 92 || size > kGptHeaderMax) {
        if (!signature)
            return refused(
                "sector 1 holds no GPT header (no \"EFI PART\"), though the first partition entry is GPT's "
                "protective one (type 0xEE)");
        return refused(where + " says it has " + std::to_string(size) +
                       " bytes (offset 12); the firmware reads 92 to " + std::to_string(kGptHeaderMax));
    }
    // No field from here on is used unless the CRC matches; 16 is the offset of the stored CRC
    // itself.
    const std::uint32_t stored = le(*header, 16, 4), computed = crc32(*header, size, 16);
    if (stored != computed)
        return refused(where + " fails its CRC32 (0x" + sim::hex(stored, 8) + " stored, 0x" + sim::hex(computed, 8) +
                       " computed): a damaged header, which the firmware does not use");
    const std::uint32_t entry_size = le(*header, 84, 4);
    if (entry_size != kGptEntrySize)
        return refused(where + " says its entries have " + std::to_string(entry_size) +
                       " bytes (offset 84); the firmware reads entries of 128 bytes");
    const std::uint64_t array = le(*header, 72, 4);
    const std::uint64_t usable = le(*header, 48, 4) | std::uint64_t{le(*header, 52, 4)} << 32;
    const std::uint32_t count = std::min(le(*header, 80, 4), kGptEntries);
    // The first non-empty entry's type, remembered only so that the last refusal can say what the
    // card holds instead.
    std::string first_used;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entry i lies in sector i / 4 of the array, at (i % 4) * 128: i = 5 is in the second
        // sector, at byte 128.
        const auto sector = image.read(array + i / 4);
        if (!sector)
            return refused("the GPT entry array (sector " + std::to_string(array + i / 4) +
                           ") lies past the image's end");
        const std::size_t at = (i % 4) * kGptEntrySize;
        // An unused entry has a type of 16 zero bytes.
        if (first_used.empty() &&
            std::any_of(sector->begin() + at, sector->begin() + at + 16, [](auto b) { return b != 0; }))
            first_used = "entry " + std::to_string(i + 1) + " is of type " + guid_text(*sector, at);
        if (!std::equal(kBasicData.begin(), kBasicData.end(), sector->begin() + at)) continue;
        const std::uint64_t first = le(*sector, at + 32, 4) | std::uint64_t{le(*sector, at + 36, 4)} << 32;
        const std::uint64_t last = le(*sector, at + 40, 4) | std::uint64_t{le(*sector, at + 44, 4)} << 32;
        const std::string what = "the GPT's first basic-data partition, entry " + std::to_string(i + 1);
        // The first basic-data entry settles the result: if it is refused, later ones are not
        // tried.
        if (last > usable)
            return refused(what + " (sectors " + std::to_string(first) + ".." + std::to_string(last) +
                           ") ends past the card's last usable sector " + std::to_string(usable) +
                           " (header offset 48)");
        // Only a warning, since the volume's start may still lie within the image and be readable.
        if (last >= image.sectors())
            check.warnings.push_back("GPT partition " + std::to_string(i + 1) + " (sectors " + std::to_string(first) +
                                     ".." + std::to_string(last) + ") runs past the end of the image (" +
                                     std::to_string(image.sectors()) +
                                     " sectors): the card is smaller than its "
                                     "partition table says");
        return within_reach(what, first, last, byte_addressed, "GPT basic-data partition");
    }
    return refused("no basic-data partition among the GPT's " + std::to_string(count) + " entries" +
                   (first_used.empty() ? "" : " (" + first_used + ")") +
                   ": the firmware mounts the first partition of type EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
}

// The first entry of the DOS partition table, or GPT's first basic-data partition.
Candidate partition_candidate(Image& image, const Sector& table, bool byte_addressed, VolumeCheck& check) {
    if (!signed_sector(table))
        return refused(
            "sector 0 has no 0x55 0xAA signature: no partition table (the firmware finds its volume "
            "through the first partition entry)");
    // The first of four 16-byte entries begins at byte 446: status at 0, type at 4, start sector
    // at 8, sector count at 12.
    const unsigned type = table[446 + 4];
    if (type == 0xEE) return gpt_candidate(image, byte_addressed, check);
    const unsigned status = table[446];
    // Masking bit 7 lets 0x00 and 0x80 through; 0x81 leaves 1 and is refused.
    if ((status & 0x7F) != 0)
        return refused("the first partition entry's status byte is " + sim::hex_byte_0x(status) +
                       ", neither 0x00 nor 0x80: no partition entry");
    const std::uint32_t start = le(table, 446 + 8, 4), count = le(table, 446 + 12, 4);
    if (start == 0) return refused("the first partition entry is empty (start sector 0)");
    if (count == 0) return refused("the first partition entry has 0 sectors");
    if (type == 0x05 || type == 0x0F || type == 0x85)
        return refused("the first partition entry is an extended partition (type " + sim::hex_byte_0x(type) +
                       "): the firmware mounts no logical partition inside it");
    const std::string name = type_name(type);
    // Widened before adding, as start and count together can pass 32 bits: 0xFFFFFFF0 with 0x20
    // sectors ends at 0x10000000F, which within_reach then refuses instead of seeing a small
    // wrapped number.
    return within_reach("the first partition", start, std::uint64_t{start} + count - 1, byte_addressed,
                        "partition type " + sim::hex_byte_0x(type) + (name.empty() ? "" : ", " + name));
}

}  // namespace

VolumeCheck check_volume(const std::string& image_path, bool byte_addressed) {
    VolumeCheck check;
    Image image(image_path);
    const auto table = image.read(0);
    if (!table) return check;
    // All four entries are checked for length, though only the first can be mounted. Without the
    // signature there is no table and the loop does not run.
    for (unsigned entry = 0; entry < 4 && signed_sector(*table); ++entry) {
        const std::size_t at = 446 + 16 * entry;
        const std::uint64_t start = le(*table, at + 8, 4), count = le(*table, at + 12, 4);
        // start + count is one past the last sector, so a partition that ends exactly with the
        // image passes.
        if ((*table)[at + 4] == 0 || count == 0 || start + count <= image.sectors()) continue;
        check.warnings.push_back("partition " + std::to_string(entry + 1) + " (sectors " + std::to_string(start) +
                                 ".." + std::to_string(start + count - 1) + ") runs past the end of the image (" +
                                 std::to_string(image.sectors()) + " sectors): the card is smaller than its " +
                                 "partition table says");
    }

    // The partition first, as the firmware does; then sector 0 as a boot sector.
    const Candidate partition = partition_candidate(image, *table, byte_addressed, check);
    std::string refusal = partition.refusal;
    if (partition.span) {
        const auto boot = image.read(partition.span->at);
        if (!boot) {
            refusal = "the first partition starts at sector " + std::to_string(partition.span->at) +
                      ", past the image's end (" + std::to_string(image.sectors()) + " sectors)";
        } else {
            refusal = boot_refusal(*boot, *partition.span);
            // Accepted: refusal stays empty in the result, but warnings gathered so far are still
            // returned.
            if (refusal.empty()) return check;
        }
    }
    // A jump at byte 0 (0xEB or 0xE9) makes sector 0 a boot sector; without one it is none.
    if ((*table)[0] == 0xEB || (*table)[0] == 0xE9) {
        // No partition limits this volume, so the card's addressing does; the bound's words are
        // made to run on into the number in boot_refusal's text.
        const VolumeSpan whole{0, byte_addressed ? kByteAddressSectors : 0xFFFFFFFFu,
                               byte_addressed ? "the card's byte addresses reach," : "a card's sector numbers reach,",
                               ""};
        const std::string at_zero = boot_refusal(*table, whole);
        if (at_zero.empty()) return check;
        // Both reasons are kept, the partition's first. The prefix that boot_refusal puts before
        // its reason is cut, because this text already names sector 0.
        refusal += "; sector 0, a boot sector itself (a volume without a partition table): " +
                   at_zero.substr(std::string("the boot sector (sector 0) ").size());
    }
    check.refusal = refusal;
    return check;
}

}  // namespace cardlog::tools
