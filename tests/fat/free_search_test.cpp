// Where the free-cluster search starts, and that it finds every free cluster
// from any start: the FAT32 FSInfo sector's next-free hint (a free cluster,
// a taken one, one with nothing free after it, or no cluster of the volume
// at all) and, on FAT12/16, a start carried over with nothing free after
// it, so that the search goes on from cluster 2. No start may make the
// driver take a cluster in use: judged by the FAT before and after, mtools
// and fsck.fat.
#include <gtest/gtest.h>

#include "Generated_Source/PSoC4/SDCard_File.h"  // the file layer and every layer below it
#include "tests/support/e2e_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

// Taken and free clusters, lowest first: low.dat, a hole of five free
// clusters (hole.dat deleted), mid.dat, a gap of free clusters, and
// top.dat, which ends at the volume's last cluster.
struct Layout {
    std::uint32_t hole = 0;  // the hole's first cluster: the lowest free one
    std::uint32_t mid = 0;   // mid.dat's first cluster
    std::uint32_t gap = 0;   // the first free cluster after mid.dat
    std::uint32_t top = 0;   // top.dat's first cluster
    std::uint32_t last = 0;  // the volume's last cluster
};

struct StartCase {
    const char* name;
    FatImageRecipe recipe;
    std::uint32_t (*start)(const Layout&);     // the FSInfo hint (FAT32), else the carried start
    std::uint32_t (*expected)(const Layout&);  // the new file's first cluster
};

const FatImageRecipe kFat32 = {.fat_bits = 32, .image_mib = 64, .sectors_per_cluster = 1};
const FatImageRecipe kFat16 = {.fat_bits = 16, .image_mib = 8, .sectors_per_cluster = 1};
const FatImageRecipe kFat12 = {.fat_bits = 12, .image_mib = 3, .sectors_per_cluster = 1};

std::uint32_t hole(const Layout& l) { return l.hole; }
std::uint32_t gap(const Layout& l) { return l.gap; }

const StartCase kStarts[] = {
    {"Fat32HintOnAFreeCluster", kFat32, gap, gap},
    {"Fat32HintOnATakenCluster", kFat32, [](const Layout& l) { return l.mid + 1; }, gap},
    {"Fat32HintWithNothingFreeAfterIt", kFat32, [](const Layout& l) { return l.top; }, hole},
    {"Fat32HintOnTheLastCluster", kFat32, [](const Layout& l) { return l.last; }, hole},
    {"Fat32HintPastTheLastCluster", kFat32, [](const Layout& l) { return l.last + 1; }, hole},
    {"Fat32HintUnknown", kFat32, [](const Layout&) { return 0xFFFFFFFFu; }, hole},
    // A number beyond FAT32's 28 bits is no cluster, whatever its low bits.
    {"Fat32HintWithReservedBits", kFat32, [](const Layout& l) { return l.gap | 0x10000000u; }, hole},
    {"Fat32HintZero", kFat32, [](const Layout&) { return 0u; }, hole},
    {"Fat32HintOne", kFat32, [](const Layout&) { return 1u; }, hole},
    {"Fat16StartWithNothingFreeAfterIt", kFat16, [](const Layout& l) { return l.top; }, hole},
    {"Fat12StartWithNothingFreeAfterIt", kFat12, [](const Layout& l) { return l.top; }, hole},
};

class SearchStart : public FatE2E, public ::testing::WithParamInterface<StartCase> {
protected:
    Layout make_layout() {
        const std::size_t cluster = cluster_bytes();
        image().forget_next_free();  // mtools fills the lowest clusters first
        image().put("low.dat", pattern(4 * cluster, 1));
        image().put("hole.dat", pattern(5 * cluster, 2));
        image().put("mid.dat", pattern(4 * cluster, 3));
        image().remove("hole.dat");
        Layout l;
        l.last = image().geometry().last_cluster();
        l.top = l.last - 3;
        image().put_root_file("top.dat", pattern(4 * cluster, 4), l.top);
        l.hole = image().clusters_of("low.dat").back() + 1;
        l.mid = image().clusters_of("mid.dat").front();
        l.gap = l.mid + 4;
        EXPECT_EQ(image().clusters_of("top.dat").front(), l.top);
        return l;
    }
};

TEST_P(SearchStart, TakesOnlyFreeClustersFromTheStartOn) {
    const StartCase& c = GetParam();
    make_image(c.recipe);
    const Layout layout = make_layout();
    const std::uint32_t start = c.start(layout);
    const bool fat32 = c.recipe.fat_bits == 32;
    if (fat32) image().set_fs_info({1234, start});  // a count to be marked unknown
    const FatTable fat_before = image().fat();
    const auto before = image().snapshot();
    const std::string data = pattern(2 * cluster_bytes() + 100, 5);
    fresh([&](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        if (!fat32) SDCard_EmptyFat = start;  // as a bring-up of another volume leaves it
        const std::uint8_t fp = d.open("new.dat", "w");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(d.write(data, fp), data.size());
        EXPECT_EQ(d.close(fp), 0u);
    });
    EXPECT_EQ(image().type("new.dat"), data);
    const std::vector<std::uint32_t> chain = image().clusters_of("new.dat");
    const std::uint32_t first = c.expected(layout);
    EXPECT_EQ(chain, (std::vector<std::uint32_t>{first, first + 1, first + 2}));
    for (const std::uint32_t cl : chain) EXPECT_TRUE(fat_before.is_free(cl)) << "cluster " << cl << " was taken";
    if (fat32) {
        EXPECT_EQ(image().fs_info(), (FatImage::FsInfo{0xFFFFFFFF, start})) << "count unknown, hint kept";
    }
    expect_sound(image());
    expect_unchanged(image(), before, {"new.dat"});
}

INSTANTIATE_TEST_SUITE_P(Starts, SearchStart, ::testing::ValuesIn(kStarts), CaseName());

// A file's last cluster whose link reads free (0) is what the search finds
// first; on a volume with no other free cluster the search goes round to
// it again, and the append must then fail, not link the cluster to itself.
TEST_F(FatE2E, AppendOntoAFreeReadingLastLinkOfAFullVolumeFails) {
    make_image(kFat12);
    const std::size_t cluster = cluster_bytes();
    image().put("log.txt", pattern(cluster, 1));
    image().put("fill.dat", pattern(image().fat().free_count() * cluster, 2));
    ASSERT_EQ(image().fat().free_count(), 0u);
    const auto before = image().snapshot();
    const std::uint32_t last = image().clusters_of("log.txt").back();
    image().set_fat_entry(last, 0);
    fresh([](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("log.txt", "a");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(d.put('x', fp), SDCard_FAIL) << "no cluster is free but its own";
        EXPECT_EQ(d.close(fp), 0u);
    });
    EXPECT_EQ(image().fat().entry(last), 0u) << "the last cluster was linked";
    image().set_fat_entry(last, 0xFFF);  // the chain's end back: the rest must be as it was
    expect_sound(image());
    expect_unchanged(image(), before, {});
}

}  // namespace
}  // namespace cardlog::test
