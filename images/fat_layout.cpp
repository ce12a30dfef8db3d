/*
 * Decodes raw FAT volume bytes: a boot sector becomes a geometry, a FAT becomes entries and
 * cluster chains, and 32-byte directory entries become cluster numbers, sizes and timestamps. The
 * geometry comes first, since its width and cluster count tell the table how to unpack its bytes
 * and where the volume ends. A directory entry's first cluster then starts a chain, whose clusters
 * the geometry turns into byte offsets on the card. Malformed boot sectors, tables and chains
 * throw std::runtime_error.
 */
#include "fat_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace cardlog::test {

namespace {

// Folds from the highest byte down, so the bytes 34 12 give 0x1234. Widths above 4 would overflow
// the result, and the caller must ensure the bytes exist.
std::uint32_t le(const std::uint8_t* p, unsigned width) {
    std::uint32_t value = 0;
    for (unsigned i = width; i-- > 0;) value = (value << 8) | p[i];
    return value;
}

}  // namespace

// Passing the number of FATs as the copy gives the end of the last one, which is how the root
// directory is found.
std::uint64_t FatGeometry::fat_offset(unsigned copy) const {
    return volume_offset + std::uint64_t{reserved_sectors} * 512 + copy * fat_bytes();
}

std::uint64_t FatGeometry::root_dir_offset() const { return fat_offset(fats); }

std::uint64_t FatGeometry::data_offset() const {
    // A fixed root fills whole sectors: 500 entries take 16000 bytes, rounded up to 16384. On
    // FAT32 the root lives in clusters and takes no space here.
    return root_dir_offset() + (fat_bits == 32 ? 0 : (std::uint64_t{root_entries} * 32 + 511) / 512 * 512);
}

std::uint64_t FatGeometry::cluster_offset(std::uint32_t cluster) const {
    // The data area begins with cluster 2. The subtraction is unsigned, so 0 or 1 would wrap to a
    // huge offset.
    return data_offset() + std::uint64_t{cluster - 2} * cluster_bytes();
}

FatGeometry parse_boot_sector(const std::vector<std::uint8_t>& s, std::uint64_t volume_offset) {
    if (s.size() < 512) throw std::runtime_error("boot sector: short read");
    if (le(&s[11], 2) != 512) throw std::runtime_error("boot sector: sector size is not 512");
    FatGeometry g;
    g.volume_offset = volume_offset;
    g.sectors_per_cluster = s[13];
    g.reserved_sectors = le(&s[14], 2);
    g.fats = s[16];
    g.root_entries = le(&s[17], 2);
    // A zero 16-bit sector count means that the 32-bit field holds it.
    g.total_sectors = le(&s[19], 2) != 0 ? le(&s[19], 2) : le(&s[32], 4);
    const std::uint32_t fat16_size = le(&s[22], 2);
    g.sectors_per_fat = fat16_size != 0 ? fat16_size : le(&s[36], 4);
    if (g.sectors_per_cluster == 0 || g.fats == 0 || g.sectors_per_fat == 0 || g.reserved_sectors == 0)
        throw std::runtime_error("boot sector: no FAT geometry");
    const std::uint32_t root_sectors = (g.root_entries * 32 + 511) / 512;
    const std::uint32_t meta = g.reserved_sectors + g.fats * g.sectors_per_fat + root_sectors;
    if (g.total_sectors <= meta) throw std::runtime_error("boot sector: no data area");
    // Leftover sectors too few for a cluster are dropped: 100 sectors at 8 per cluster give 12.
    g.cluster_count = (g.total_sectors - meta) / g.sectors_per_cluster;
    // A FAT32 layout (no 16-bit FAT size, no fixed root) is FAT32 whatever
    // its cluster count, as fsck.fat and Linux read it; otherwise the count decides.
    const bool fat32_layout = fat16_size == 0 && g.root_entries == 0;
    g.fat_bits = fat32_layout ? 32 : g.cluster_count < 4085 ? 12 : g.cluster_count < 65525 ? 16 : 32;
    if (g.fat_bits == 32) g.root_cluster = le(&s[44], 4);
    return g;
}

FatTable::FatTable(std::vector<std::uint8_t> bytes, unsigned fat_bits, std::uint32_t cluster_count)
    : bytes_(std::move(bytes)), bits_(fat_bits), cluster_count_(cluster_count) {
    // Entries 0 and 1 precede the first cluster's, hence the 2. Counting in bits suits FAT12: 100
    // clusters need 102 * 12 = 1224 bits, or 153 bytes. entry() relies on this and checks only the
    // cluster number.
    if (std::uint64_t{cluster_count_ + 2} * bits_ > std::uint64_t{bytes_.size()} * 8)
        throw std::runtime_error("FAT shorter than its volume's clusters");
}

std::uint32_t FatTable::entry(std::uint32_t cluster) const {
    if (cluster > last_cluster()) throw std::runtime_error("FAT entry of cluster " + std::to_string(cluster) +
                                                           " lies beyond the volume");
    switch (bits_) {
    case 12: {
        // Two 12-bit entries share three bytes: cluster 4 takes the low 12 bits from byte 6,
        // cluster 5 the high 12 from byte 7.
        const std::uint32_t pair = le(&bytes_[cluster + cluster / 2], 2);
        return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
    }
    case 16: return le(&bytes_[cluster * 2], 2);
    // The top four bits of a FAT32 entry are reserved, so they must not reach the comparisons with
    // end marks or zero.
    default: return le(&bytes_[cluster * 4], 4) & 0x0FFFFFFF;
    }
}

bool FatTable::is_end(std::uint32_t value) const {
    return value >= (bits_ == 12 ? 0xFF8u : bits_ == 16 ? 0xFFF8u : 0x0FFFFFF8u);
}

std::vector<std::uint32_t> FatTable::chain(std::uint32_t first) const {
    std::vector<std::uint32_t> clusters;
    std::uint32_t cluster = first;
    for (;;) {
        // Also stops links to cluster 1 and bad-cluster marks, which is_end() does not accept.
        if (cluster < 2 || cluster > last_cluster())
            throw std::runtime_error("chain from " + std::to_string(first) + " reaches cluster " +
                                     std::to_string(cluster));
        // A chain without repeats cannot hold more clusters than the volume, so exceeding that
        // proves a loop without tracking visited clusters.
        if (clusters.size() > cluster_count_)
            throw std::runtime_error("chain from " + std::to_string(first) + " loops");
        clusters.push_back(cluster);
        const std::uint32_t next = entry(cluster);
        if (is_end(next)) return clusters;
        if (next == 0) throw std::runtime_error("chain from " + std::to_string(first) + " runs into free cluster " +
                                                std::to_string(cluster) + "'s entry");
        cluster = next;
    }
}

std::uint32_t FatTable::free_count() const {
    std::uint32_t count = 0;
    for (std::uint32_t c = 2; c <= last_cluster(); ++c) count += is_free(c) ? 1 : 0;
    return count;
}

// Gives the 11-byte form stored on disk, padded with spaces and without the dot.
std::string short_name(const std::string& name) {
    const std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) throw std::runtime_error("not an 8.3 name: " + name);
    base.resize(8, ' ');
    ext.resize(3, ' ');
    std::string result = base + ext;
    // The unsigned char parameter matters: toupper is undefined for negative values, which a plain
    // char can hold.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

// The cluster number is split: its low half is at byte 26, its high half at byte 20.
std::uint32_t DirEntry::first_cluster() const { return le(&raw[26], 2) | le(&raw[20], 2) << 16; }

std::uint32_t DirEntry::size() const { return le(&raw[28], 4); }

namespace {

// FAT date: bits 9..15 years since 1980, 5..8 month, 0..4 day.
std::string fat_date(std::uint32_t date) {
    char text[16];
    // Fields are printed unchecked, so a zero date reads 1980-00-00.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    return text;
}

// FAT time: bits 11..15 hours, 5..10 minutes, 0..4 seconds / 2.
std::string fat_time(std::uint32_t time) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", time >> 11, (time >> 5) & 0x3F, 2 * (time & 0x1F));
    return text;
}

}  // namespace

std::string DirEntry::created() const {
    // Byte 13 adds hundredths of a second, 0 to 199, to the two-second steps.
    const unsigned hundredths = raw[13];
    const std::uint32_t time = le(&raw[14], 2);
    char seconds[8];
    // Step value 5 with 150 hundredths gives 10 + 1 seconds and 50 hundredths: 11.50. It replaces
    // the seconds cut from fat_time()'s text.
    std::snprintf(seconds, sizeof seconds, "%02u.%02u", 2 * (time & 0x1F) + hundredths / 100, hundredths % 100);
    return fat_date(le(&raw[16], 2)) + " " + fat_time(time).substr(0, 6) + seconds;
}

std::string DirEntry::accessed() const { return fat_date(le(&raw[18], 2)); }

std::string DirEntry::written() const { return fat_date(le(&raw[24], 2)) + " " + fat_time(le(&raw[22], 2)); }

}  // namespace cardlog::test
