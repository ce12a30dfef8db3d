// The yardstick itself: the test library reads what the tools wrote, and
// its checks catch the damage they are meant to catch.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/support/e2e_support.h"

namespace cardlog::test {
namespace {

std::vector<std::uint32_t> run_of(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> clusters(count);
    std::iota(clusters.begin(), clusters.end(), first);
    return clusters;
}

TEST(FatImage, Fat12ChainsAndBytesReadBackAsMtoolsWroteThem) {
    FatImage image({.fat_bits = 12, .image_mib = 3, .sectors_per_cluster = 1});
    const FatGeometry g = image.geometry();
    ASSERT_EQ(g.fat_bits, 12u);
    ASSERT_GT(g.cluster_count, 3000u);
    // Binary bytes (NUL, CR, LF, ^Z, 0xFF) must come back from mtype unchanged.
    std::string bytes = pattern(400 * 512, 1);
    bytes.replace(100, 6, std::string("\0\r\n\x1a\xff\n", 6));
    image.put("big.bin", bytes);
    // On an empty volume mtools allocates clusters 2 .. 401: the chain
    // crosses the entries that straddle the FAT's sector halves (170/171)
    // and its first two sectors (341).
    EXPECT_EQ(image.clusters_of("big.bin"), run_of(2, 400));
    EXPECT_EQ(image.fat().free_count(), g.cluster_count - 400);
    EXPECT_EQ(image.root_entry("BIG.BIN")->size(), bytes.size());
    EXPECT_EQ(image.type("big.bin"), bytes);
    EXPECT_EQ(image.list_files(), std::vector<std::string>{"big.bin"});
    expect_sound(image);
}

TEST(FatImage, DamagedFatCopiesAndLostClustersAreCaught) {
    FatImage image({.fat_bits = 16, .sectors_per_cluster = 4});
    image.put("a.txt", "alpha");
    const FatGeometry g = image.geometry();
    ASSERT_TRUE(image.fat_difference().empty());
    ASSERT_TRUE(image.fsck().sound()) << image.fsck().output;

    // Cluster 40 marked in use in the second FAT only.
    image.write_bytes(g.fat_offset(1) + 80, {0xFF, 0xFF});
    EXPECT_NE(image.fat_difference(), "");
    // ... and in the first: a lost cluster that no file owns.
    image.write_bytes(g.fat_offset(0) + 80, {0xFF, 0xFF});
    EXPECT_EQ(image.fat_difference(), "");
    const FsckResult fsck = image.fsck();
    EXPECT_FALSE(fsck.sound()) << fsck.output;
    EXPECT_FALSE(fsck.problems.empty());
}

TEST(FatImage, Fat32UnknownFreeCountIsTheOneAllowedNote) {
    FatImage image({.fat_bits = 32, .image_mib = 64, .sectors_per_cluster = 1});
    image.put("a.txt", "alpha");
    // FSInfo (sector 1 of the volume) claims 16 free clusters: stale.
    image.write_bytes(image.volume_offset() + 512 + 488, {16, 0, 0, 0});
    FsckResult fsck = image.fsck();
    EXPECT_FALSE(fsck.sound()) << fsck.output;
    // "Unknown" is what the standard allows.
    image.write_bytes(image.volume_offset() + 512 + 488, {0xFF, 0xFF, 0xFF, 0xFF});
    fsck = image.fsck();
    EXPECT_TRUE(fsck.free_count_unknown);
    EXPECT_TRUE(fsck.sound()) << fsck.output;
    // A file size that its chain cannot hold is not excused.
    const DirEntry entry = *image.root_entry("a.txt");
    image.write_bytes(entry.offset + 28, {0x00, 0x10, 0x00, 0x00});
    fsck = image.fsck();
    EXPECT_FALSE(fsck.sound()) << fsck.output;
}

TEST(FatImage, Fat32RootMovedOffClusterTwoStaysSound) {
    FatImage image({.fat_bits = 32, .image_mib = 64, .sectors_per_cluster = 1, .label = "CARDLOG"});
    image.move_root(37);
    EXPECT_EQ(image.geometry().root_cluster, 37u);
    EXPECT_TRUE(image.fat().is_free(2));
    image.put("after.txt", "moved");
    EXPECT_EQ(image.type("after.txt"), "moved");
    EXPECT_TRUE(image.root_entry("after.txt").has_value());
    EXPECT_GE(image.root_entries().front().offset, image.geometry().cluster_offset(37));
    expect_sound(image);
}

}  // namespace
}  // namespace cardlog::test
