// Cluster chains and directory entries damaged by another system: a cycle,
// a link to a value that is no cluster of the volume, a last cluster
// marked bad, a first cluster beyond the volume. The firmware must neither hang nor write outside the
// volume's metadata and the clusters it allocated itself.
#include <gtest/gtest.h>

#include <algorithm>

#include "Generated_Source/PSoC4/SDCard_File.h"  // the file layer and every layer below it
#include "tests/file/file_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

const std::string kText = "This is my 1st file.";

// A value stored where a cluster number belongs.
enum class Link { ChainStart, PastLastCluster, Zero, One, BadClusterMark, EndOfChain };

std::uint32_t link_value(Link link, const FatGeometry& g, const std::vector<std::uint32_t>& chain) {
    switch (link) {
        case Link::ChainStart: return chain.front();
        case Link::PastLastCluster: return g.last_cluster() + 1;
        case Link::Zero: return 0;
        case Link::One: return 1;
        case Link::BadClusterMark: return 0xFFF7;
        case Link::EndOfChain: return 0xFFFF;
    }
    return 0;
}

bool contains(const std::vector<std::uint32_t>& v, std::uint32_t x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

// ---- The main sequence on a damaged chain of file1.txt ---------------------------

struct ChainCase {
    const char* name;
    std::size_t damaged;             // index in the three-cluster chain whose entry is changed
    Link link;                       // what it then holds
    std::vector<std::size_t> freed;  // chain indices the truncation reaches and frees
};

const ChainCase kChains[] = {
    {"CycleBackToTheStart", 2, Link::ChainStart, {0, 1, 2}},
    {"FirstClusterLinksToItself", 0, Link::ChainStart, {0}},
    {"LinkPastTheLastCluster", 1, Link::PastLastCluster, {0, 1}},
    {"LinkToAFreeCluster", 1, Link::Zero, {0, 1}},
    {"LinkToClusterOne", 1, Link::One, {0, 1}},
    // The second cluster's own entry holds the mark: it is bad, and stays so.
    {"LinkToABadClusterMark", 1, Link::BadClusterMark, {0}},
};

class DamagedChain : public FileTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(DamagedChain, MainSequenceTruncatesUpToTheDamageAndWritesNothingElse) {
    const ChainCase& c = GetParam();
    make_image(kFat16Cluster1);
    image().put("keep.txt", pattern(700, 1));
    image().put("file1.txt", pattern(1300, 2));
    const std::map<std::string, std::string> before = image().snapshot();
    const std::vector<std::uint32_t> chain = image().clusters_of("file1.txt");
    ASSERT_EQ(chain.size(), 3u);
    const FatGeometry g = geometry();
    set_fat16_entry(image(), chain[c.damaged], static_cast<std::uint16_t>(link_value(c.link, g, chain)));
    const FatTable damaged = image().fat();

    options_.time_limit_s = 60;  // a normal run takes about 6 simulated seconds
    const harness::RunResult run = harness::run_main(options_);
    ASSERT_EQ(run.end, harness::RunEnd::Idle) << run.stop_reason;
    EXPECT_EQ(image().type("file1.txt"), kText);

    const std::vector<std::uint32_t> now = image().clusters_of("file1.txt");
    const std::vector<std::uint32_t> stray = outside_metadata(written_addresses(run.trace), g, now);
    EXPECT_TRUE(stray.empty()) << "written outside the metadata and the new cluster: " << stray.front();
    const FatTable fat = image().fat();
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const bool freed = std::find(c.freed.begin(), c.freed.end(), i) != c.freed.end();
        if (freed)
            EXPECT_TRUE(fat.is_free(chain[i]) || contains(now, chain[i])) << "cluster " << chain[i] << " was not freed";
        else
            EXPECT_EQ(fat.entry(chain[i]), damaged.entry(chain[i])) << "the truncation went past the damage";
    }
    EXPECT_TRUE(image().fat_difference().empty()) << image().fat_difference();
    if (c.freed.size() == chain.size()) expect_sound(image());
    expect_unchanged(image(), before, {"file1.txt"});
}

INSTANTIATE_TEST_SUITE_P(File, DamagedChain, ::testing::ValuesIn(kChains), CaseName());

// ---- A last cluster marked bad -------------------------------------------------

// The chain of log.txt ends in a cluster whose entry holds the bad-cluster
// mark: appending past it fails, and the mark, the FAT and the file stay.
TEST_F(FileTest, AppendPastALastClusterMarkedBadFailsAndKeepsTheMark) {
    make_image(kFat16Cluster1);
    const std::string old = pattern(1024, 6);
    image().put("log.txt", old);
    const std::uint32_t last = image().clusters_of("log.txt").back();
    set_fat16_entry(image(), last, 0xFFF7);
    const std::vector<std::uint8_t> before = metadata(image());
    fresh([](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("log.txt", "a");
        ASSERT_EQ(fp, 0u);
        const WireMark wire(d.session());
        EXPECT_EQ(d.put('x', fp), SDCard_FAIL);
        EXPECT_EQ(wire.count("CMD24"), 0u);
        EXPECT_EQ(d.close(fp), 0u) << "nothing was lost";
    });
    EXPECT_EQ(image().fat().entry(last), 0xFFF7u);
    EXPECT_EQ(metadata(image()), before);
    EXPECT_EQ(image().type("log.txt"), old);
}

// ---- A first cluster that is no cluster of the volume ---------------------------

struct StartCase {
    const char* name;
    Link start;
    const char* mode;
    bool writable;  // "w" drops the chain and allocates a fresh cluster
};

const StartCase kStarts[] = {
    {"UpdatePastTheLastCluster", Link::PastLastCluster, "r+", false},
    {"AppendPastTheLastCluster", Link::PastLastCluster, "a", false},
    {"UpdateAtClusterOne", Link::One, "r+", false},
    {"RewritePastTheLastCluster", Link::PastLastCluster, "w", true},
    // FAT16's end-of-chain value as a first cluster: the truncation frees nothing
    // (its entry would lie past the FAT).
    {"RewriteAtTheEndOfChainValue", Link::EndOfChain, "w", true},
};

class DamagedStart : public FileTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(DamagedStart, WritesOnlyWhereTheDriverAllocated) {
    const StartCase& c = GetParam();
    make_image(kFat16Cluster1);
    image().put("file1.txt", pattern(100, 3));
    const FatGeometry g = geometry();
    const std::vector<std::uint32_t> chain = image().clusters_of("file1.txt");
    set_fat16_entry(image(), chain.front(), 0);  // the entry's cluster is lost; the FAT is sound
    const std::uint32_t start = link_value(c.start, g, chain);
    const DirEntry entry = *image().root_entry("file1.txt");
    image().write_bytes(entry.offset + 26, {static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start >> 8)});
    const std::vector<std::uint8_t> before = metadata(image());

    fresh([&c, &g](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const WireMark wire(d.session());
        const std::uint8_t fp = d.open("file1.txt", c.mode);
        ASSERT_EQ(fp, 0u);
        const WireMark writing(d.session());
        EXPECT_EQ(d.put_string("hello", fp), c.writable ? 0u : SDCard_FAIL);
        if (!c.writable) {
            EXPECT_EQ(writing.bytes(), 0u) << "the refusal read or wrote the card";
        }
        const std::uint32_t allocated = SDCard_CurStart[0];
        EXPECT_EQ(d.close(fp), 0u);
        const std::vector<std::uint32_t> mine =
            c.writable ? std::vector<std::uint32_t>{allocated} : std::vector<std::uint32_t>{};
        const std::vector<std::uint32_t> stray = outside_metadata(wire.writes(), g, mine);
        EXPECT_TRUE(stray.empty()) << "written outside the metadata: " << stray.front();
        if (!c.writable) {
            EXPECT_TRUE(wire.writes().empty());
        }
    });
    if (c.writable) {
        EXPECT_EQ(image().type("file1.txt"), "hello");
        expect_sound(image());
    } else {
        EXPECT_EQ(metadata(image()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(File, DamagedStart, ::testing::ValuesIn(kStarts), CaseName());

}  // namespace
}  // namespace cardlog::test
