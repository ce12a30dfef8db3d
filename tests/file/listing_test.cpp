// Listing the root directory (out-of-range file numbers, a root of 65535
// entries, more than 256 files) and the free-cluster hint across a remount
// of a smaller volume.
#include <gtest/gtest.h>

#include <cstdio>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "file_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

std::string listed(std::uint16_t entry) { return text_of(SDCard_GetFilename(entry)); }

// ---- File numbers ----------------------------------------------------------------

struct EntryCase {
    const char* name;
    std::uint16_t entry;
    const char* text;
};

// The root directory holds a.txt, b.txt and c.txt.
const EntryCase kEntries[] = {
    {"Zero", 0, ""},
    {"First", 1, "A       .TXT"},
    {"Last", 3, "C       .TXT"},
    {"OnePastTheLast", 4, ""},
    {"PastTheRootDirectory", 513, ""},
    {"Largest", 0xFFFF, ""},
};

class Filename : public FileTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(Filename, NamesOnlyFilesThatAreThere) {
    const EntryCase& c = GetParam();
    make_image(kFat16Cluster1);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) image().put(name, name);
    fresh([&c](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        std::uint16_t count = 0;
        std::string text;
        run_driver(d.session(), [&] {
            count = SDCard_GetFileCount();
            text = listed(c.entry);
        });
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(SDCard_BuffLoc, SDCard_NO_SECT) << "the text is taken for a sector";
    });
}

INSTANTIATE_TEST_SUITE_P(File, Filename, ::testing::ValuesIn(kEntries), CaseName());

// ---- The largest root directory ------------------------------------------------

// A FAT16 boot sector may declare 65535 root entries; file number 65535 is
// then within the root, but also the scan's free-entry selector, which must
// not hand the listing the deleted entry.
TEST_F(FileTest, RootOf65535EntriesNamesNoDeletedEntry) {
    make_image(kFat16Cluster1);
    const FatGeometry g = geometry();
    image().write_bytes(g.volume_offset + 17, {0xFF, 0xFF});  // the boot sector's root entry count
    std::vector<std::uint8_t> entries(64, 0);
    const std::string names = "A       TXT" "\xE5" "ELETED TXT";  // a file, then a deleted entry
    std::copy(names.begin(), names.begin() + 11, entries.begin());
    std::copy(names.begin() + 11, names.end(), entries.begin() + 32);
    entries[11] = entries[43] = 0x20;
    image().write_bytes(g.root_dir_offset(), entries);
    fresh([](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        ASSERT_EQ(SDCard_DirSize, 65535u);
        std::string first, largest;
        run_driver(d.session(), [&] {
            first = listed(1);
            largest = listed(65535);
        });
        EXPECT_EQ(first, "A       .TXT");
        EXPECT_EQ(largest, "") << "the deleted entry was named";
    });
}

// ---- More files than a byte counts ---------------------------------------------

// Root directory entries of n empty files F0000000.TXT, F0000001.TXT, ...
// (no cluster, size 0), written straight into the image.
std::vector<std::uint8_t> empty_files(unsigned n) {
    std::vector<std::uint8_t> entries(n * 32, 0);
    for (unsigned i = 0; i < n; ++i) {
        char name[24];  // 11 characters for any i below 10 million
        std::snprintf(name, sizeof name, "F%07uTXT", i);
        std::copy(name, name + 11, entries.begin() + i * 32);
        entries[i * 32 + 11] = 0x20;
    }
    return entries;
}

// More files than a byte counts and than the default root holds.
TEST_F(FileTest, SixHundredFilesAreAllCountedListedAndFound) {
    FatImageRecipe recipe = kFat16Cluster1;
    recipe.root_entries = 1024;
    make_image(recipe);
    const FatGeometry g = geometry();
    ASSERT_GE(g.root_entries, 600u);
    image().write_bytes(g.root_dir_offset(), empty_files(600));
    const std::uint64_t last_entry = g.root_dir_offset() + 599 * 32;
    fresh([last_entry](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        std::uint16_t count = 0;
        std::string first, beyond_a_byte, last, past;
        run_driver(d.session(), [&] {
            count = SDCard_GetFileCount();
            first = listed(1);
            beyond_a_byte = listed(257);
            last = listed(600);
            past = listed(601);
        });
        EXPECT_EQ(count, 600u) << "every live entry counts";
        EXPECT_EQ(first, "F0000000.TXT");
        EXPECT_EQ(beyond_a_byte, "F0000256.TXT");
        EXPECT_EQ(last, "F0000599.TXT");
        EXPECT_EQ(past, "");
        EXPECT_EQ(d.open("f0000599.txt", "r"), 0u);
        EXPECT_EQ(SDCard_CurDir[0] * 512u + SDCard_CurDirOffset[0], last_entry);
    });
    expect_sound(image());
}

// The application lists file numbers 1 to fcnt with an 8-bit counter: with
// 255 files it must stop after the last one instead of wrapping to 0, and
// with more than 255 the count saturates (names 1 to 255 are read) instead
// of being cut to its low byte (300 would list 44).
struct MainListingCase {
    const char* name;
    unsigned files;
};

const MainListingCase kMainListings[] = {
    {"All255Files", 255},
    {"TheFirst255Of300", 300},
};

class MainListing : public FileTest, public ::testing::WithParamInterface<MainListingCase> {};

TEST_P(MainListing, ListsAtMost255NamesAndGoesOn) {
    const MainListingCase& c = GetParam();
    make_image(kFat16Cluster1);
    const FatGeometry g = geometry();
    ASSERT_GT(g.root_entries, c.files);
    image().write_bytes(g.root_dir_offset(), empty_files(c.files));
    options_.time_limit_s = 60;
    const harness::RunResult run = harness::run_main(options_);
    ASSERT_TRUE(run.reached_idle) << run.stop_reason;
    ASSERT_EQ(run.files.size(), 255u);
    EXPECT_EQ(run.files.front(), "F0000000.TXT");
    EXPECT_EQ(run.files.back(), "F0000254.TXT");
    EXPECT_EQ(image().type("FILE1.TXT"), "This is my 1st file.");
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, MainListing, ::testing::ValuesIn(kMainListings), CaseName());

// ---- The free-cluster hint across a remount --------------------------------------

struct HintCase {
    const char* name;
    std::uint32_t (*hint)(const FatGeometry& smaller);
    bool reset;  // the search starts at 2 again
};

const HintCase kHints[] = {
    {"PastTheSmallerVolume", [](const FatGeometry& g) { return g.last_cluster() + 1; }, true},
    {"FarPastTheSmallerVolume", [](const FatGeometry&) { return 0xFFFFFFF0u; }, true},
    {"BelowTheFirstCluster", [](const FatGeometry&) { return 0u; }, true},  // the reset value
    {"AtItsLastCluster", [](const FatGeometry& g) { return g.last_cluster(); }, false},
    {"InsideIt", [](const FatGeometry&) { return 100u; }, false},
};

class Remount : public FileTest, public ::testing::WithParamInterface<HintCase> {};

// The card is swapped between two bring-ups: the smaller volume's boot
// sector, FATs and root directory are written over the larger one's.
TEST_P(Remount, KeepsTheHintOnlyWhileItNamesAClusterOfTheVolume) {
    const HintCase& c = GetParam();
    make_image({.fat_bits = 16, .image_mib = 24, .sectors_per_cluster = 1});
    const FatImage smaller({.fat_bits = 16, .image_mib = 4, .sectors_per_cluster = 1});
    const FatGeometry large = geometry(), small = smaller.geometry();
    ASSERT_EQ(large.volume_offset, small.volume_offset);
    ASSERT_GT(large.cluster_count, small.cluster_count + 1000);
    const std::vector<std::uint8_t> small_metadata =
        smaller.read_bytes(small.volume_offset, small.data_offset() - small.volume_offset);
    const std::uint32_t hint = c.hint(small);
    const std::uint32_t expected = c.reset ? 2u : hint;
    fresh([&](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        ASSERT_EQ(SDCard_ClusterCount, large.cluster_count);
        SDCard_EmptyFat = hint;
        d.session().image().write(small.volume_offset, small_metadata);
        ASSERT_NE(d.bring_up(), 0u);
        ASSERT_EQ(SDCard_ClusterCount, small.cluster_count);
        const std::uint8_t fp = d.open("x.txt", "w");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(d.put('x', fp), 0u) << "no cluster found from the hint";
        EXPECT_EQ(SDCard_CurStart[0], expected);
        EXPECT_EQ(d.close(fp), 0u);
    });
    EXPECT_EQ(image().type("x.txt"), "x");
    EXPECT_EQ(image().clusters_of("x.txt"), std::vector<std::uint32_t>{expected});
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, Remount, ::testing::ValuesIn(kHints), CaseName());

}  // namespace
}  // namespace cardlog::test
