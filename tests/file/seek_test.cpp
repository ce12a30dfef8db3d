// Seeking and appending: which offsets a seek accepts in which mode, where
// it leaves the position, what it costs on the wire; and appending to a
// file that fills a whole number of clusters.
#include <gtest/gtest.h>

#include "Generated_Source/PSoC4/SDCard_File.h"  // the file layer and every layer below it
#include "tests/file/file_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

// The chain of a cluster, read from the card image of a running session.
std::vector<std::uint32_t> chain_on_card(Session& s, const FatGeometry& g, std::uint32_t first) {
    std::vector<std::uint8_t> bytes(g.fat_bytes());
    s.image().read(g.fat_offset(0), bytes);
    return FatTable(std::move(bytes), g.fat_bits, g.cluster_count).chain(first);
}

// ---- Seek --------------------------------------------------------------------------

struct SeekCase {
    const char* name;
    FatImageRecipe recipe;
    std::size_t existing;  // bytes of seek.dat before the run; 0: created by the open
    const char* mode;
    std::size_t written;  // bytes written between the open and the seek
    std::uint8_t handle;  // the handle sought
    std::uint32_t offset;
    std::uint8_t result;
    bool moves;
    std::size_t link = 0;  // chain index of the cluster that holds the new position
    std::uint8_t sect = 0;
    unsigned links = 0;  // FAT entries the seek reads
};

// The end of the file is the borderline: for 1000 bytes, offset 1000 is taken in mode a and
// refused in mode r, and mode w refuses 700 after 700 bytes. With two 512-byte sectors to a
// cluster, offset 2600 is 2 whole clusters (2048 bytes) and 552 bytes more, hence link 2, sector 1
// and two FAT entries followed from the first cluster.
const SeekCase kSeeks[] = {
    {"Handle2", kFat16Cluster1, 1000, "r", 0, 2, 0, 0x20, false},
    {"Handle255", kFat16Cluster1, 1000, "r", 0, 255, 0, 0x20, false},
    {"NoClusterYet", kFat16Cluster1, 0, "w", 0, 0, 100, 0x00, false},
    {"PastTheEnd", kFat16Cluster1, 1000, "r", 0, 0, 1001, SDCard_ERR_SEEK, false},
    {"FarPastTheEnd", kFat16Cluster1, 1000, "a", 0, 0, 0xFFFFFFFFu, SDCard_ERR_SEEK, false},
    {"EndWithRead", kFat16Cluster1, 1000, "r", 0, 0, 1000, SDCard_ERR_SEEK, false},
    {"EndWithWrite", kFat16Cluster1, 0, "w", 700, 0, 700, SDCard_ERR_SEEK, false},
    {"EndWithAppend", kFat16Cluster1, 1000, "a", 0, 0, 1000, 0x00, true, 1, 0, 1},
    {"InsideAfterWriting", kFat16Cluster1, 0, "w", 700, 0, 100, 0x00, true, 0, 0, 0},
    {"StartOfFile", kFat16Cluster2, 3000, "r+", 0, 0, 0, 0x00, true, 0, 0, 0},
    {"ThirdClusterOfTwoSectorClusters", kFat16Cluster2, 3000, "r+", 0, 0, 2600, 0x00, true, 2, 1, 2},
};

class Seek : public FileTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(Seek, MovesOnlyToOffsetsInsideTheFile) {
    const SeekCase& c = GetParam();
    make_image(c.recipe);
    const std::string old = pattern(c.existing, 5);
    if (c.existing != 0) image().put("seek.dat", old);
    const FatGeometry g = geometry();
    // Only the r+ rows go on to write at the new position: that mode keeps the old bytes, so the
    // whole file can be compared afterwards.
    const bool overwrite = c.moves && std::string(c.mode) == "r+";
    fresh([&c, &g, overwrite](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("seek.dat", c.mode);
        ASSERT_EQ(fp, 0u);
        ASSERT_EQ(d.write(pattern(c.written, 6), fp), c.written);
        // Taken after the write, so a seek that does not move is measured against the position the
        // open and the write left, not against 0.
        const std::uint32_t offset = SDCard_CurOffset[0], fat = SDCard_CurFat[0];
        const std::uint8_t sect = SDCard_CurSect[0];
        const WireMark wire(d.session());
        EXPECT_EQ(d.seek(c.handle, c.offset), c.result);
        // Handles 2 and 255 return 0x20 but must leave both error slots at 0; for handle 0 the
        // slot holds the same code as the return value.
        EXPECT_EQ(SDCard_FileError[0], c.handle < 2 ? c.result : 0u);
        EXPECT_EQ(SDCard_FileError[1], 0u);
        EXPECT_EQ(wire.count("CMD17"), c.links) << "FAT entries read";
        EXPECT_EQ(wire.count("CMD24"), 0u);
        if (!c.moves) {
            EXPECT_EQ(SDCard_CurOffset[0], offset);
            EXPECT_EQ(SDCard_CurFat[0], fat);
            EXPECT_EQ(SDCard_CurSect[0], sect);
        } else {
            EXPECT_EQ(SDCard_CurOffset[0], c.offset);
            EXPECT_EQ(SDCard_CurSect[0], c.sect);
            // Looked up while the session runs, because the first cluster of a file created in
            // this run is known only now.
            const std::vector<std::uint32_t> chain = chain_on_card(d.session(), g, SDCard_CurStart[0]);
            ASSERT_LT(c.link, chain.size());
            EXPECT_EQ(SDCard_CurFat[0], chain[c.link]);
        }
        if (overwrite) {
            EXPECT_EQ(d.put('#', fp), 0u);
        }
        EXPECT_EQ(d.close(fp), 0u);
    });
    if (overwrite) {
        std::string expected = old;
        expected[c.offset] = '#';
        EXPECT_EQ(image().type("seek.dat"), expected);
    }
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, Seek, ::testing::ValuesIn(kSeeks), CaseName());

// With no volume the cluster size is 0, so working out a cluster index from the offset would
// divide by zero; the seek must refuse before that step.
TEST_F(FileTest, SeekWithoutAVolumeIsRefusedWithoutADivision) {
    make_image({.image_mib = 4, .format = false});
    fresh([](Driver& d) {
        ASSERT_EQ(d.bring_up() & SDCard_TYPE_MASK, 0u);
        ASSERT_EQ(SDCard_ClusterSize, 0u);
        // A handle as an append would leave it, were there a volume.
        SDCard_FileMode[0] = SDCard_MODE_APPEND;
        SDCard_CurStart[0] = SDCard_CurFat[0] = 5u;
        SDCard_CurSize[0] = 5000u;
        const WireMark wire(d.session());
        // Start, inside and end of the faked 5000-byte file; on a mounted volume append mode would
        // accept even the end, as EndWithAppend shows.
        for (std::uint32_t offset : {0u, 4096u, 5000u}) {
            EXPECT_EQ(d.seek(0, offset), SDCard_ERR_SEEK) << offset;
            EXPECT_EQ(SDCard_CurOffset[0], 0u);
            EXPECT_EQ(SDCard_CurFat[0], 5u);
        }
        EXPECT_EQ(wire.bytes(), 0u);
    });
}

// A seek refused on a free handle before any volume is mounted marks that
// handle; the file opened on it later starts without the mark, and its
// seeks report only their own refusals.
TEST_F(FileTest, AFreeHandlesRefusedSeekIsNoErrorOfTheNextFile) {
    make_image(kFat16Cluster1);
    image().put("seek.dat", pattern(1000, 5));
    fresh([](Driver& d) {
        EXPECT_EQ(d.seek(0, 10), SDCard_ERR_SEEK) << "no volume yet";
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("seek.dat", "r");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(SDCard_FileError[0], 0u);
        EXPECT_EQ(d.seek(fp, 10), 0u);
        EXPECT_EQ(d.close(fp), 0u);
    });
}

// ---- Appending to a file of whole clusters -------------------------------------

struct WholeClustersCase {
    const char* name;
    FatImageRecipe recipe;
    std::size_t clusters;  // size of log.txt in clusters
};

// EmptyFile is the zero case: there is no chain to extend, so the added byte must bring the file
// its first cluster. The four-sector row fills 2 x 4 x 512 = 4096 bytes exactly.
const WholeClustersCase kWholeClusters[] = {
    {"EmptyFile", kFat16Cluster1, 0},
    {"Fat16OneCluster", kFat16Cluster1, 1},
    {"Fat16ThreeClusters", kFat16Cluster1, 3},
    {"Fat16TwoFourSectorClusters", {.fat_bits = 16, .image_mib = 16, .sectors_per_cluster = 4}, 2},
    {"Fat12TwoClusters", kFat12Cluster1, 2},
};

class WholeClusters : public FileTest, public ::testing::WithParamInterface<WholeClustersCase> {};

TEST_P(WholeClusters, AppendAddsAClusterOnlyForAByte) {
    const WholeClustersCase& c = GetParam();
    make_image(c.recipe);
    const std::string old = pattern(c.clusters * geometry().cluster_bytes(), 7);
    image().put("log.txt", old);
    const std::vector<std::uint8_t> fat_before = image().fat().bytes();
    const std::vector<std::uint32_t> chain = image().clusters_of("log.txt");
    // Guards the premise: the last cluster has no free byte, so the next byte needs a new one.
    ASSERT_EQ(chain.size(), c.clusters);

    fresh([](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const WireMark wire(d.session());
        const std::uint8_t fp = d.open("log.txt", "a");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(d.close(fp), 0u);
        EXPECT_EQ(wire.count("CMD24"), 0u) << "an append without a byte wrote to the card";
    });
    EXPECT_TRUE(image().fat().bytes() == fat_before) << "the FAT changed";
    expect_sound(image());

    // A second session starts from the unchanged card, so the growth checked below comes from this
    // one byte alone.
    fresh([](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("log.txt", "a");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(d.put('z', fp), 0u);
        EXPECT_EQ(d.close(fp), 0u);
    });
    EXPECT_EQ(image().type("log.txt"), old + "z");
    const std::vector<std::uint32_t> now = image().clusters_of("log.txt");
    // Also keeps std::equal below within bounds, as it reads c.clusters elements from the new
    // chain.
    ASSERT_EQ(now.size(), c.clusters + 1) << "one byte, one more cluster";
    EXPECT_TRUE(std::equal(chain.begin(), chain.end(), now.begin()));
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, WholeClusters, ::testing::ValuesIn(kWholeClusters), CaseName());

}  // namespace
}  // namespace cardlog::test
