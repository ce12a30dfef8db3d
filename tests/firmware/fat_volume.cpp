/*
 * Gives the mount tests two sources of FAT geometry: values parsed from the fsck.fat report of an
 * image, and cards built field by field on an unformatted one. The report counts bytes from the
 * start of the volume, so the partition start is added to turn them into card addresses. The
 * hand-made card is addressed by sector and offset, and its number setters all end in one
 * little-endian writer.
 */
#include "fat_volume.h"

#include <regex>
#include <stdexcept>
#include <vector>

namespace cardlog::test {

namespace {

constexpr std::uint64_t kSector = 512;

// Returns the first capture group of the first match; a report without the line throws, so a
// missing value cannot pass as 0.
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
    r.entry_bits = static_cast<unsigned>(field(report, R"(\d+ FATs, (\d+) bit entries)"));
    r.fats = static_cast<unsigned>(field(report, R"((\d+) FATs, \d+ bit entries)"));
    r.first_fat = base + field(report, R"(First FAT starts at byte (\d+))");
    r.bytes_per_fat = field(report, R"((\d+) bytes per FAT)");
    r.data_area = base + field(report, R"(Data area starts at byte (\d+))");
    r.bytes_per_cluster = field(report, R"((\d+) bytes per cluster)");
    r.data_clusters = static_cast<std::uint32_t>(field(report, R"((\d+) data clusters)"));
    // The root is reported as a cluster for FAT32 and as a byte offset with an entry count
    // otherwise; asking for the wrong one would throw.
    if (r.entry_bits == 32) {
        r.root_cluster = static_cast<std::uint32_t>(field(report, R"(Root directory start at cluster (\d+))"));
    } else {
        r.root_dir = base + field(report, R"(Root directory starts at byte (\d+))");
        r.root_entries = static_cast<unsigned>(field(report, R"((\d+) root directory entries)"));
    }
    return r;
}

namespace {

FatImageRecipe unformatted(unsigned mib) {
    FatImageRecipe recipe;
    recipe.image_mib = mib;
    recipe.format = false;
    return recipe;
}

}  // namespace

HandCard::HandCard(unsigned mib) : image_(unformatted(mib)), sectors_((mib << 20) / kSector) {}

void HandCard::partition(std::uint32_t start, std::uint32_t count) {
    put32(0, 446 + 8, start);
    // A count of 0 fills the card: 4 MiB are 8192 sectors, so a start of 2048 gives 6144.
    put32(0, 446 + 12, count != 0 ? count : sectors_ - start);
    sign(0);
}

// Stored low byte first, so 0x55 lands at 510 and 0xAA at 511.
void HandCard::sign(std::uint32_t sector) { put16(sector, 510, 0xAA55); }

void HandCard::put8(std::uint32_t sector, unsigned offset, std::uint8_t value) { put_le(sector, offset, value, 1); }

void HandCard::put16(std::uint32_t sector, unsigned offset, std::uint16_t value) { put_le(sector, offset, value, 2); }

void HandCard::put32(std::uint32_t sector, unsigned offset, std::uint32_t value) { put_le(sector, offset, value, 4); }

void HandCard::text(std::uint32_t sector, unsigned offset, const std::string& value) {
    image_.write_bytes(sector * kSector + offset, std::vector<std::uint8_t>(value.begin(), value.end()));
}

void HandCard::put_le(std::uint32_t sector, unsigned offset, std::uint32_t value, unsigned width) {
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    // kSector is 64 bits wide, so the product does not wrap for sectors beyond 4 GiB.
    image_.write_bytes(sector * kSector + offset, bytes);
}

}  // namespace cardlog::test
