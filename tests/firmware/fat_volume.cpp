/*
 * Builds the cards the mount tests read and supplies the figures to compare them with. For a
 * volume made by the tools, the text report of fsck.fat is picked apart with regular expressions
 * into numbers. For a hand-made card, partition tables, boot sectors and GPT structures all go
 * through the same little-endian byte writer into an unformatted image. Fields that are not
 * written keep what the card held, so the layouts rely on starting from zero bytes. A GPT header
 * has to be sealed after its last change, because its checksum covers the header fields.
 */
#include "fat_volume.h"

#include <algorithm>
#include <regex>
#include <stdexcept>
#include <vector>

#include "SDCard_File.h"  // the file layer and every layer below it

namespace cardlog::test {

namespace {

constexpr std::uint64_t kSector = 512;

// The pattern needs one capture group of decimal digits; the first match in the report wins. A
// missing line throws with the whole report, so a changed wording cannot pass as a zero.
std::uint64_t field(const std::string& report, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex(pattern)))
        throw std::runtime_error("fsck.fat report lacks /" + pattern + "/:\n" + report);
    return std::stoull(m[1].str());
}

}  // namespace

FatReport fsck_report(const FatImage& image) {
    const std::uint64_t base = image.volume_offset();
    const std::string report = image.fsck_verbose();
    FatReport r;
    // One report line feeds both fields: "2 FATs, 16 bit entries" gives 16 here and 2 below.
    r.entry_bits = static_cast<unsigned>(field(report, R"(\d+ FATs, (\d+) bit entries)"));
    r.fats = static_cast<unsigned>(field(report, R"((\d+) FATs, \d+ bit entries)"));
    // The report counts bytes from the start of the volume, so the partition start is added to
    // positions but not to sizes.
    r.first_fat = base + field(report, R"(First FAT starts at byte (\d+))");
    r.bytes_per_fat = field(report, R"((\d+) bytes per FAT)");
    r.data_area = base + field(report, R"(Data area starts at byte (\d+))");
    r.bytes_per_cluster = field(report, R"((\d+) bytes per cluster)");
    r.data_clusters = static_cast<std::uint32_t>(field(report, R"((\d+) data clusters)"));
    // A FAT32 root directory is a cluster chain without a fixed place or entry count, so only one
    // of the two groups is looked up and the other stays 0.
    if (r.entry_bits == 32) {
        r.root_cluster = static_cast<std::uint32_t>(field(report, R"(Root directory start at cluster (\d+))"));
    } else {
        r.root_dir = base + field(report, R"(Root directory starts at byte (\d+))");
        r.root_entries = static_cast<unsigned>(field(report, R"((\d+) root directory entries)"));
    }
    return r;
}

namespace {

FatImageRecipe unformatted(std::uint64_t mib) {
    FatImageRecipe recipe;
    recipe.image_mib = mib;
    recipe.format = false;
    return recipe;
}

}  // namespace

HandCard::HandCard(std::uint64_t mib) : image_(unformatted(mib)), sectors_((mib << 20) / kSector) {}

void HandCard::partition(std::uint32_t start, std::uint32_t count) {
    put32(0, 446 + 8, start);
    // On a 1 MiB card (2048 sectors) a start of 63 with count 0 gives 1985. The start must not lie
    // beyond the card: the unsigned difference would wrap and be capped at 0xFFFFFFFF.
    put32(0, 446 + 12, count != 0 ? count : static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors_ - start, 0xFFFFFFFF)));
    sign(0);
}

void HandCard::sign(std::uint32_t sector) { put16(sector, 510, 0xAA55); }

void HandCard::put8(std::uint32_t sector, unsigned offset, std::uint8_t value) { put_le(sector, offset, value, 1); }

void HandCard::put16(std::uint32_t sector, unsigned offset, std::uint16_t value) { put_le(sector, offset, value, 2); }

void HandCard::put32(std::uint32_t sector, unsigned offset, std::uint32_t value) { put_le(sector, offset, value, 4); }

void HandCard::text(std::uint32_t sector, unsigned offset, const std::string& value) {
    image_.write_bytes(sector * kSector + offset, std::vector<std::uint8_t>(value.begin(), value.end()));
}

std::vector<std::uint8_t> HandCard::read(std::uint32_t sector, unsigned offset, std::size_t count) const {
    return image_.read_bytes(std::uint64_t{sector} * kSector + offset, count);
}

// Lowest byte first: 0xAA55 with width 2 is stored as 55 AA. Bits above the width are dropped.
void HandCard::put_le(std::uint32_t sector, unsigned offset, std::uint32_t value, unsigned width) {
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    image_.write_bytes(sector * kSector + offset, bytes);
}

// Only the fields of the chosen layout are written. The 16-bit FAT size and total stay 0 for a
// large FAT32 volume only because the sector was zero before.
void put_boot(HandCard& card, std::uint32_t sector, const Bpb& b) {
    card.put16(sector, 11, b.bytes_per_sector);
    card.put8(sector, 13, b.spc);
    card.put16(sector, 14, b.reserved);
    card.put8(sector, 16, b.fats);
    card.put16(sector, 17, b.root_entries);
    // A total of 65535 still fits the 16-bit field; 65536 is the first to go to offset 32.
    if (b.total > 0xFFFF) {
        card.put32(sector, 32, b.total);
    } else {
        card.put16(sector, 19, static_cast<std::uint16_t>(b.total));
    }
    if (b.fat32_layout) {
        card.put32(sector, 36, b.fat_size);
        card.put32(sector, 44, b.root_cluster);
        card.put16(sector, 48, b.fsinfo);
        card.text(sector, 82, "FAT32   ");
    } else {
        card.put16(sector, 22, static_cast<std::uint16_t>(b.fat_size));
        card.text(sector, 54, "FAT16   ");
    }
    card.sign(sector);
}

void expect_nothing_written(Session& s) {
    s.bus().set_keep_log(true);
    run_driver(s, [] {
        const std::uint8_t fp = SDCard_fopen(reinterpret_cast<std::uint8_t*>(const_cast<char*>("file1.txt")),
                                             reinterpret_cast<std::uint8_t*>(const_cast<char*>("w")));
        // 2 is the open's failure value, one past the handles 0 and 1; it is passed on to the
        // calls below as a caller without a check would do.
        EXPECT_EQ(fp, 2u);
        (void)SDCard_fputcs(reinterpret_cast<std::uint8_t*>(const_cast<char*>("x")), fp);
        (void)SDCard_fclose(fp);
        SDCard_fflush(0u);
    });
    // 0x58 is 0x40 + 24, the first byte of a CMD24 (single block write) frame.
    EXPECT_TRUE(windows_of(cs_windows(s.bus().log()), 0x58).empty()) << "nothing written";
}

// Bitwise, lowest bit first, with the reflected polynomial. Empty input gives 0, and the text
// "123456789" gives 0xCBF43926.
std::uint32_t crc32(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

void put_gpt(HandCard& card, const std::vector<GptEntry>& entries, std::uint64_t last_usable, std::uint32_t count,
             std::uint32_t entry_size) {
    card.put8(0, 446 + 4, 0xEE);
    card.put32(0, 446 + 8, 1);
    card.put32(0, 446 + 12, static_cast<std::uint32_t>(std::min<std::uint64_t>(card.sectors() - 1, 0xFFFFFFFF)));
    card.sign(0);
    card.text(1, 0, "EFI PART");
    card.put32(1, 8, 0x00010000);  // revision 1.0
    card.put32(1, 12, 92);         // header size
    card.put32(1, 24, 1);          // this header's sector
    card.put32(1, 40, 34);         // first usable sector
    card.put32(1, 48, static_cast<std::uint32_t>(last_usable));
    card.put32(1, 52, static_cast<std::uint32_t>(last_usable >> 32));
    card.put32(1, 72, 2);          // entry array
    // The count may exceed the entries passed in; the remaining slots stay zero, which GPT takes
    // as unused.
    card.put32(1, 80, count);
    card.put32(1, 84, entry_size);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // With 128-byte entries four fit a sector: entry 4 lies at 1024 + 512 = 1536, which is
        // sector 3, offset 0.
        const std::uint64_t at = 2 * kSector + i * entry_size;
        const auto sector = static_cast<std::uint32_t>(at / kSector);
        const auto offset = static_cast<unsigned>(at % kSector);
        card.text(sector, offset, std::string(entries[i].type.begin(), entries[i].type.end()));
        card.put32(sector, offset + 32, static_cast<std::uint32_t>(entries[i].first));
        card.put32(sector, offset + 36, static_cast<std::uint32_t>(entries[i].first >> 32));
        card.put32(sector, offset + 40, static_cast<std::uint32_t>(entries[i].last));
        card.put32(sector, offset + 44, static_cast<std::uint32_t>(entries[i].last >> 32));
    }
    seal_gpt(card);
}

void seal_gpt(HandCard& card) {
    // The checksum is defined over the header with its own field zero. Without this step a second
    // sealing would take in the old value and give a wrong result.
    card.put32(1, 16, 0);
    card.put32(1, 16, crc32(card.read(1, 0, 92)));
}

}  // namespace cardlog::test
