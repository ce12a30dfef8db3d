// Mount: the volume geometry found on images made by sfdisk + mkfs.fat,
// checked against what fsck.fat reports about them, and on small hand-made
// boot sectors for the exact address arithmetic and the type recognition.
#include <gtest/gtest.h>

#include "SDCard_FS.h"
#include "fat_volume.h"
#include "link_support.h"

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
};

class ToolImageMount : public CardTest, public ::testing::WithParamInterface<ToolImageCase> {};

TEST_P(ToolImageMount, GeometryMatchesWhatFsckReports) {
    const ToolImageCase& c = GetParam();
    FatImage image(c.recipe);
    if (c.root_cluster != 2) {
        image.move_root(c.root_cluster);
        ASSERT_TRUE(image.fsck().sound()) << image.fsck().output;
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
        EXPECT_EQ(SDCard_MemoryStart, c.recipe.start_sector * kSector);
        EXPECT_EQ(SDCard_ClusterSize, fs.bytes_per_cluster / kSector);
        EXPECT_EQ(SDCard_Fat1Start, fs.first_fat);
        EXPECT_EQ(SDCard_Fat2Start, fs.fats > 1 ? fs.first_fat + fs.bytes_per_fat : 0u);
        EXPECT_EQ(SDCard_DataStart, fs.data_area);
        EXPECT_EQ(SDCard_ClusterCount, fs.data_clusters);
        if (fat32) {
            // The root directory is the chain that starts at its cluster.
            EXPECT_EQ(SDCard_DirStart, fs.data_area + (fs.root_cluster - 2) * fs.bytes_per_cluster);
            EXPECT_EQ(SDCard_DirFat, fs.root_cluster);
            EXPECT_EQ(SDCard_CurStart[2], fs.root_cluster);
            EXPECT_EQ(SDCard_FatEnd, 0x0FFFFFFFu);
            EXPECT_EQ(SDCard_FatEntrySize, 4u);
            EXPECT_EQ(SDCard_DirSize, 0xFFFEu);
            EXPECT_EQ(SDCard_RootEntries, 0u);
        } else {
            EXPECT_EQ(SDCard_DirStart, fs.root_dir);
            EXPECT_EQ(SDCard_DirFat, 0u);
            EXPECT_EQ(SDCard_CurStart[2], 0u);
            EXPECT_EQ(SDCard_FatEnd, 0xFFFFu);
            EXPECT_EQ(SDCard_FatEntrySize, 2u);
            EXPECT_EQ(SDCard_DirSize, 512u);
            EXPECT_EQ(SDCard_RootEntries, fs.root_entries);
        }
        EXPECT_EQ(SDCard_BuffLoc, 0u);
    });
}

INSTANTIATE_TEST_SUITE_P(Link, ToolImageMount, ::testing::ValuesIn(kToolImages),
                         CaseName{});

// ---- Hand-made boot sectors ------------------------------------------------------

constexpr std::uint32_t kStart = 63;  // partition start sector of the hand-made cards
constexpr unsigned kHandCardMib = 1;
constexpr std::uint32_t kHandVolumeSectors = (kHandCardMib << 20) / kSector - kStart;

// The FAT16 volume: 1 reserved sector, 2 FATs of 243 sectors, 512 root
// entries, 32 sectors per cluster.
void put_fat16_boot(HandCard& card, std::uint32_t sector, const std::string& type_text = "FAT16   ") {
    card.put8(sector, 13, 32);
    card.put16(sector, 14, 1);
    card.put8(sector, 16, 2);
    card.put16(sector, 17, 512);
    card.put16(sector, 22, 243);
    card.put32(sector, 32, kHandVolumeSectors);
    card.text(sector, 54, type_text);
}

// The FAT32 volume: 32 reserved sectors, 2 FATs of 400 sectors, 8 sectors per
// cluster, root directory at the given cluster.
void put_fat32_boot(HandCard& card, std::uint32_t sector, std::uint32_t root_cluster) {
    card.put8(sector, 13, 8);
    card.put16(sector, 14, 32);
    card.put8(sector, 16, 2);
    card.put32(sector, 32, kHandVolumeSectors);
    card.put32(sector, 36, 400);
    card.put32(sector, 44, root_cluster);
    card.text(sector, 82, "FAT32   ");
}

struct WorkedCase {
    const char* name;
    bool fat32;
    std::uint32_t root_cluster;
    std::uint8_t type;
    std::uint8_t cluster_size;
    // sector numbers
    std::uint32_t fat1, fat2, dir, data;
};

const WorkedCase kWorked[] = {
    {"Fat16", false, 0, 0x40, 32, 64, 307, 550, 582},
    {"Fat32RootCluster2", true, 2, 0xB0, 8, 95, 495, 895, 895},
    {"Fat32RootCluster5", true, 5, 0xB0, 8, 95, 495, 919, 895},
};

class WorkedExample : public CardTest, public ::testing::WithParamInterface<WorkedCase> {};

TEST_P(WorkedExample, AddressesFollowFromTheBootSector) {
    const WorkedCase& c = GetParam();
    HandCard card(kHandCardMib);
    options_.image_path = card.path();
    card.partition_start(kStart);
    if (c.fat32) {
        put_fat32_boot(card, kStart, c.root_cluster);
    } else {
        put_fat16_boot(card, kStart);
    }
    fresh([&c](Session& s) {
        EXPECT_EQ(bring_up(s), c.type | 0x02u);
        EXPECT_EQ(SDCard_MemoryStart, kStart * kSector);
        EXPECT_EQ(SDCard_ClusterSize, c.cluster_size);
        EXPECT_EQ(SDCard_Fat1Start, c.fat1 * kSector);
        EXPECT_EQ(SDCard_Fat2Start, c.fat2 * kSector);
        EXPECT_EQ(SDCard_DirStart, c.dir * kSector);
        EXPECT_EQ(SDCard_DataStart, c.data * kSector);
        EXPECT_EQ(SDCard_DirFat, c.root_cluster);
        std::uint32_t table = 0;
        run_driver(s, [&table] { table = SDCard_GetTable(); });
        EXPECT_EQ(table, kStart * kSector);
    });
}

INSTANTIATE_TEST_SUITE_P(Link, WorkedExample, ::testing::ValuesIn(kWorked),
                         CaseName{});

// ---- Type recognition --------------------------------------------------------------

struct TypeCase {
    const char* name;
    std::string at54, at82;
    std::uint8_t type;
};

const TypeCase kTypes[] = {
    {"Fat16", "FAT16   ", "", 0x40},
    {"Fat12", "FAT12   ", "", 0x10},
    {"Fat32", "", "FAT32   ", 0xB0},
    {"Fat16TextWinsOverFat32Text", "FAT16   ", "FAT32   ", 0x40},
    {"FatWithBlanksHidesFat32Text", "FAT     ", "FAT32   ", 0x00},
    {"OnlyFiveCharactersCompared", "FAT16XYZ", "", 0x40},
    {"OtherFatNumber", "FAT18   ", "", 0x00},
    {"NoText", "", "", 0x00},
};

class TypeRecognition : public CardTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(TypeRecognition, ComesFromTheTypeTexts) {
    const TypeCase& c = GetParam();
    HandCard card(kHandCardMib);
    options_.image_path = card.path();
    card.partition_start(kStart);
    put_fat16_boot(card, kStart, c.at54);
    card.put32(kStart, 36, 400);  // FAT32 fields, read only when the texts say FAT32
    card.put32(kStart, 44, 2);
    card.text(kStart, 82, c.at82);
    fresh([&c](Session& s) {
        EXPECT_EQ(bring_up(s), c.type | 0x02u);
        if (c.type == 0) {
            EXPECT_EQ(SDCard_DataStart, 0u) << "no volume: geometry reset";
        }
        EXPECT_EQ(SDCard_FatEntrySize, c.type == 0xB0 ? 4u : 2u);
    });
}

INSTANTIATE_TEST_SUITE_P(Link, TypeRecognition, ::testing::ValuesIn(kTypes),
                         CaseName{});

// ---- FAT32 then FAT16 ------------------------------------------------------------

TEST_F(CardTest, Fat16MountAfterFat32MountSetsTheFat16Limits) {
    constexpr std::uint32_t kFat16Boot = 1000;
    HandCard card(kHandCardMib);
    options_.image_path = card.path();
    card.partition_start(kStart);
    put_fat32_boot(card, kStart, 5);
    put_fat16_boot(card, kFat16Boot);
    fresh([](Session& s) {
        ASSERT_EQ(bring_up(s), 0xB2u);
        ASSERT_EQ(SDCard_DirSize, 0xFFFEu);
        std::uint8_t status = 0x5A;
        run_driver(s, [&status] { status = SDCard_GetBoot(kFat16Boot * kSector); });
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(SDCard_CardType, 0x42u);
        EXPECT_EQ(SDCard_DirSize, 512u);
        EXPECT_EQ(SDCard_FatEntrySize, 2u);
        EXPECT_EQ(SDCard_FatEnd, 0xFFFFu);
        EXPECT_EQ(SDCard_DirFat, 0u);
        EXPECT_EQ(SDCard_CurStart[2], 0u);
        EXPECT_EQ(SDCard_DirStart, (kFat16Boot + 1 + 2 * 243) * kSector);
    });
}

}  // namespace
}  // namespace cardlog::test
