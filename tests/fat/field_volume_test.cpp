// The main sequence on volumes as the formatters found in the field make
// them: FAT32 layouts with fewer clusters than a FAT32 count needs
// (mkfs.fat -F 32 on a small card, busybox's mkdosfs on any small card, a
// 2 GiB card with 32 KiB clusters), mformat's volumes, a FAT32 partition
// that ends exactly at 4 GiB, and damaged copies whose layout contradicts
// their type. mtools reads the few-cluster FAT32 layouts as FAT16, so the
// files are put and read here by the test library's own reader and writer,
// and fsck.fat (which goes by the layout) judges the volume.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "sweep_support.h"

namespace cardlog::test {
namespace {

using harness::RunEnd;
using harness::RunResult;
using test::PrintTo;

struct FieldCase {
    const char* name;
    FatImageRecipe recipe;
    std::uint8_t type;                      // the high nibble the mount must find; 0: refused
    void (*damage)(FatImage&) = nullptr;    // applied after the files are put
};

FatImageRecipe made_by(Formatter formatter, unsigned fat_bits, std::uint64_t mib, unsigned sectors_per_cluster = 0) {
    return {.fat_bits = fat_bits, .image_mib = mib, .sectors_per_cluster = sectors_per_cluster, .formatter = formatter};
}

void root_entries_zero(FatImage& image) { image.write_bytes(image.volume_offset() + 17, {0x00, 0x00}); }

// A FAT32 volume by its count that keeps a fixed root area's entry count.
void fat32_with_root_entries(FatImage& image) { image.write_bytes(image.volume_offset() + 17, {0x00, 0x02}); }

const FieldCase kFieldCases[] = {
    {"MkfsFat32On32MiB", made_by(Formatter::MkfsFat, 32, 32), 0xB0},
    {"BusyboxMkdosfsOn32MiB", made_by(Formatter::BusyboxMkdosfs, 32, 32), 0xB0},
    {"BusyboxMkdosfsOn8MiB", made_by(Formatter::BusyboxMkdosfs, 32, 8), 0xB0},
    {"MkfsFat32On2GiB32KiBClusters", made_by(Formatter::MkfsFat, 32, 2048, 64), 0xB0},
    {"MkfsFat32EndingAt4GiB", made_by(Formatter::MkfsFat, 32, 4096, 8), 0xB0},
    {"MformatFat12", made_by(Formatter::Mformat, 12, 4), 0x10},
    {"MformatFat16", made_by(Formatter::Mformat, 16, 32), 0x40},
    {"MformatFat32", made_by(Formatter::Mformat, 32, 64, 1), 0xB0},
    {"Fat16WithRootEntries0", made_by(Formatter::MkfsFat, 16, 32), 0x00, root_entries_zero},
    {"Fat12WithRootEntries0", made_by(Formatter::Mformat, 12, 4), 0x00, root_entries_zero},
    {"Fat32ByCountWithRootEntries", made_by(Formatter::Mformat, 32, 64, 1), 0x00, fat32_with_root_entries},
};

class FieldVolume : public FatE2E, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldVolume, MainSequenceWritesFile1AndNothingElseOrIsRefused) {
    const FieldCase& c = GetParam();
    if (c.recipe.formatter == Formatter::BusyboxMkdosfs && !tools::find_program("busybox"))
        GTEST_SKIP() << "busybox is not installed";
    make_image(c.recipe);
    // Another file that the old file1.txt lies between and around: a FAT
    // written with the wrong entry width breaks its chain.
    image().put_root_file("keep.txt", pattern(3 * cluster_bytes() + 100, 3));
    image().put_root_file("file1.txt", "old text, longer than the new one");
    image().put_root_file("tail.bin", pattern(cluster_bytes() + 7, 4));
    ASSERT_TRUE(image().fsck().sound()) << image().fsck().output;
    if (c.damage != nullptr) c.damage(image());
    const std::vector<std::uint8_t> before = image().read_bytes(0, 4 << 20);
    const std::optional<std::string> keep = image().root_file("keep.txt");
    const std::optional<std::string> tail = image().root_file("tail.bin");

    const RunResult run = harness::run_main(options_);
    ASSERT_EQ(run.end, RunEnd::Idle) << run.stop_reason;
    EXPECT_TRUE(run.violations.empty()) << run.violations.front();
    EXPECT_EQ(run.card_type & 0xF0u, c.type);
    if (c.type == 0) {
        EXPECT_FALSE(run.file_failure.empty()) << "the refusal is reported";
        EXPECT_EQ(run.commands.count("CMD24"), 0u) << "nothing written";
        EXPECT_TRUE(image().read_bytes(0, before.size()) == before) << "the card changed";
        return;
    }
    EXPECT_TRUE(run.file_failure.empty()) << run.file_failure;
    EXPECT_EQ(image().root_file("file1.txt"), kFile1Text);
    EXPECT_EQ(image().root_file("keep.txt"), keep);
    EXPECT_EQ(image().root_file("tail.bin"), tail);
    EXPECT_TRUE(chain_problems(image()).empty()) << chain_problems(image()).front();
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(Formatters, FieldVolume, ::testing::ValuesIn(kFieldCases), CaseName{});

}  // namespace
}  // namespace cardlog::test
