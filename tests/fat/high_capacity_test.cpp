// Block-addressed cards (SDHC/SDXC) and the SD v2 standard-capacity card,
// end to end on sparse images: the main sequence on FAT32 volumes of 8, 32
// and 128 GiB (the SD Association's layout, from sector 8192 with 32 KiB
// clusters, and plain sfdisk/mkfs.fat ones), FAT16 on an SDHC card, a
// 64 KiB file written byte by byte, a volume whose only free clusters lie
// past 4 GiB of the card, a file of 4 GiB - 1 rewritten, and an exFAT
// volume, refused with the image unchanged. Judged by mtools and fsck.fat.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "command.h"
#include "e2e_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

using harness::RunEnd;
using harness::RunResult;

constexpr std::uint64_t kGiB = 1024;  // in MiB, as image sizes are given
constexpr std::uint64_t kFourGiB = std::uint64_t{4} << 30;

struct CardCase {
    const char* name;
    sim::CardKind kind;
    FatImageRecipe recipe;
    std::uint8_t card_type;
};

const FatImageRecipe kSdhc8GiB = {.fat_bits = 32, .image_mib = 8 * kGiB};
const FatImageRecipe kSdhc32GiBSdLayout = {.fat_bits = 32, .image_mib = 32 * kGiB, .start_sector = 8192,
                                           .sectors_per_cluster = 64};
const FatImageRecipe kSdhc128GiB = {.fat_bits = 32, .image_mib = 128 * kGiB, .start_sector = 8192,
                                    .sectors_per_cluster = 64};

const CardCase kCards[] = {
    {"Sdhc8GiB", sim::CardKind::Sdhc, kSdhc8GiB, 0xB3},
    {"Sdhc32GiBSdLayout", sim::CardKind::Sdhc, kSdhc32GiBSdLayout, 0xB3},
    {"Sdhc32GiBPlain", sim::CardKind::Sdhc, {.fat_bits = 32, .image_mib = 32 * kGiB}, 0xB3},
    {"Sdxc128GiB", sim::CardKind::Sdhc, kSdhc128GiB, 0xB3},
    {"SdhcFat16", sim::CardKind::Sdhc, {.fat_bits = 16, .image_mib = 256}, 0x43},
    {"Sd2Fat16", sim::CardKind::Sd2, {.fat_bits = 16}, 0x42},
    {"Sd2Fat32", sim::CardKind::Sd2, {.fat_bits = 32, .image_mib = 128, .sectors_per_cluster = 2}, 0xB2},
};

class HighCapacity : public FatE2E, public ::testing::WithParamInterface<CardCase> {
protected:
    void SetUp() override {
        make_image(GetParam().recipe);
        image().put("keep.txt", pattern(3000, 9));
        options_.card.kind = GetParam().kind;
    }
};

TEST_P(HighCapacity, MainSequenceWritesFile1) {
    const auto before = image().snapshot();
    const RunResult run = harness::run_main(options_);
    ASSERT_EQ(run.end, RunEnd::Idle) << run.stop_reason;
    EXPECT_TRUE(run.violations.empty()) << run.violations.front();
    EXPECT_EQ(run.card_type, GetParam().card_type);
    EXPECT_EQ(run.files, (std::vector<std::string>{"KEEP    .TXT"}));
    EXPECT_EQ(run.commands.contains("CMD16"), GetParam().kind != sim::CardKind::Sdhc) << "no block length on SDHC";
    EXPECT_EQ(image().type("file1.txt"), kFile1Text);
    expect_sound(image());
    expect_unchanged(image(), before, {"file1.txt"});
}

TEST_P(HighCapacity, A64KiBFileWrittenByteByByteReadsBack) {
    const std::uint8_t type = GetParam().card_type;
    expect_64kib_write_reads_back([type](std::uint8_t found) { ASSERT_EQ(found, type); });
}

INSTANTIATE_TEST_SUITE_P(Cards, HighCapacity, ::testing::ValuesIn(kCards), CaseName());

// ---- Free clusters only past 4 GiB --------------------------------------------------

// An 8 GiB card whose clusters below 4 GiB all belong to one file, with
// the FSInfo sector's free count and hint unknown: the free-cluster
// search runs through a million FAT entries to the first cluster past
// 4 GiB of the card.
TEST_F(FatE2E, Sdhc8GiBWithTheOnlyFreeClustersPast4GiB) {
    make_image(kSdhc8GiB);
    const FatGeometry g = image().geometry();
    const std::uint32_t last = image().fill_below(kFourGiB);
    ASSERT_TRUE(image().fsck().sound()) << image().fsck().output;

    options_.card.kind = sim::CardKind::Sdhc;
    const RunResult run = harness::run_main(options_);
    ASSERT_EQ(run.end, RunEnd::Idle) << run.stop_reason;
    EXPECT_TRUE(run.violations.empty()) << run.violations.front();
    EXPECT_EQ(run.files, (std::vector<std::string>{"FILLER  .DAT"}));
    EXPECT_EQ(image().type("file1.txt"), kFile1Text);
    const std::vector<std::uint32_t> chain = image().clusters_of("file1.txt");
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0], last + 1);
    EXPECT_GE(g.cluster_offset(chain[0]), kFourGiB);
    EXPECT_EQ(image().clusters_of("filler.dat").size(), last - 2);
    expect_sound(image());
}

// ---- A file of 4 GiB - 1 -------------------------------------------------------------

// FILLER.DAT holds 4 GiB - 1 bytes, the most a FAT size field holds, in
// 2^32 / 32 KiB clusters: it is rewritten at its start and at its last
// byte, and a byte past that is refused.
TEST_F(FatE2E, FileOf4GiBLess1IsRewrittenAndNotGrown) {
    make_image({.fat_bits = 32, .image_mib = 8 * kGiB, .sectors_per_cluster = 64});
    const FatGeometry g = image().geometry();
    const std::uint32_t clusters = static_cast<std::uint32_t>(kFourGiB / g.cluster_bytes());
    // Clusters 3 .. 3 + clusters - 1: the filler takes all but the last.
    const std::uint32_t last = image().fill_below(g.cluster_offset(2 + clusters)) + 1;
    image().set_fat_entry(last - 1, last);
    image().set_fat_entry(last, 0x0FFFFFFF);
    image().write_bytes(g.cluster_offset(g.root_cluster) + 28, {0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_EQ(image().clusters_of("filler.dat").size(), clusters);

    options_.card.kind = sim::CardKind::Sdhc;
    options_.time_limit_s = 60;
    fresh([](Driver& d) {
        ASSERT_EQ(d.bring_up(), 0xB3u);
        const std::uint8_t fp = d.open("filler.dat", "r+");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(d.put_string("ab", fp), 0u) << "a byte past offset 0 refused";
        EXPECT_EQ(d.seek(fp, 0xFFFFFFFEu), 0u);
        EXPECT_EQ(d.put('z', fp), 0u);
        EXPECT_EQ(d.put('y', fp), SDCard_FAIL) << "the size would pass 4 GiB - 1";
        EXPECT_EQ(SDCard_CurSize[0], 0xFFFFFFFFu);
        EXPECT_EQ(d.close(fp), 0u);
    });
    EXPECT_EQ(image().read_bytes(g.cluster_offset(3), 2), (std::vector<std::uint8_t>{'a', 'b'}));
    // The chain's last byte, offset 2^32 - 1, is the one past the file's.
    EXPECT_EQ(image().read_bytes(g.cluster_offset(last) + g.cluster_bytes() - 2, 2),
              (std::vector<std::uint8_t>{'z', 0}));
    EXPECT_EQ(image().root_entry("filler.dat")->size(), 0xFFFFFFFFu);
    EXPECT_EQ(image().clusters_of("filler.dat").size(), clusters);
    EXPECT_EQ(image().fat_difference(), "");
    // fsck.fat is not asked: it sums the chain's length in 32 bits, and
    // finds this one 0 bytes long.
}

// A FAT12 volume on an SDHC card with its first free cluster past 170: the
// free-cluster search reads entry 170, whose two bytes span the sector
// buffer's halves (bytes 255 and 256 of the FAT's first sector).
TEST_F(FatE2E, SdhcFat12EntriesAcrossTheBufferHalves) {
    make_image({.fat_bits = 12, .image_mib = 3, .sectors_per_cluster = 1});
    image().put("big.dat", pattern(200 * 512, 3));
    const auto before = image().snapshot();
    options_.card.kind = sim::CardKind::Sdhc;
    const RunResult run = harness::run_main(options_);
    ASSERT_EQ(run.end, RunEnd::Idle) << run.stop_reason;
    EXPECT_TRUE(run.violations.empty()) << run.violations.front();
    EXPECT_EQ(run.card_type, 0x13u);
    EXPECT_EQ(image().type("file1.txt"), kFile1Text);
    EXPECT_GT(image().clusters_of("file1.txt").at(0), 170u);
    expect_sound(image());
    expect_unchanged(image(), before, {"file1.txt"});
}

// ---- exFAT ----------------------------------------------------------------------------

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// mkfs.exfat on the partition of a 64 MiB card: the mount refuses it, and
// nothing is written.
TEST_F(FatE2E, SdhcWithAnExfatVolumeIsRefusedWithNothingWritten) {
    make_image({.fat_bits = 32, .image_mib = 64, .format = false});
    const std::string card = image().path();
    const auto sfdisk = tools::find_program("sfdisk");
    const auto mkfs_exfat = tools::find_program("mkfs.exfat");
    ASSERT_TRUE(sfdisk && mkfs_exfat) << "sfdisk (fdisk) and mkfs.exfat (exfatprogs) are needed";
    ASSERT_EQ(run_command({*sfdisk, "-q", "--no-reread", "--no-tell-kernel", card}, "",
                          "label: dos\nstart=2048, type=07\n").exit_code, 0);
    const std::string volume = card + ".exfat";
    write_file(volume, {});
    std::filesystem::resize_file(volume, (64u << 20) - 2048u * 512u);
    const CommandResult mkfs = run_command({*mkfs_exfat, volume}, "");
    ASSERT_EQ(mkfs.exit_code, 0) << mkfs.out << mkfs.err;
    copy_sparse(volume, 0, card, 2048u * 512u);
    const std::string before = file_bytes(card);

    options_.card.kind = sim::CardKind::Sdhc;
    const RunResult run = harness::run_main(options_);
    ASSERT_EQ(run.end, RunEnd::Idle) << run.stop_reason;
    EXPECT_EQ(run.card_type, 0x03u) << "an SDHC card without a FAT volume";
    EXPECT_FALSE(run.commands.contains("CMD24"));
    EXPECT_FALSE(run.file_failure.empty());
    EXPECT_TRUE(file_bytes(card) == before) << "the image changed";
}

}  // namespace
}  // namespace cardlog::test
