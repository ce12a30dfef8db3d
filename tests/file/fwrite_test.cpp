// SDCard_fwrite: the file it writes is the one SDCard_fputc writes byte by
// byte, in calls of any size and from any position; a sector wholly past
// the file's end is never read and a whole one goes to the card once; the
// FATs are written once per cluster, both copies; refusals store nothing,
// a lost sector is reported by the count and by the close.
#include <gtest/gtest.h>

#include <algorithm>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "file_support.h"

namespace cardlog::test {
namespace {

using Addresses = std::vector<std::uint32_t>;

// 16 MiB FAT16, 2 KiB clusters: FAT sectors, data sectors and clusters
// all show on the wire.
const FatImageRecipe kFat16Cluster4 = {.fat_bits = 16, .image_mib = 16, .sectors_per_cluster = 4};

struct ChunkCase {
    const char* name;
    std::size_t chunk;     // bytes per SDCard_fwrite call
    std::size_t existing;  // bytes the file holds before; appended to with "a"
};

class FwriteChunks : public FileTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(FwriteChunks, WritesWhatTheCallsGaveOverClustersAndReadsBack) {
    make_image(kFat16Cluster2);
    const std::string old_bytes = pattern(GetParam().existing, 3);
    if (!old_bytes.empty()) image().put("log.txt", old_bytes);
    const std::string data = pattern(5 * 1024 + 300, 4);  // five clusters and a partial sector
    const std::size_t chunk = GetParam().chunk;
    fresh([&](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("log.txt", old_bytes.empty() ? "w" : "a");
        ASSERT_EQ(fp, 0u);
        for (std::size_t at = 0; at < data.size(); at += chunk) {
            const std::string part = data.substr(at, chunk);
            ASSERT_EQ(d.write_block(part, fp), part.size()) << "at byte " << at;
        }
        EXPECT_EQ(d.close(fp), 0u);
    });
    EXPECT_EQ(image().type("log.txt"), old_bytes + data);
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(Fwrite, FwriteChunks,
                         ::testing::Values(ChunkCase{"OneByte", 1, 0}, ChunkCase{"Bytes64", 64, 0},
                                           ChunkCase{"Sector", 512, 0}, ChunkCase{"Bytes700", 700, 0},
                                           ChunkCase{"WholeFile", 6000, 0}, ChunkCase{"AppendMidSector", 512, 700},
                                           ChunkCase{"AppendAtCluster", 1000, 1024}),
                         CaseName{});

TEST_F(FileTest, FreshSectorsAreNotReadAndTheFatsAreWrittenOncePerCluster) {
    make_image(kFat16Cluster4);
    const FatGeometry g = geometry();
    const std::size_t clusters = 4;
    const std::string data = pattern(clusters * g.cluster_bytes(), 5);
    for (const std::size_t chunk : {std::size_t{64}, std::size_t{512}}) {
        fresh([&](Driver& d) {
            ASSERT_NE(d.bring_up(), 0u);
            const std::uint8_t fp = d.open("big.bin", "w");
            ASSERT_EQ(fp, 0u);
            const WireMark writing(d.session());
            for (std::size_t at = 0; at < data.size(); at += chunk) ASSERT_EQ(d.write_block(data.substr(at, chunk), fp), chunk);
            d.flush(fp);
            EXPECT_EQ(outside_metadata(writing.reads(), g), Addresses{}) << chunk << "-byte calls read a data sector";
            const Addresses writes = writing.writes();
            const Addresses data_writes = outside_metadata(writes, g);
            EXPECT_EQ(data_writes.size(), data.size() / 512) << chunk << "-byte calls: each sector written once";
            EXPECT_TRUE(std::is_sorted(data_writes.begin(), data_writes.end()));
            const auto fat_writes = static_cast<std::size_t>(std::count_if(writes.begin(), writes.end(), [&](std::uint32_t a) {
                return a >= g.fat_offset(0) && a < g.root_dir_offset();
            }));
            EXPECT_EQ(fat_writes, 2 * clusters) << chunk << "-byte calls: both FAT copies, once per cluster";
            EXPECT_EQ(d.close(fp), 0u);
        });
        EXPECT_EQ(image().type("big.bin"), data);
        expect_sound(image());
    }
}

TEST_F(FileTest, FwriteRefusalsStoreNothing) {
    make_image(kFat16Cluster1);
    image().put("old.txt", "kept");
    fresh([](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        EXPECT_EQ(d.write_block("abc", 0), 0u) << "a handle not open";
        EXPECT_EQ(d.write_block("abc", 2), 0u) << "no handle";
        EXPECT_EQ(d.write_block("abc", 200), 0u) << "no handle";
        const std::uint8_t fp = d.open("old.txt", "r");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(d.write_block("abc", fp), 0u) << "read-only";
        EXPECT_EQ(d.close(fp), 0u);
        const std::uint8_t wp = d.open("new.txt", "w");
        EXPECT_EQ(d.write_block("", wp), 0u) << "nothing to store";
        EXPECT_EQ(d.close(wp), 0u);
    });
    EXPECT_EQ(image().type("old.txt"), "kept");
    EXPECT_EQ(image().type("new.txt"), "");
}

TEST_F(FileTest, FwriteOfALostSectorStopsThereAndTheCloseSaysSo) {
    make_image(kFat16Cluster4);
    const FatGeometry g = geometry();
    sim::Fault fault;
    fault.kind = sim::Fault::Kind::RejectWrite;
    fault.command = 24;
    fault.address = static_cast<std::uint32_t>(g.data_offset()) + 512;  // the second sector of the file's first cluster
    options_.faults.push_back(fault);
    const std::string data = pattern(4096, 6);
    fresh([&](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("big.bin", "w");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(d.write_block(data, fp), 512u) << "the count ends before the lost sector";
        EXPECT_EQ(d.close(fp), SDCard_FAIL);
    });
    EXPECT_EQ(image().type("big.bin"), data.substr(0, 512)) << "the size covers what reached the card";
    expect_sound(image());
}

}  // namespace
}  // namespace cardlog::test
