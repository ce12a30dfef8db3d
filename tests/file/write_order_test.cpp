// The order of writes that keeps a power cut harmless, and failures that
// must reach the caller: a cluster is marked taken in every FAT copy before
// the entry names it; a truncation clears the entry before it frees the
// chain, and a free that fails fails the open; a lost write is reported by
// the handle whose data it was; every FAT copy stays identical, and FAT
// copies a cut left different are made equal again.
#include <gtest/gtest.h>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "file_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;
using Kind = sim::Fault::Kind;
using Addresses = std::vector<std::uint32_t>;

std::uint32_t sector_of(std::uint64_t offset) { return static_cast<std::uint32_t>(offset & ~std::uint64_t{511}); }

TEST_F(FileTest, TruncationClearsTheEntryFirstAndAllocationMarksTheFatFirst) {
    make_image(kFat16Cluster1);
    image().put("file1.txt", pattern(1300, 2));
    const FatGeometry g = geometry();
    const std::uint32_t dir = sector_of(image().root_entry("file1.txt")->offset);
    const std::uint32_t fat1 = sector_of(g.fat_offset(0));
    const std::uint32_t fat2 = sector_of(g.fat_offset(1));
    fresh([=](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const WireMark opening(d.session());
        const std::uint8_t fp = d.open("file1.txt", "w");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(opening.writes(), (Addresses{dir, fat1, fat2})) << "entry cleared, then the chain freed";
        const WireMark first_byte(d.session());
        EXPECT_EQ(d.put('x', fp), 0u);
        EXPECT_EQ(first_byte.writes(), (Addresses{fat1, fat2, dir})) << "cluster marked, then named";
        EXPECT_EQ(d.close(fp), 0u);
    });
    EXPECT_EQ(image().type("file1.txt"), "x");
    expect_sound(image());
}

TEST_F(FileTest, FreeThatFailsFailsTheOpenAndLeavesOnlyLostClusters) {
    make_image(kFat16Cluster1);
    image().put("keep.txt", pattern(700, 1));
    image().put("file1.txt", pattern(1300, 2));
    const std::map<std::string, std::string> before = image().snapshot();
    sim::Fault fault;
    fault.kind = Kind::NoDataToken;
    fault.command = 17;
    fault.address = sector_of(geometry().fat_offset(0));  // the FAT sector the free reads
    fault.nth = 1;
    options_.faults.push_back(fault);
    fresh([](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        EXPECT_EQ(d.open("file1.txt", "w"), 2u) << "a failed truncation reported as success";
        EXPECT_EQ(SDCard_FileMode[0], 0u) << "the handle stays free";
    });
    const DirEntry entry = *image().root_entry("file1.txt");
    EXPECT_EQ(entry.size(), 0u);
    EXPECT_EQ(entry.first_cluster(), 0u) << "the entry names no cluster it may lose";
    expect_unchanged(image(), before, {"file1.txt"});
    const FsckResult fsck = image().fsck();
    for (const std::string& line : fsck.problems) EXPECT_NE(line.find("cluster"), std::string::npos) << line;
}

TEST_F(FileTest, LostWriteIsReportedByTheHandleWhoseDataItWas) {
    make_image(kFat16Cluster1);
    sim::Fault fault;
    fault.kind = Kind::RejectWrite;
    fault.command = 24;
    fault.address = static_cast<std::uint32_t>(geometry().cluster_offset(2));  // a.txt's first cluster
    fault.nth = 1;
    options_.faults.push_back(fault);
    fresh([](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t a = d.open("a.txt", "w");
        ASSERT_EQ(a, 0u);
        ASSERT_EQ(d.write("alpha", a), 5u);
        ASSERT_EQ(SDCard_CurStart[0], 2u);
        const std::uint8_t b = d.open("b.txt", "w");  // writes a.txt's pending sector back: rejected
        ASSERT_EQ(b, 1u);
        EXPECT_EQ(d.put_string("beta", b), 0u);
        EXPECT_EQ(d.close(b), 0u) << "b.txt lost nothing";
        EXPECT_EQ(d.close(a), SDCard_FAIL) << "a.txt's bytes never reached the card";
    });
    EXPECT_EQ(image().type("b.txt"), "beta");
}

// What a cut between the FAT copies' writes of a truncation leaves:
// file1.txt's entry already without cluster and size, its chain freed in the
// first FAT and still whole in the second, in a FAT sector the next
// allocation (cluster 2, in the first sector) does not touch. The next
// writable open of the entry makes the copies equal, rewriting only the
// sector that differs.
TEST_F(FileTest, OpenOfAnEntryWithoutClusterMatchesTheFatCopies) {
    make_image(kFat16Cluster1);
    image().put("a.txt", "a");
    image().put("fill.bin", pattern(256 * 512, 1));
    image().put("file1.txt", pattern(1300, 2));
    image().remove("a.txt");
    const FatGeometry g = geometry();
    const std::vector<std::uint32_t> chain = image().clusters_of("file1.txt");
    ASSERT_GE(chain.front(), 256u) << "file1.txt's chain must lie in the second FAT sector";
    for (std::uint32_t c : chain) image().write_bytes(g.fat_offset(0) + 2 * c, {0, 0});
    image().write_bytes(image().root_entry("file1.txt")->offset + 26, std::vector<std::uint8_t>(6, 0));
    ASSERT_NE(image().fat_difference(), "");

    const harness::RunResult run = harness::run_main(options_);
    ASSERT_TRUE(run.reached_idle) << run.stop_reason;
    EXPECT_EQ(image().fat_difference(), "");
    EXPECT_EQ(image().type("file1.txt"), "This is my 1st file.");
    EXPECT_EQ(image().clusters_of("file1.txt"), std::vector<std::uint32_t>{2});
    expect_sound(image());
    Addresses second_fat;
    for (std::uint32_t a : written_addresses(run.trace))
        if (a >= g.fat_offset(1) && a < g.fat_offset(1) + g.fat_bytes()) second_fat.push_back(a);
    EXPECT_EQ(second_fat, (Addresses{sector_of(g.fat_offset(1) + 512), sector_of(g.fat_offset(1))}))
        << "the differing sector, then the allocation's";
}

TEST_F(FileTest, EveryFatCopyIsKeptIdentical) {
    make_image({.fat_bits = 16, .image_mib = 8, .sectors_per_cluster = 1, .fats = 3});
    ASSERT_EQ(geometry().fats, 3u);
    image().put("keep.txt", pattern(700, 1));
    image().put("file1.txt", pattern(1300, 2));
    const harness::RunResult run = harness::run_main(options_);
    ASSERT_TRUE(run.reached_idle) << run.stop_reason;
    EXPECT_EQ(image().fat_difference(), "");
    EXPECT_EQ(image().type("file1.txt"), "This is my 1st file.");
    EXPECT_EQ(image().type("keep.txt"), pattern(700, 1));
    EXPECT_EQ(image().fat(2).chain(image().root_entry("file1.txt")->first_cluster()).size(), 1u);
}

}  // namespace
}  // namespace cardlog::test
