// The main sequence on volumes as the formatters found in the field make
// them: FAT32 layouts with fewer clusters than a FAT32 count needs
// (mkfs.fat -F 32 on a small card, busybox's mkdosfs on any small card, a
// 2 GiB card with 32 KiB clusters), mformat's volumes, a FAT32 partition
// that ends exactly at 4 GiB, and damaged copies whose layout contradicts
// their type; then cards without a partition table (mkfs.fat with and
// without --mbr, mformat, busybox) and GPT cards (sgdisk, parted, sfdisk),
// on SD, SD v2, MMC and SDHC cards. mtools reads the few-cluster FAT32
// layouts as FAT16, so the files are put and read here by the test
// library's own reader and writer, and fsck.fat (which goes by the layout)
// judges the volume.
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

// The main sequence on the card of `c`: FILE1.TXT holds the text and the
// other files are unchanged, or the mount refuses and the card keeps every byte.
class FieldE2E : public FatE2E {
protected:
    void expect_written_or_refused(const FieldCase& c, sim::CardKind kind) {
        if (c.recipe.formatter == Formatter::BusyboxMkdosfs && !tools::find_program("busybox"))
            GTEST_SKIP() << "busybox is not installed";
        make_image(c.recipe);
        // Another file that the old file1.txt lies between and around: a FAT
        // written with the wrong entry width breaks its chain.
        image().put_root_file("keep.txt", pattern(3 * cluster_bytes() + 100, 3));
        image().put_root_file("file1.txt", "old text, longer than the new one");
        image().put_root_file("tail.bin", pattern(cluster_bytes() + 7, 4));
        ASSERT_TRUE(image().fsck().sound()) << image().fsck().output;
        const std::optional<std::string> keep = image().root_file("keep.txt");
        const std::optional<std::string> tail = image().root_file("tail.bin");
        if (c.damage != nullptr) c.damage(image());
        const std::vector<std::uint8_t> before = image().read_bytes(0, 4 << 20);

        options_.card.kind = kind;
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
        const FatGeometry g = image().geometry();
        if (g.fat_bits != 32 || g.cluster_count >= 65525) {
            EXPECT_EQ(image().type("file1.txt"), kFile1Text) << "as mtools reads it";
        }
    }
};

class FieldVolume : public FieldE2E, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldVolume, MainSequenceWritesFile1AndNothingElseOrIsRefused) {
    expect_written_or_refused(GetParam(), sim::CardKind::Sd);
}

INSTANTIATE_TEST_SUITE_P(Formatters, FieldVolume, ::testing::ValuesIn(kFieldCases), CaseName{});

// ---- Without a partition table, and GPT ----------------------------------------------

FatImageRecipe laid_out(Layout layout, Formatter formatter, unsigned fat_bits, std::uint64_t mib,
                        unsigned sectors_per_cluster = 0) {
    FatImageRecipe recipe = made_by(formatter, fat_bits, mib, sectors_per_cluster);
    recipe.layout = layout;
    if (layout == Layout::WholeCard || layout == Layout::MkfsMbr) recipe.start_sector = 0;
    return recipe;
}

FatImageRecipe gpt_of_type(const std::string& type) {
    FatImageRecipe recipe = laid_out(Layout::GptSgdisk, Formatter::MkfsFat, 32, 64, 1);
    recipe.gpt_type = type;
    return recipe;
}

// A byte of the GPT header's disk GUID changed: its CRC32 no longer matches.
void damage_gpt_header(FatImage& image) {
    // Inverted, not overwritten with a value: sgdisk's
    // GUIDs are random, and a written value could be the one already there.
    const std::uint8_t guid_byte = image.read_bytes(512 + 60, 1)[0];
    image.write_bytes(512 + 60, {static_cast<std::uint8_t>(~guid_byte)});
}

// The partition's boot sector gone: no FAT volume in the GPT's partition.
void erase_boot_sector(FatImage& image) { image.write_bytes(image.volume_offset(), std::vector<std::uint8_t>(512, 0)); }

const FieldCase kLayoutCases[] = {
    {"MkfsFat12WholeCard", laid_out(Layout::WholeCard, Formatter::MkfsFat, 12, 4), 0x10},
    {"MkfsFat16WholeCard", laid_out(Layout::WholeCard, Formatter::MkfsFat, 16, 32), 0x40},
    {"MkfsFat32WholeCard", laid_out(Layout::WholeCard, Formatter::MkfsFat, 32, 64, 1), 0xB0},
    {"MkfsMbrFat12", laid_out(Layout::MkfsMbr, Formatter::MkfsFat, 12, 4), 0x10},
    {"MkfsMbrFat16", laid_out(Layout::MkfsMbr, Formatter::MkfsFat, 16, 32), 0x40},
    {"MkfsMbrFat32", laid_out(Layout::MkfsMbr, Formatter::MkfsFat, 32, 64, 1), 0xB0},
    {"MformatFat12WholeCard", laid_out(Layout::WholeCard, Formatter::Mformat, 12, 4), 0x10},
    {"MformatFat16WholeCard", laid_out(Layout::WholeCard, Formatter::Mformat, 16, 32), 0x40},
    {"BusyboxWholeCard", laid_out(Layout::WholeCard, Formatter::BusyboxMkdosfs, 32, 32), 0xB0},
    {"GptSgdiskFat32", laid_out(Layout::GptSgdisk, Formatter::MkfsFat, 32, 64, 1), 0xB0},
    {"GptPartedFat32", laid_out(Layout::GptParted, Formatter::MkfsFat, 32, 64, 1), 0xB0},
    {"GptSfdiskFat16", laid_out(Layout::GptSfdisk, Formatter::MkfsFat, 16, 32), 0x40},
    // Refused, nothing written: a FAT volume in a partition of Linux type
    // (the first basic-data partition is the one), a damaged header, a
    // basic-data partition without a FAT volume.
    {"GptLinuxTypePartition", gpt_of_type("8300"), 0x00},
    {"GptDamagedHeader", laid_out(Layout::GptSgdisk, Formatter::MkfsFat, 32, 64, 1), 0x00, damage_gpt_header},
    {"GptPartitionWithoutFat", laid_out(Layout::GptSgdisk, Formatter::MkfsFat, 32, 64, 1), 0x00, erase_boot_sector},
};

struct LayoutKindCase {
    FieldCase field;
    sim::CardKind kind;
};

void PrintTo(const LayoutKindCase& c, std::ostream* os) { *os << c.field.name; }

std::vector<LayoutKindCase> layout_kind_cases() {
    std::vector<LayoutKindCase> cases;
    for (const FieldCase& c : kLayoutCases)
        for (const sim::CardKind kind : {sim::CardKind::Sd, sim::CardKind::Sd2, sim::CardKind::Mmc, sim::CardKind::Sdhc})
            cases.push_back({c, kind});
    return cases;
}

std::string layout_kind_name(const ::testing::TestParamInfo<LayoutKindCase>& info) {
    const char* kind = info.param.kind == sim::CardKind::Sd    ? "Sd"
                       : info.param.kind == sim::CardKind::Sd2 ? "Sd2"
                       : info.param.kind == sim::CardKind::Mmc ? "Mmc"
                                                               : "Sdhc";
    return std::string(info.param.field.name) + "_" + kind;
}

class CardLayout : public FieldE2E, public ::testing::WithParamInterface<LayoutKindCase> {};

TEST_P(CardLayout, MainSequenceWritesFile1AndNothingElseOrIsRefused) {
    expect_written_or_refused(GetParam().field, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CardLayout, ::testing::ValuesIn(layout_kind_cases()), layout_kind_name);

}  // namespace
}  // namespace cardlog::test
