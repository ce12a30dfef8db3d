// Scripted series of driver calls on images made by the tools: files
// written byte by byte, two handles at once, appending, overwriting,
// rewriting a fragmented file, running out of clusters and out of root
// directory entries; judged by mtools and fsck.fat.
#include <gtest/gtest.h>

#include <algorithm>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "e2e_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

// Members a recipe leaves out keep the defaults of FatImageRecipe. The tests therefore take the
// cluster size from cluster_bytes() or the geometry of the finished image and not from these
// constants.
const FatImageRecipe kFat12Cluster1 = {.fat_bits = 12, .image_mib = 3, .sectors_per_cluster = 1};
const FatImageRecipe kFat12 = {.fat_bits = 12, .image_mib = 8};
const FatImageRecipe kFat16Cluster1 = {.fat_bits = 16, .sectors_per_cluster = 1};
// The large image is needed for the cluster count: 160 MiB in clusters of 64 * 512 = 32768 bytes
// gives at most 5120 clusters, not far above the 4085 at which a volume counts as FAT16.
const FatImageRecipe kFat16Cluster64 = {.fat_bits = 16, .image_mib = 160, .sectors_per_cluster = 64};
const FatImageRecipe kFat16OneFat = {.fat_bits = 16, .sectors_per_cluster = 4, .fats = 1};
const FatImageRecipe kFat32Cluster1 = {.fat_bits = 32, .image_mib = 64, .sectors_per_cluster = 1};

// Rounds up, so a partly filled cluster counts as one and an exact multiple adds none: with
// 512-byte clusters, 1536 bytes give 2047 / 512 = 3 and 1537 bytes give 4. Zero bytes need no
// cluster.
std::size_t clusters_for(std::size_t bytes, std::size_t cluster) { return (bytes + cluster - 1) / cluster; }

// ---- A file of several clusters, byte by byte -------------------------------------

struct SizeCase {
    const char* name;
    FatImageRecipe recipe;
    std::size_t clusters;  // the size is clusters * cluster bytes + extra
    std::size_t extra;
};

// A whole number of clusters ("OneCluster", "ThreeClusters", ...) ends
// exactly at a cluster's last byte: the chain must stop there, with no
// spare cluster behind it.
const SizeCase kSizes[] = {
    {"Fat16Cluster1_1Byte", kFat16Cluster1, 0, 1},
    {"Fat16Cluster1_511Bytes", kFat16Cluster1, 0, 511},
    {"Fat16Cluster1_OneCluster", kFat16Cluster1, 1, 0},
    {"Fat16Cluster1_OneClusterAndAByte", kFat16Cluster1, 1, 1},
    {"Fat16Cluster1_ThreeClusters", kFat16Cluster1, 3, 0},
    {"Fat16Cluster1_ThreeClustersAnd100", kFat16Cluster1, 3, 100},
    {"Fat16Cluster64_OneCluster", kFat16Cluster64, 1, 0},
    {"Fat16Cluster64_TwoClustersAnd5", kFat16Cluster64, 2, 5},
    {"Fat16OneFat_FiveClusters", kFat16OneFat, 5, 0},
    {"Fat32Cluster1_ThreeClusters", kFat32Cluster1, 3, 0},
    {"Fat32Cluster1_FourClustersAnd17", kFat32Cluster1, 4, 17},
    {"Fat12_FiveClusters", kFat12, 5, 0},
    {"Fat12Cluster1_400Clusters", kFat12Cluster1, 400, 0},
    {"Fat12Cluster1_399ClustersAnd300", kFat12Cluster1, 399, 300},
};

class ByteByByte : public FatE2E, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ByteByByte, FileReadsBackWithAChainThatFitsItsSize) {
    const SizeCase& c = GetParam();
    make_image(c.recipe);
    const std::size_t cluster = cluster_bytes();
    const std::string data = pattern(c.clusters * cluster + c.extra, 8);
    // An ASSERT that fails in here leaves only the lambda, not the test body. bring_up() returns 0
    // on failure, while open() returns the handle, 0 for the first one, and close() returns 0 on
    // success.
    fresh([&data](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("data.bin", "w");
        ASSERT_EQ(fp, 0u);
        // write() returns how many bytes were accepted, so a short count shows a write that
        // stopped early.
        EXPECT_EQ(d.write(data, fp), data.size());
        EXPECT_EQ(d.close(fp), 0u);
    });
    EXPECT_EQ(image().type("data.bin"), data);
    EXPECT_EQ(image().root_entry("data.bin")->size(), data.size());
    // Reading the file back stops at the size in its directory entry and would not show a spare
    // cluster at the end; only the length of the chain does.
    const std::vector<std::uint32_t> chain = image().clusters_of("data.bin");
    EXPECT_EQ(chain.size(), clusters_for(data.size(), cluster))
        << "a file of " << data.size() << " bytes with clusters of " << cluster;
    // Only the 400Clusters case enters; 399ClustersAnd300 also fills 400 clusters, but its
    // whole-cluster count is 399. A FAT12 entry n starts at byte n * 3 / 2 of the FAT: entry 170
    // takes bytes 255 and 256, entry 341 bytes 511 and 512.
    if (c.clusters >= 400) {
        // FAT12: entry 170 straddles the halves of the first FAT sector,
        // 341 its first and second sector; the chain takes both and the
        // entries after them.
        for (std::uint32_t straddling : {170u, 171u, 341u, 342u})
            EXPECT_NE(std::find(chain.begin(), chain.end(), straddling), chain.end()) << straddling;
    }
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(Images, ByteByByte, ::testing::ValuesIn(kSizes), CaseName());

// ---- Two handles at once ---------------------------------------------------------

struct VolumeCase {
    const char* name;
    FatImageRecipe recipe;
};

// Between them these cover the three FAT entry widths, one-sector and four-sector clusters, and a
// volume without a second FAT copy to keep in step.
const VolumeCase kVolumes[] = {
    {"Fat12Cluster1", kFat12Cluster1},
    {"Fat16Cluster1", kFat16Cluster1},
    {"Fat16OneFat", kFat16OneFat},
    {"Fat32Cluster1", kFat32Cluster1},
};

class TwoHandles : public FatE2E, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(TwoHandles, InterleavedBytesLandInTheirOwnFiles) {
    make_image(GetParam().recipe);
    image().put("other.txt", pattern(900, 9));
    // Taken before the driver runs, so the comparison at the end covers other.txt, which neither
    // handle may touch.
    const std::map<std::string, std::string> before = image().snapshot();
    const std::size_t cluster = cluster_bytes();
    // Three clusters and 5 bytes make a chain of four. The two texts differ, so a byte that lands
    // in the other file shows when they are read back.
    const std::string a = pattern(3 * cluster + 5, 1), b = pattern(3 * cluster + 5, 2);
    fresh([&](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fa = d.open("a.txt", "w");
        const std::uint8_t fb = d.open("b.txt", "w");
        ASSERT_EQ(fa, 0u);
        ASSERT_EQ(fb, 1u);
        // The handles are 0 and 1; 2 is the answer of an open that failed. The refusal must also
        // leave no directory entry behind, which is checked for c.txt below.
        EXPECT_EQ(d.open("c.txt", "w"), 2u) << "both handles are taken";
        // The handle changes after each byte, so both files reach a cluster boundary in the same
        // round. The cluster one file takes must already count as used when the other looks for
        // its own, or both chains would get the same one.
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(d.put(static_cast<std::uint8_t>(a[i]), fa), 0u) << "a.txt byte " << i;
            ASSERT_EQ(d.put(static_cast<std::uint8_t>(b[i]), fb), 0u) << "b.txt byte " << i;
        }
        EXPECT_EQ(d.close(fa), 0u);
        EXPECT_EQ(d.close(fb), 0u);
    });
    EXPECT_EQ(image().type("a.txt"), a);
    EXPECT_EQ(image().type("b.txt"), b);
    EXPECT_FALSE(image().root_entry("c.txt").has_value());
    std::vector<std::uint32_t> ca = image().clusters_of("a.txt"), cb = image().clusters_of("b.txt");
    EXPECT_EQ(ca.size(), 4u);
    EXPECT_EQ(cb.size(), 4u);
    // set_intersection needs sorted ranges, and a chain may visit its clusters in any order.
    std::sort(ca.begin(), ca.end());
    std::sort(cb.begin(), cb.end());
    std::vector<std::uint32_t> shared;
    std::set_intersection(ca.begin(), ca.end(), cb.begin(), cb.end(), std::back_inserter(shared));
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // vector.
    EXPECT_TRUE(shared.empty()) << "the files share cluster " << shared.front();
    expect_sound(image());
    expect_unchanged(image(), before, {});
}

INSTANTIATE_TEST_SUITE_P(Images, TwoHandles, ::testing::ValuesIn(kVolumes), CaseName());

// ---- Appending -----------------------------------------------------------------------

struct AppendCase {
    const char* name;
    FatImageRecipe recipe;
    // Signed, because a case may start short of the boundary: with 512-byte clusters, -10 gives an
    // old file of 502 bytes and 509 gives one of 1021 bytes in two clusters.
    std::ptrdiff_t initial;  // bytes relative to one cluster: cluster + initial
    std::size_t appended;
    // The file's last FAT entry reads free (0) instead of end of chain: the
    // free-cluster search then finds that very cluster, which the append
    // must not link to itself; it links it to the next free one instead.
    bool last_link_free = false;
};

// With 512-byte clusters, 502 + 30 = 532 bytes cross into a second cluster, and 512 + 10 needs a
// new cluster for its very first byte. In the FAT32 case 1021 + 600 = 1621 bytes fill up the
// second cluster, then the third, and end in a fourth.
const AppendCase kAppends[] = {
    {"Fat16Cluster1_AcrossTheBoundary", kFat16Cluster1, -10, 30},
    {"Fat16Cluster1_FromAFullCluster", kFat16Cluster1, 0, 10},
    {"Fat16OneFat_AcrossTheBoundary", kFat16OneFat, -1, 2},
    {"Fat32Cluster1_IntoTheThirdCluster", kFat32Cluster1, 509, 600},
    {"Fat12Cluster1_AcrossTheBoundary", kFat12Cluster1, -1, 2},
    {"Fat16Cluster1_LastLinkReadsFree", kFat16Cluster1, -10, 30, true},
    {"Fat12Cluster1_LastLinkReadsFree", kFat12Cluster1, -1, 2, true},
};

class Append : public FatE2E, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(Append, AddsToTheEndAcrossClusters) {
    const AppendCase& c = GetParam();
    make_image(c.recipe);
    const std::size_t cluster = cluster_bytes();
    const std::string old = pattern(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(cluster) + c.initial), 3);
    const std::string more = pattern(c.appended, 4);
    image().put("log.txt", old);
    // A second file put behind the log gives the append a neighbour to run into: the new clusters
    // must be found through the FAT, not assumed to follow the old ones.
    image().put("next.txt", "after the log");
    const std::map<std::string, std::string> before = image().snapshot();
    // The snapshot and the chain are read while the FAT is still intact. Clearing the last link
    // comes after them, since the chain then has no proper end to read up to.
    const std::vector<std::uint32_t> old_chain = image().clusters_of("log.txt");
    if (c.last_link_free) image().set_fat_entry(old_chain.back(), 0);
    fresh([&more](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("log.txt", "a");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(d.write(more, fp), more.size());
        EXPECT_EQ(d.close(fp), 0u);
    });
    EXPECT_EQ(image().type("log.txt"), old + more);
    const std::vector<std::uint32_t> chain = image().clusters_of("log.txt");
    EXPECT_EQ(chain.size(), clusters_for(old.size() + more.size(), cluster));
    EXPECT_TRUE(std::equal(old_chain.begin(), old_chain.end(), chain.begin())) << "the old clusters stay first";
    // In the LastLinkReadsFree cases this also shows that the cleared entry was replaced by a link
    // to the new cluster.
    expect_sound(image());
    expect_unchanged(image(), before, {"log.txt"});
}

INSTANTIATE_TEST_SUITE_P(Images, Append, ::testing::ValuesIn(kAppends), CaseName());

// ---- Overwriting with "r+" ----------------------------------------------------------

class Update : public FatE2E, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(Update, OverwritesInsideAndStopsAtTheLastCluster) {
    make_image(GetParam().recipe);
    const std::size_t cluster = cluster_bytes();
    const std::string old = pattern(cluster + 100, 5);
    image().put("table.dat", old);
    const std::vector<std::uint32_t> old_chain = image().clusters_of("table.dat");
    ASSERT_EQ(old_chain.size(), 2u);
    const std::string tail = pattern(cluster, 6);
    // For 512-byte clusters the old file has 612 bytes, so the room is 1024 - 611 = 413 bytes. It
    // is always cluster - 99, less than the tail of one whole cluster, so the write has to stop
    // short.
    const std::size_t room = 2 * cluster - (old.size() - 1);  // from the last byte to the end of the chain
    fresh([&](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("table.dat", "r+");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(d.seek(fp, 10), 0u);
        EXPECT_EQ(d.write("HELLO", fp), 5u);
        // Starting on the last old byte makes a single write both overwrite and extend the file.
        EXPECT_EQ(d.seek(fp, static_cast<std::uint32_t>(old.size() - 1)), 0u);
        EXPECT_EQ(d.write(tail, fp), room) << "r+ grows the file only within its last cluster";
        EXPECT_EQ(d.put('x', fp), SDCard_FAIL);
        // The file now ends at 2 * cluster, so this position is one past its end. The error is
        // tested as a bit of the result, not as the whole value.
        EXPECT_NE(d.seek(fp, static_cast<std::uint32_t>(2 * cluster + 1)) & SDCard_ERR_SEEK, 0u);
        EXPECT_EQ(d.close(fp), 0u);
    });
    // Built in the order of the writes: HELLO replaces five bytes in place, the last old byte is
    // dropped, and the accepted part of the tail follows, 611 + 413 = 1024 bytes with 512-byte
    // clusters.
    std::string expected = old;
    expected.replace(10, 5, "HELLO");
    expected.resize(old.size() - 1);
    expected += tail.substr(0, room);
    EXPECT_EQ(image().type("table.dat"), expected);
    // The same chain as before: growing within the last cluster neither takes a cluster nor gives
    // one back.
    EXPECT_EQ(image().clusters_of("table.dat"), old_chain);
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(Images, Update, ::testing::ValuesIn(kVolumes), CaseName());

// ---- Truncating a fragmented file and writing it again -------------------------------

class Rewrite : public FatE2E, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(Rewrite, FreesTheOldChainAndReusesItsClusters) {
    make_image(GetParam().recipe);
    const std::size_t cluster = cluster_bytes();
    // The old chain and the free count must be read before the driver runs, because opening with
    // "w" gives the chain up and nothing on the card would tell afterwards which clusters it had.
    const std::vector<std::uint32_t> old_chain = put_fragmented(image(), "file1.txt", 10);
    const std::map<std::string, std::string> before = image().snapshot();
    const std::uint32_t free_before = image().fat().free_count();
    const std::string data = pattern(4 * cluster + 1, 9);
    fresh([&data](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        // The file was put under its lower-case name; opening it in capitals must find that same
        // entry and not create a second one.
        const std::uint8_t fp = d.open("FILE1.TXT", "w");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(d.write(data, fp), data.size());
        EXPECT_EQ(d.close(fp), 0u);
    });
    EXPECT_EQ(image().type("file1.txt"), data);
    const std::vector<std::uint32_t> chain = image().clusters_of("file1.txt");
    // 4 * cluster + 1 bytes: the single byte past the fourth cluster takes a fifth.
    EXPECT_EQ(chain.size(), 5u);
    expect_chain_released(image(), old_chain, chain, free_before);
    expect_sound(image());
    expect_unchanged(image(), before, {"file1.txt"});
}

INSTANTIATE_TEST_SUITE_P(Images, Rewrite, ::testing::ValuesIn(kVolumes), CaseName());

// ---- No room left ------------------------------------------------------------------

class FullVolume : public FatE2E, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(FullVolume, StopsAtTheLastClusterWithTheVolumeSound) {
    make_image(GetParam().recipe);
    const std::size_t cluster = cluster_bytes();
    const std::uint32_t free_clusters = image().fat().free_count();
    // A whole number of clusters, so the filler leaves exactly three free; the assertion after it
    // confirms that before the driver is tried.
    image().put("fill.dat", pattern((free_clusters - 3) * cluster, 11));
    ASSERT_EQ(image().fat().free_count(), 3u);
    const std::map<std::string, std::string> before = image().snapshot();
    const std::string data = pattern(3 * cluster + 10, 12);
    fresh([&](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("last.txt", "w");
        ASSERT_EQ(fp, 0u);
        // The data is 10 bytes longer than the room: with 512-byte clusters 1536 of 1546 bytes are
        // accepted. Closing must still succeed afterwards, so that the part which fitted is kept
        // as a valid file.
        EXPECT_EQ(d.write(data, fp), 3 * cluster) << "every free cluster filled, then refused";
        EXPECT_EQ(d.put('x', fp), SDCard_FAIL);
        EXPECT_EQ(d.close(fp), 0u);
    });
    EXPECT_EQ(image().type("last.txt"), data.substr(0, 3 * cluster));
    EXPECT_EQ(image().fat().free_count(), 0u);
    expect_sound(image());
    expect_unchanged(image(), before, {});
}

// fill.dat takes nearly the whole volume here, so the image size sets the amount of data in each
// case. The one-FAT volume has 1 KiB clusters, which at 16 MiB still leaves it well above the
// FAT16 minimum of 4085 clusters.
const VolumeCase kSmallVolumes[] = {
    {"Fat12Cluster1", kFat12Cluster1},
    {"Fat16Cluster64", kFat16Cluster64},
    {"Fat16OneFat", {.fat_bits = 16, .image_mib = 16, .sectors_per_cluster = 2, .fats = 1}},
    {"Fat32Cluster1", kFat32Cluster1},
};

INSTANTIATE_TEST_SUITE_P(Images, FullVolume, ::testing::ValuesIn(kSmallVolumes), CaseName());

// ---- A root directory without a free entry -------------------------------------------

TEST_F(FatE2E, FullRootDirectoryCreatesNothing) {
    // FAT16, because its root directory is an area of fixed size; on FAT32 the root is a cluster
    // chain and could grow.
    make_image({.fat_bits = 16, .sectors_per_cluster = 4, .root_entries = 16});
    const unsigned entries = image().geometry().root_entries;  // mkfs.fat rounds up to fill its sectors
    ASSERT_LT(entries, 512u);
    // Short 8.3 names, so that each file takes one entry and the loop fills the directory. The
    // count comes from the finished image, since the 16 asked for may have been rounded up.
    for (unsigned i = 0; i < entries; ++i) image().put("r" + std::to_string(i) + ".txt", pattern(20, 40 + i));
    const std::map<std::string, std::string> before = image().snapshot();
    fresh([](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        EXPECT_EQ(d.open("file1.txt", "w"), 2u);
        // Handle 0 again: the refused open before it must not have kept a handle. Nothing is
        // written through this one, so r3.txt has to pass the unchanged check too.
        EXPECT_EQ(d.open("r3.txt", "a"), 0u) << "a file that is there still opens";
    });
    EXPECT_FALSE(image().root_entry("file1.txt").has_value());
    expect_sound(image());
    expect_unchanged(image(), before, {});
}

}  // namespace
}  // namespace cardlog::test
