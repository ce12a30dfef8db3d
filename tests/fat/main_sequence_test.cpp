// The application's main sequence from reset to its idle loop on images
// made by the tools: every volume layout with every kind of root
// directory it may meet, then judged by mtools and fsck.fat.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "tests/support/e2e_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

using harness::RunEnd;
using harness::RunResult;

const std::string kText = "This is my 1st file.";

struct VolumeCase {
    const char* name;
    FatImageRecipe recipe;
    std::uint32_t root_cluster = 2;  // FAT32: where the root directory is moved
};

const VolumeCase kVolumes[] = {
    {"Fat12", {.fat_bits = 12, .image_mib = 8}},
    {"Fat12Cluster1", {.fat_bits = 12, .image_mib = 3, .sectors_per_cluster = 1}},
    {"Fat12Cluster64OneFat", {.fat_bits = 12, .image_mib = 64, .sectors_per_cluster = 64, .fats = 1}},
    {"Fat16", {.fat_bits = 16}},
    {"Fat16Cluster1", {.fat_bits = 16, .sectors_per_cluster = 1}},
    {"Fat16Cluster64", {.fat_bits = 16, .image_mib = 160, .sectors_per_cluster = 64}},
    {"Fat16OneFatAtSector63", {.fat_bits = 16, .start_sector = 63, .sectors_per_cluster = 2, .fats = 1}},
    {"Fat16SmallRoot", {.fat_bits = 16, .sectors_per_cluster = 4, .root_entries = 64}},
    {"Fat32Cluster1", {.fat_bits = 32, .image_mib = 64, .sectors_per_cluster = 1}},
    {"Fat32Cluster8OneFat", {.fat_bits = 32, .image_mib = 300, .sectors_per_cluster = 8, .fats = 1}},
    {"Fat32RootCluster37", {.fat_bits = 32, .image_mib = 64, .sectors_per_cluster = 1}, 37},
};

// What the root directory holds before the run, and the files of it the
// firmware lists (8.3 names).
struct ContentCase {
    const char* name;
    void (*setup)(FatImage&);
    std::vector<std::string> listed;
};

void nothing(FatImage&) {}

void short_file1(FatImage& image) {
    image.put("readme.txt", pattern(700, 2));
    image.put("file1.txt", "old");
}

// file1.txt fragmented and 400 clusters long (on FAT12 with one sector per
// cluster its chain crosses the entries that straddle FAT sector halves),
// between the hole fillers left standing.
void fragmented_file1(FatImage& image) { put_fragmented(image, "file1.txt", 400); }

// A label, a folder with a file, a long name, a deleted entry and a name
// that starts with a digit: only the long name's short alias and data.log
// are listed.
void mixed_root(FatImage& image) {
    image.set_label("CARDLOG");
    image.make_dir("logs");
    image.put("logs/inner.txt", pattern(1500, 4));
    image.put("gone.txt", "deleted soon");
    image.put("A Long File Name.text", pattern(300, 5));
    image.remove("gone.txt");
    image.put("9lives.txt", "digit first");
    image.put("data.log", pattern(2000, 6));
}

// More entries than one cluster of a FAT32 root directory holds.
std::string crowded_name(int i) { return "f" + std::to_string(i) + ".txt"; }

void crowded_root(FatImage& image) {
    for (int i = 0; i < 40; ++i) image.put(crowded_name(i), pattern(10 + i, 20 + i));
}

std::vector<std::string> crowded_names() {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back(crowded_name(i));
    return names;
}

const ContentCase kContents[] = {
    {"NoFile1", nothing, {}},
    {"ShortFile1", short_file1, {"readme.txt", "file1.txt"}},
    {"FragmentedFile1", fragmented_file1, {"hole1.dat", "hole3.dat", "hole5.dat", "hole7.dat", "file1.txt"}},
    {"MixedRoot", mixed_root, {"ALONGF~1.TEX", "data.log"}},
    {"CrowdedRoot", crowded_root, crowded_names()},
};

// The texts SDCard_GetFilename gives for these files ("FILE1   .TXT"), in
// the order their entries stand in the root directory.
std::vector<std::string> listing_of(const FatImage& image, const std::vector<std::string>& files) {
    std::map<std::uint64_t, std::size_t> slot;  // entry offset -> place in the directory (a chain on FAT32)
    for (const DirEntry& e : image.root_entries()) slot.emplace(e.offset, slot.size());
    std::vector<std::pair<std::size_t, std::string>> at;
    for (const std::string& file : files) {
        const std::optional<DirEntry> entry = image.root_entry(file);
        if (!entry) throw std::runtime_error(file + " is not in the root directory");
        const std::string n = entry->name11();
        at.emplace_back(slot.at(entry->offset), n.substr(0, 8) + "." + n.substr(8));
    }
    std::sort(at.begin(), at.end());
    std::vector<std::string> texts;
    for (const auto& [place, text] : at) texts.push_back(text);
    return texts;
}

using MainCase = std::tuple<VolumeCase, ContentCase>;

class MainSequence : public FatE2E, public ::testing::WithParamInterface<MainCase> {};

TEST_P(MainSequence, LeavesFile1WithItsTextAndTheVolumeSound) {
    const auto& [volume, content] = GetParam();
    make_image(volume.recipe);
    if (volume.root_cluster != 2) image().move_root(volume.root_cluster);
    content.setup(image());

    const std::map<std::string, std::string> before = image().snapshot();
    const std::vector<std::string> listable = listing_of(image(), content.listed);
    const std::vector<std::uint32_t> old_chain =
        image().root_entry("file1.txt") ? image().clusters_of("file1.txt") : std::vector<std::uint32_t>{};
    const std::uint32_t free_before = image().fat().free_count();

    const RunResult run = harness::run_main(options_);
    ASSERT_EQ(run.end, RunEnd::Idle) << run.stop_reason;
    EXPECT_TRUE(run.violations.empty()) << run.violations.front();
    EXPECT_EQ(run.files, listable);
    EXPECT_EQ(run.file_count, listable.size());

    EXPECT_EQ(image().type("file1.txt"), kText);
    const std::optional<DirEntry> entry = image().root_entry("file1.txt");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->size(), kText.size());
    const std::vector<std::uint32_t> chain = image().clusters_of("file1.txt");
    EXPECT_EQ(chain.size(), 1u);
    expect_chain_released(image(), old_chain, chain, free_before);
    if (old_chain.empty()) {
        // A new entry: its name shown in lower case and the board's fixed
        // stamps (it has no clock); the attribute is what the size update
        // wrote back.
        EXPECT_EQ(entry->case_flags(), DirEntry::kLowerCaseBase | DirEntry::kLowerCaseExtension);
        EXPECT_EQ(entry->created(), "2004-09-22 09:53:24.79");
        EXPECT_EQ(entry->accessed(), "2004-09-22");
        EXPECT_EQ(entry->written(), "2004-09-16 15:28:12");
        EXPECT_EQ(entry->attr(), 0x00);
        const std::string listing = image().dir();
        EXPECT_NE(listing.find("file1    txt        20 2004-09-16  15:28"), std::string::npos) << listing;
    }
    expect_sound(image());
    expect_unchanged(image(), before, {"file1.txt"});
}

INSTANTIATE_TEST_SUITE_P(Images, MainSequence,
                         ::testing::Combine(::testing::ValuesIn(kVolumes), ::testing::ValuesIn(kContents)),
                         [](const ::testing::TestParamInfo<MainCase>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---- A second run on the same card ---------------------------------------------

class SecondRun : public FatE2E, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(SecondRun, EmptiesAndRewritesTheFileAndFreesTheFirstRunsCluster) {
    make_image(GetParam().recipe);
    image().put("keep.txt", pattern(3000, 7));
    const RunResult first = harness::run_main(options_);
    ASSERT_EQ(first.end, RunEnd::Idle) << first.stop_reason;
    const std::vector<std::uint32_t> first_chain = image().clusters_of("file1.txt");
    const std::uint32_t free_after_first = image().fat().free_count();
    const std::map<std::string, std::string> before = image().snapshot();

    const RunResult second = harness::run_main(options_);
    ASSERT_EQ(second.end, RunEnd::Idle) << second.stop_reason;
    EXPECT_EQ(image().type("file1.txt"), kText);
    EXPECT_EQ(image().root_entry("file1.txt")->size(), kText.size());
    EXPECT_NE(std::find(second.files.begin(), second.files.end(), "FILE1   .TXT"), second.files.end());
    expect_chain_released(image(), first_chain, image().clusters_of("file1.txt"), free_after_first);
    // One directory entry for the file, not two.
    const auto entries = image().root_entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const DirEntry& e) { return !e.deleted() && e.name11() == "FILE1   TXT"; }),
              1);
    expect_sound(image());
    expect_unchanged(image(), before, {});
}

INSTANTIATE_TEST_SUITE_P(Images, SecondRun, ::testing::Values(kVolumes[0], kVolumes[3], kVolumes[8]), CaseName());

}  // namespace
}  // namespace cardlog::test
