// Mount: the volume geometry found on images made by sfdisk + mkfs.fat,
// checked against what fsck.fat reports about them; hand-made boot sectors
// for the exact address arithmetic, the type that the cluster count decides
// and every field a mount must refuse.
#include <gtest/gtest.h>

#include "Generated_Source/PSoC4/SDCard_File.h"  // the file layer and every layer below it
#include "tests/firmware/fat_volume.h"
#include "tests/support/link_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

constexpr std::uint32_t kSector = 512;

// ---- Images made by the tools -------------------------------------------------

struct ToolImageCase {
    const char* name;
    FatImageRecipe recipe;
    std::uint32_t root_cluster;  // FAT32: move the root directory there (2: leave it)
    std::uint8_t type;           // high nibble of the card type
    std::string type_text = {};  // FAT12/16: written over the boot sector's type text
};

FatImageRecipe volume(unsigned fat_bits, std::uint64_t mib, unsigned sectors_per_cluster = 0, unsigned fats = 2,
                      std::uint32_t start_sector = 2048, unsigned root_entries = 0) {
    FatImageRecipe recipe;
    recipe.fat_bits = fat_bits;
    recipe.image_mib = mib;
    recipe.sectors_per_cluster = sectors_per_cluster;
    recipe.fats = fats;
    recipe.start_sector = start_sector;
    recipe.root_entries = root_entries;
    return recipe;
}

const ToolImageCase kToolImages[] = {
    {"Fat12", volume(12, 8), 2, 0x10},
    {"Fat16TwoFats", volume(16, 32), 2, 0x40},
    {"Fat16OneFat", volume(16, 32, 0, 1), 2, 0x40},
    {"Fat16AtSector63", volume(16, 32, 2, 2, 63, 256), 2, 0x40},
    {"Fat32RootCluster2", volume(32, 64, 1), 2, 0xB0},
    {"Fat32RootCluster37", volume(32, 320, 8), 37, 0xB0},
    {"Fat16With1024RootEntries", volume(16, 32, 0, 2, 2048, 1024), 2, 0x40},
    // The type text is not what decides the FAT type.
    {"Fat12TextSaysFat16", volume(12, 8), 2, 0x10, "FAT16   "},
    {"Fat16TextSaysFat", volume(16, 32), 2, 0x40, "FAT     "},
    // FAT32 by its layout with fewer than 65525 clusters, as fsck.fat reads
    // it: mkfs.fat -F 32 on a small card, and on 2 GiB with 32 KiB clusters.
    {"Fat32LayoutOf62000Clusters", volume(32, 32), 2, 0xB0},
    {"Fat32LayoutOf65518Clusters", volume(32, 2048, 64), 2, 0xB0},
    // The partition's last byte is card address 0xFFFFFFFF.
    {"Fat32EndingAt4GiB", volume(32, 4096, 8), 2, 0xB0},
};

class ToolImageMount : public CardTest, public ::testing::WithParamInterface<ToolImageCase> {};

TEST_P(ToolImageMount, GeometryMatchesWhatFsckReports) {
    const ToolImageCase& c = GetParam();
    FatImage image(c.recipe);
    if (c.root_cluster != 2) {
        image.move_root(c.root_cluster);
        ASSERT_TRUE(image.fsck().sound()) << image.fsck().output;
    }
    if (!c.type_text.empty()) {
        image.write_bytes(image.volume_offset() + 54,
                          std::vector<std::uint8_t>(c.type_text.begin(), c.type_text.end()));
    }
    options_.image_path = image.path();
    const FatReport fs = fsck_report(image);
    const bool fat32 = fs.entry_bits == 32;
    ASSERT_EQ(fs.entry_bits, c.recipe.fat_bits);
    if (fat32) {
        ASSERT_EQ(fs.root_cluster, c.root_cluster) << "fsck.fat sees the moved root directory";
    }

    fresh([&c, &fs, fat32](Session& s) {
        EXPECT_EQ(bring_up(s), c.type | 0x02u);
        EXPECT_EQ(SDCard_CardType & 0xF0u, c.type);
        EXPECT_EQ(SDCard_MemoryStart, c.recipe.start_sector);
        EXPECT_EQ(SDCard_ClusterSize, fs.bytes_per_cluster / kSector);
        EXPECT_EQ(SDCard_Fat1Start, fs.first_fat / kSector);
        EXPECT_EQ(SDCard_Fat2Start, fs.fats > 1 ? (fs.first_fat + fs.bytes_per_fat) / kSector : 0u);
        EXPECT_EQ(SDCard_FatCount, fs.fats);
        EXPECT_EQ(SDCard_DataStart, fs.data_area / kSector);
        EXPECT_EQ(SDCard_ClusterCount, fs.data_clusters);
        if (fat32) {
            // The root directory is the chain that starts at its cluster.
            EXPECT_EQ(SDCard_DirStart, (fs.data_area + (fs.root_cluster - 2) * fs.bytes_per_cluster) / kSector);
            EXPECT_EQ(SDCard_DirFat, fs.root_cluster);
            EXPECT_EQ(SDCard_CurStart[2], fs.root_cluster);
            EXPECT_EQ(SDCard_FatEnd, 0x0FFFFFFFu);
            EXPECT_EQ(SDCard_FatEntrySize, 4u);
            EXPECT_EQ(SDCard_DirSize, 0xFFFEu);
            EXPECT_EQ(SDCard_RootEntries, 0u);
        } else {
            EXPECT_EQ(SDCard_DirStart, fs.root_dir / kSector);
            EXPECT_EQ(SDCard_DirFat, 0u);
            EXPECT_EQ(SDCard_CurStart[2], 0u);
            EXPECT_EQ(SDCard_FatEnd, 0xFFFFu);
            EXPECT_EQ(SDCard_FatEntrySize, 2u);
            EXPECT_EQ(SDCard_DirSize, fs.root_entries);
            EXPECT_EQ(SDCard_RootEntries, fs.root_entries);
        }
        EXPECT_EQ(SDCard_BuffLoc, SDCard_NO_SECT);
    });
}

INSTANTIATE_TEST_SUITE_P(Link, ToolImageMount, ::testing::ValuesIn(kToolImages), CaseName{});

// ---- Hand-made boot sectors ------------------------------------------------------

constexpr std::uint32_t kStart = 63;  // partition start sector of the hand-made cards

struct WorkedCase {
    const char* name;
    Bpb bpb;
    std::uint8_t type;
    // sector numbers
    std::uint32_t fat1, fat2, dir, data;
};

Bpb with_root_entries(Bpb b, std::uint16_t entries) {
    b.root_entries = entries;
    return b;
}

const WorkedCase kWorked[] = {
    {"Fat12ByItsClusterCount", kFat12Bpb, 0x10, 64, 307, 550, 582},  // its type text says FAT16
    {"Fat16ByItsClusterCount", kFat16Bpb, 0x40, 64, 128, 192, 224},
    // 500 entries take 31.25 sectors: the data area starts at the next sector.
    {"Fat16RootEntriesNoMultipleOf16", with_root_entries(kFat16Bpb, 500), 0x40, 64, 128, 192, 224},
    {"Fat32RootCluster2", fat32_bpb(2), 0xB0, 95, 1119, 2143, 2143},
    {"Fat32RootCluster5", fat32_bpb(5), 0xB0, 95, 1119, 2146, 2143},
    // 16033 clusters in a FAT32 layout: FAT32 whatever the count says.
    {"Fat32ByItsLayout", {8, 1, 32, 2, 0, 128, 16321, true, 2}, 0xB0, 95, 223, 351, 351},
};

class WorkedExample : public CardTest, public ::testing::WithParamInterface<WorkedCase> {};

TEST_P(WorkedExample, AddressesFollowFromTheBootSector) {
    const WorkedCase& c = GetParam();
    HandCard card(c.bpb.card_mib);
    options_.image_path = card.path();
    card.partition(kStart);
    put_boot(card, kStart, c.bpb);
    fresh([&c](Session& s) {
        EXPECT_EQ(bring_up(s), c.type | 0x02u);
        EXPECT_EQ(SDCard_MemoryStart, kStart);
        EXPECT_EQ(SDCard_ClusterSize, c.bpb.spc);
        EXPECT_EQ(SDCard_Fat1Start, c.fat1);
        EXPECT_EQ(SDCard_Fat2Start, c.fat2);
        EXPECT_EQ(SDCard_DirStart, c.dir);
        EXPECT_EQ(SDCard_DataStart, c.data);
        EXPECT_EQ(SDCard_DirFat, c.bpb.root_cluster);
        EXPECT_EQ(SDCard_FatEntrySize, c.type == 0xB0 ? 4u : 2u);
        std::uint32_t table = 0;
        run_driver(s, [&table] { table = SDCard_GetTable(); });
        EXPECT_EQ(table, kStart);
    });
}

INSTANTIATE_TEST_SUITE_P(Link, WorkedExample, ::testing::ValuesIn(kWorked), CaseName{});

// ---- What a mount refuses ----------------------------------------------------------

// One field of a usable card changed. After the refusal the type nibble is
// 0 and the file calls write nothing to the card.
struct RefusalCase {
    const char* name;
    Bpb bpb;
    std::uint32_t part_start = kStart;
    std::uint32_t part_count = 0;  // 0: to the end of the card
    bool table_signed = true;
    bool boot_signed = true;
};

Bpb with(Bpb b, void (*change)(Bpb&)) {
    change(b);
    return b;
}

const RefusalCase kRefusals[] = {
    {"NoTableSignature", kFat16Bpb, kStart, 0, false},
    {"NoBootSignature", kFat16Bpb, kStart, 0, true, false},
    {"PartitionAtSector0", kFat16Bpb, 0},
    {"PartitionPast4GiB", kFat16Bpb, kStart, 0x800001u - kStart},      // its last sector just past
    {"PartitionStartPast4GiB", kFat16Bpb, 0x800000u + kStart, 16321},  // its byte address wraps to the boot sector
    {"VolumeLargerThanItsPartition", kFat16Bpb, kStart, 16320},
    {"Sectors1024Bytes", with(kFat16Bpb, [](Bpb& b) { b.bytes_per_sector = 1024; })},
    {"SectorsPerCluster0", with(kFat16Bpb, [](Bpb& b) { b.spc = 0; })},
    {"SectorsPerCluster3", with(kFat16Bpb, [](Bpb& b) { b.spc = 3; })},
    {"ReservedSectors0", with(kFat16Bpb, [](Bpb& b) { b.reserved = 0; })},
    {"FatCount0", with(kFat16Bpb, [](Bpb& b) { b.fats = 0; })},
    {"FatSize0", with(kFat16Bpb, [](Bpb& b) { b.fat_size = 0; })},
    {"TotalSectors0", with(kFat16Bpb, [](Bpb& b) { b.total = 0; })},
    {"FatTooSmallForItsClusters", with(kFat16Bpb, [](Bpb& b) { b.fat_size = 63; })},
    {"NoDataArea", with(kFat16Bpb, [](Bpb& b) { b.reserved = 16300; })},
    {"Fat32RootCluster0", fat32_bpb(0)},
    {"Fat32RootCluster1", fat32_bpb(1)},
    {"Fat32RootClusterPastTheLast", fat32_bpb(128931)},
    // Layouts that contradict the type the cluster count gives: no root
    // area where one is due, or one where none may be.
    {"Fat16ByCountWithRootEntries0", with(kFat16Bpb, [](Bpb& b) { b.root_entries = 0; })},
    {"Fat16ByCountWith16BitFatSize0", with(kFat16Bpb, [](Bpb& b) { b.fat32_layout = true; })},
    {"Fat32ByCountWithRootEntries", with(fat32_bpb(2), [](Bpb& b) { b.root_entries = 512; })},
};

class Refusal : public CardTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, LeavesNoVolumeAndNothingWritten) {
    const RefusalCase& c = GetParam();
    HandCard card(c.bpb.card_mib);
    options_.image_path = card.path();
    card.partition(c.part_start, c.part_count);
    if (!c.table_signed) card.put16(0, 510, 0);
    const std::uint32_t boot = c.part_start < 0x800000u ? c.part_start : kStart;
    put_boot(card, boot, c.bpb);
    if (!c.boot_signed) card.put16(boot, 510, 0);
    fresh([](Session& s) {
        EXPECT_EQ(bring_up(s), 0x02u) << "no volume";
        EXPECT_EQ(SDCard_DataStart, 0u) << "geometry reset";
        expect_nothing_written(s);
    });
}

INSTANTIATE_TEST_SUITE_P(Link, Refusal, ::testing::ValuesIn(kRefusals), CaseName{});

// ---- FAT32 then FAT16 ------------------------------------------------------------

TEST_F(CardTest, Fat16MountAfterFat32MountSetsTheFat16Limits) {
    constexpr std::uint32_t kFat16Boot = 1000;
    HandCard card(64);
    options_.image_path = card.path();
    card.partition(kStart);
    put_boot(card, kStart, fat32_bpb(5));
    put_boot(card, kFat16Boot, kFat16Bpb);
    fresh([](Session& s) {
        ASSERT_EQ(bring_up(s), 0xB2u);
        ASSERT_EQ(SDCard_DirSize, 0xFFFEu);
        std::uint8_t status = 0x5A;
        run_driver(s, [&status] { status = SDCard_GetBoot(kFat16Boot); });
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(SDCard_CardType, 0x42u);
        EXPECT_EQ(SDCard_DirSize, 512u);
        EXPECT_EQ(SDCard_FatEntrySize, 2u);
        EXPECT_EQ(SDCard_FatEnd, 0xFFFFu);
        EXPECT_EQ(SDCard_DirFat, 0u);
        EXPECT_EQ(SDCard_CurStart[2], 0u);
        EXPECT_EQ(SDCard_DirStart, kFat16Boot + 1 + 2 * 64);
    });
}

}  // namespace
}  // namespace cardlog::test
