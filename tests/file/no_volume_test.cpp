// Cards without a volume the driver can mount: the driver's listing, opens
// and writes refuse without reading or writing a sector, the application
// runs to its idle loop, and the card keeps every byte. The same holds
// after a bring-up that finds the volume gone from a card that had one;
// the next card mounted after that is searched for free clusters from its
// start.
#include <gtest/gtest.h>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "file_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

using harness::FileCall;
using harness::RunEnd;
using harness::RunResult;

void nothing(FatImage&) {}

// A DOS partition table whose first entry points at an unformatted partition.
void empty_partition(FatImage& image) {
    image.write_bytes(446, {0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00});
    image.write_bytes(510, {0x55, 0xAA});
}

// A FAT volume made by the tools whose boot sector was rewritten the way
// another file system lays its own out: its name at offset 3, and no
// reserved sector, no FAT and no FAT size (the type text at 54 is left as
// it was: the FAT type is never read from it).
void foreign_type(FatImage& image) {
    const std::string text = "NTFS    ";
    const std::uint64_t boot = image.volume_offset();
    image.write_bytes(boot + 3, std::vector<std::uint8_t>(text.begin(), text.end()));
    image.write_bytes(boot + 14, {0x00, 0x00, 0x00});
    image.write_bytes(boot + 22, {0x00, 0x00});
}

struct NoVolumeCase {
    const char* name;
    FatImageRecipe recipe;
    void (*prepare)(FatImage&);
    bool erased_at_remount;  // the volume mounts, then its boot sector is erased and the card brought up again
};

const NoVolumeCase kNoVolumes[] = {
    {"AllZero", {.image_mib = 4, .format = false}, nothing, false},
    {"EmptyPartition", {.image_mib = 4, .format = false}, empty_partition, false},
    {"ForeignFileSystem", kFat16Cluster1, foreign_type, false},
    {"VolumeErasedBeforeTheRemount", kFat16Cluster1, nothing, true},
};

class NoVolume : public FileTest, public ::testing::WithParamInterface<NoVolumeCase> {};

TEST_P(NoVolume, ListsNothingOpensNothingWritesNothing) {
    const NoVolumeCase& c = GetParam();
    make_image(c.recipe);
    c.prepare(image());
    const std::uint64_t card_bytes = c.recipe.image_mib << 20;
    const std::uint64_t boot_sector = image().volume_offset();
    std::vector<std::uint8_t> expected = image().read_bytes(0, card_bytes);
    if (c.erased_at_remount) std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(boot_sector), 512, 0);

    fresh([&](Driver& d) {
        if (c.erased_at_remount) {
            ASSERT_NE(d.bring_up() & SDCard_TYPE_MASK, 0u) << "the volume mounts before it is erased";
            d.session().image().write(boot_sector, std::vector<std::uint8_t>(512, 0));
        }
        ASSERT_EQ(d.bring_up() & SDCard_TYPE_MASK, 0u);
        const WireMark wire(d.session());
        std::uint16_t count = 0xFFFF;
        std::string name = "unset";
        run_driver(d.session(), [&] {
            count = SDCard_GetFileCount();
            name = text_of(SDCard_GetFilename(1));
        });
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(name, "");
        EXPECT_EQ(d.open("file1.txt", "w"), 2u);
        EXPECT_EQ(SDCard_FileMode[0], 0u);
        EXPECT_EQ(d.put('x', 0), SDCard_FAIL);
        EXPECT_EQ(wire.count("CMD17"), 0u) << "the card was read as if it held a volume";
        EXPECT_EQ(wire.count("CMD24"), 0u);
    });
    EXPECT_TRUE(image().read_bytes(0, card_bytes) == expected) << "the card's contents changed";

    // The application on the same card.
    const RunResult run = harness::run_main(options_);
    ASSERT_EQ(run.end, RunEnd::Idle) << run.stop_reason;
    EXPECT_EQ(run.card_type & SDCard_TYPE_MASK, 0u);
    EXPECT_FALSE(run.commands.contains("CMD24")) << "a sector was written";
    EXPECT_EQ(run.file_count, 0u);
    const std::vector<FileCall> refused = {
        {"fopen", {"file1.txt", "w"}, 2},
        {"fputcs", {"This is my 1st file.", "2"}, SDCard_FAIL},
        {"fclose", {"2"}, 0xA0},
    };
    EXPECT_TRUE(run.file_calls == refused) << "fopen handed out a handle, or a call on handle 2 did not fail";
    EXPECT_TRUE(image().read_bytes(0, card_bytes) == expected) << "the card's contents changed";
}

INSTANTIATE_TEST_SUITE_P(File, NoVolume, ::testing::ValuesIn(kNoVolumes), CaseName());

// ---- The free-cluster search after a failed mount ----------------------------------

// A card whose first 50 clusters hold fill.dat is written to (the search
// for a free cluster moves past them), then swapped for an empty card with
// the same layout, with or without a bring-up in between that found no
// volume. A successful mount keeps the search where it was on a volume that
// has the cluster; a failed one starts it again from the volume's start.
struct SwapCase {
    const char* name;
    bool failed_mount_between;
    std::uint32_t first_cluster;  // of the file written on the empty card
};

const SwapCase kSwaps[] = {
    {"StraightToTheEmptyCard", false, 53},
    {"FailedMountBetween", true, 2},
};

class CardSwap : public FileTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(CardSwap, FreeClusterSearchStartsAgainOnlyAfterAFailedMount) {
    const SwapCase& c = GetParam();
    make_image(kFat16Cluster1);
    const FatGeometry g = geometry();
    const std::vector<std::uint8_t> empty = image().read_bytes(g.volume_offset, g.data_offset() - g.volume_offset);
    image().put("fill.dat", pattern(50 * g.cluster_bytes(), 1));
    ASSERT_EQ(image().clusters_of("fill.dat").back(), 51u);
    fresh([&](Driver& d) {
        ASSERT_NE(d.bring_up() & SDCard_TYPE_MASK, 0u);
        const std::uint8_t first = d.open("first.txt", "w");
        ASSERT_EQ(first, 0u);
        EXPECT_EQ(d.put('1', first), 0u);
        EXPECT_EQ(d.close(first), 0u);
        if (c.failed_mount_between) {
            d.session().image().write(g.volume_offset, std::vector<std::uint8_t>(512, 0));
            ASSERT_EQ(d.bring_up() & SDCard_TYPE_MASK, 0u);
        }
        d.session().image().write(g.volume_offset, empty);
        ASSERT_NE(d.bring_up() & SDCard_TYPE_MASK, 0u);
        const std::uint8_t second = d.open("second.txt", "w");
        ASSERT_EQ(second, 0u);
        EXPECT_EQ(d.put('2', second), 0u);
        EXPECT_EQ(d.close(second), 0u);
    });
    EXPECT_EQ(image().type("second.txt"), "2");
    EXPECT_EQ(image().clusters_of("second.txt"), std::vector<std::uint32_t>{c.first_cluster});
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, CardSwap, ::testing::ValuesIn(kSwaps), CaseName());

}  // namespace
}  // namespace cardlog::test
