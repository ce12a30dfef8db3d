// The root directory as other systems leave it: an entry named like the
// file that is no file, a FAT32 root whose chain loops, a FAT that does not
// answer in the middle of the FAT32 root walk. The walk must end, and no
// second FILE1.TXT may appear.
#include <gtest/gtest.h>

#include <algorithm>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "file_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;
using Kind = sim::Fault::Kind;

const std::string kFile1 = "FILE1   TXT";

unsigned entries_named(const FatImage& image, const std::string& name11) {
    const std::vector<DirEntry> entries = image.root_entries();
    return static_cast<unsigned>(std::count_if(entries.begin(), entries.end(), [&name11](const DirEntry& e) {
        return !e.end_marker() && !e.deleted() && e.name11() == name11;
    }));
}

// ---- An entry named like the file that is no file ------------------------------

struct NamedCase {
    const char* name;
    void (*setup)(FatImage&);
};

void directory_file1(FatImage& image) {
    image.make_dir("file1.txt");
    image.put("file1.txt/inner.txt", "inside");
}

const NamedCase kNamed[] = {
    {"Directory", directory_file1},
};

class NamedLikeTheFile : public FileTest, public ::testing::WithParamInterface<NamedCase> {};

TEST_P(NamedLikeTheFile, IsNeitherOpenedNorDuplicated) {
    make_image(kFat16Cluster1);
    GetParam().setup(image());
    ASSERT_EQ(entries_named(image(), kFile1), 1u);
    const std::vector<std::uint8_t> before = metadata(image());
    const harness::RunResult run = harness::run_main(options_);
    ASSERT_TRUE(run.reached_idle) << run.stop_reason;
    EXPECT_TRUE(written_addresses(run.trace).empty()) << "the open wrote to the card";
    EXPECT_EQ(entries_named(image(), kFile1), 1u) << "a second FILE1.TXT";
    EXPECT_TRUE(metadata(image()) == before);
    fresh([](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        for (const char* mode : {"r", "r+", "a", "w"}) EXPECT_EQ(d.open("file1.txt", mode), 2u) << mode;
    });
}

INSTANTIATE_TEST_SUITE_P(File, NamedLikeTheFile, ::testing::ValuesIn(kNamed), CaseName());

// ---- Entries that name the file in another way -----------------------------------

// A volume label whose 11 bytes read FILE1   TXT names the volume, not a
// file: the file is made beside it. An on-card name in lower case (some
// tools write them) is the file itself: it is emptied and rewritten, not
// doubled. A read-only FILE1.TXT is neither emptied nor written.
struct OtherNamingCase {
    const char* name;
    void (*setup)(FatImage&);
    bool written;           // the main sequence leaves FILE1.TXT holding its text
    unsigned file_entries;  // live entries of either spelling afterwards, the label included
};

void label_file1(FatImage& image) {
    image.set_label("CARDLOG");
    for (const DirEntry& e : image.root_entries()) {
        if (!e.end_marker() && !e.deleted() && (e.attr() & 0x08) != 0 && !e.long_name())
            image.write_bytes(e.offset, std::vector<std::uint8_t>(kFile1.begin(), kFile1.end()));
    }
    image.write_bytes(image.volume_offset() + 43, std::vector<std::uint8_t>(kFile1.begin(), kFile1.end()));  // its copy
}

void lowercase_file1(FatImage& image) {
    image.put("file1.txt", "old text");
    const std::string lower = "file1   txt";
    image.write_bytes(image.root_entry("file1.txt")->offset, std::vector<std::uint8_t>(lower.begin(), lower.end()));
}

void read_only_file1(FatImage& image) {
    image.put("file1.txt", "keep me");
    image.write_bytes(image.root_entry("file1.txt")->offset + 11, {0x21});
}

const OtherNamingCase kOtherNamings[] = {
    {"VolumeLabel", label_file1, true, 2},
    {"LowerCaseOnCard", lowercase_file1, true, 1},
    {"ReadOnly", read_only_file1, false, 1},
};

class NamedOtherwise : public FileTest, public ::testing::WithParamInterface<OtherNamingCase> {};

TEST_P(NamedOtherwise, OneFileOfThatNameTheToolsAgreeWith) {
    const OtherNamingCase& c = GetParam();
    make_image(kFat16Cluster1);
    c.setup(image());
    const std::vector<std::uint8_t> before = metadata(image());
    const harness::RunResult run = harness::run_main(options_);
    ASSERT_TRUE(run.reached_idle) << run.stop_reason;
    EXPECT_TRUE(run.violations.empty()) << run.violations.front();
    const unsigned either = entries_named(image(), kFile1) + entries_named(image(), "file1   txt");
    EXPECT_EQ(either, c.file_entries);
    if (c.written) {
        EXPECT_TRUE(run.file_failure.empty()) << run.file_failure;
        EXPECT_EQ(image().type("file1.txt"), "This is my 1st file.");
    } else {
        EXPECT_FALSE(run.file_failure.empty()) << "the refusal is reported";
        EXPECT_TRUE(written_addresses(run.trace).empty()) << "the open wrote to the card";
        EXPECT_TRUE(metadata(image()) == before);
        fresh([](Driver& d) {
            ASSERT_NE(d.bring_up(), 0u);
            for (const char* mode : {"r+", "a", "w", "w+"}) EXPECT_EQ(d.open("file1.txt", mode), 2u) << mode;
            EXPECT_EQ(d.open("file1.txt", "r"), 0u) << "reading it is allowed";
        });
    }
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, NamedOtherwise, ::testing::ValuesIn(kOtherNamings), CaseName());

// ---- The end marker's slot taken -----------------------------------------------

// FILE1.TXT goes into the slot of the root's end marker, and a stale entry
// of the same name stands right behind it (a deleted file whose slot was
// cut off by the marker): the entry after the new one becomes the end, in
// the same sector or at the start of the next one, so the stale entry
// stays dead.
struct EndMarkerCase {
    const char* name;
    unsigned end_slot;  // slot of the end marker; FAT16 root, 16 slots a sector
};

const EndMarkerCase kEndMarkers[] = {
    {"InTheSameSector", 1},
    {"AtTheEndOfASector", 15},
};

class EndMarkerTaken : public FileTest, public ::testing::WithParamInterface<EndMarkerCase> {};

TEST_P(EndMarkerTaken, TheNextEntryBecomesTheEnd) {
    const unsigned end = GetParam().end_slot;
    make_image(kFat16Cluster1);
    image().put("keep.txt", pattern(700, 1));
    for (unsigned i = 1; i < end; ++i) image().put("e" + std::to_string(i) + ".txt", "");
    image().put("file1.txt", "stale");
    std::vector<DirEntry> entries = image().root_entries();
    ASSERT_EQ(entries[end].name11(), kFile1);
    const DirEntry stale = entries[end];
    image().remove("file1.txt");  // its cluster is free
    std::vector<std::uint8_t> dead(stale.raw.begin(), stale.raw.end());
    std::fill(dead.begin() + 20, dead.begin() + 22, 0);  // empty: no cluster, size 0, so that fsck.fat,
    std::fill(dead.begin() + 26, dead.end(), 0);         // which reads past the marker, finds it sound
    image().write_bytes(entries[end + 1].offset, dead);
    image().write_bytes(stale.offset, std::vector<std::uint8_t>(32, 0x00));
    ASSERT_FALSE(image().root_entry("file1.txt").has_value());
    ASSERT_TRUE(image().fsck().sound()) << image().fsck().output;

    const harness::RunResult run = harness::run_main(options_);
    ASSERT_TRUE(run.reached_idle) << run.stop_reason;
    EXPECT_TRUE(run.file_failure.empty()) << run.file_failure;
    entries = image().root_entries();
    EXPECT_EQ(entries[end].name11(), kFile1);
    EXPECT_TRUE(entries[end + 1].end_marker()) << "the stale entry behind it came to life";
    EXPECT_EQ(image().type("file1.txt"), "This is my 1st file.");
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, EndMarkerTaken, ::testing::ValuesIn(kEndMarkers), CaseName());

// ---- The FAT32 root walk ---------------------------------------------------------

const FatImageRecipe kFat32Cluster1 = {.fat_bits = 32, .image_mib = 64, .sectors_per_cluster = 1};

// 47 files and then file1.txt: three clusters of 16 entries, full, so that
// no end marker stops a walk before the chain does.
std::vector<std::uint32_t> full_root(FatImage& image) {
    for (int i = 0; i < 47; ++i) image.put("F" + std::to_string(i) + ".TXT", "x");
    image.put("FILE1.TXT", "old text");
    const FatGeometry g = image.geometry();
    const std::vector<std::uint32_t> root = image.fat(0).chain(g.root_cluster);
    if (root.size() != 3) throw std::runtime_error("the root directory takes " + std::to_string(root.size()) + " clusters");
    const std::vector<DirEntry> entries = image.root_entries();
    if (entries.size() != 48 || entries.back().name11() != kFile1) throw std::runtime_error("the root is not as planned");
    return root;
}

void set_fat32_entry(FatImage& image, std::uint32_t cluster, std::uint32_t value) {
    const FatGeometry g = image.geometry();
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    for (unsigned copy = 0; copy < g.fats; ++copy) image.write_bytes(g.fat_offset(copy) + 4u * cluster, bytes);
}

struct LoopCase {
    const char* name;
    std::size_t from;  // root cluster index whose link goes back
    std::size_t to;
    bool file1_reached;
};

const LoopCase kLoops[] = {
    {"LastBackToTheFirst", 2, 0, true},
    {"LastBackToTheSecond", 2, 1, true},
    {"SecondToItself", 1, 1, false},
};

class LoopedRoot : public FileTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopedRoot, EndsEveryWalkAndNeverDuplicatesTheFile) {
    const LoopCase& c = GetParam();
    make_image(kFat32Cluster1);
    const std::vector<std::uint32_t> root = full_root(image());
    const std::uint64_t file1_entry = image().root_entries().back().offset;
    set_fat32_entry(image(), root[c.from], root[c.to]);
    options_.time_limit_s = 60;
    fresh([&c, file1_entry](Driver& d) {
        ASSERT_EQ(d.bring_up(), 0xB2u);
        std::uint16_t count = 0;
        run_driver(d.session(), [&count] { count = SDCard_GetFileCount(); });
        // Every reachable entry counts; a loop is found before the walk
        // has gone three times the length of the chain.
        const unsigned reachable = c.file1_reached ? 48u : 32u;
        EXPECT_GE(count, reachable);
        EXPECT_LE(count, 3 * reachable);
        const WireMark wire(d.session());
        const std::uint8_t fp = d.open("file1.txt", "w");
        if (!c.file1_reached) {
            EXPECT_EQ(fp, 2u) << "no free entry in the clusters the walk reaches";
            EXPECT_EQ(wire.count("CMD24"), 0u);
            return;
        }
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(SDCard_CurDir[0] * 512u + SDCard_CurDirOffset[0], file1_entry) << "the existing entry";
        EXPECT_EQ(d.put_string("new", fp), 0u);
        EXPECT_EQ(d.close(fp), 0u);
    });
    const harness::RunResult run = harness::run_main(options_);
    EXPECT_TRUE(run.reached_idle) << run.stop_reason;
}

INSTANTIATE_TEST_SUITE_P(File, LoopedRoot, ::testing::ValuesIn(kLoops), CaseName());

TEST_F(FileTest, FatReadFailureInTheRootWalkStopsTheListingAndCreatesNothing) {
    make_image(kFat32Cluster1);
    const std::vector<std::uint32_t> root = full_root(image());
    image().remove("F3.TXT");  // a free entry in the first cluster, where a new entry would go
    const FatGeometry g = geometry();
    sim::Fault fault;
    fault.kind = Kind::NoR1;
    fault.command = 17;
    fault.address = static_cast<std::uint32_t>(g.fat_offset(0) + 4u * root[0]);  // the link out of the first cluster
    fault.nth = 0;
    options_.faults.push_back(fault);
    const std::vector<std::uint8_t> before = metadata(image());
    const std::vector<std::uint8_t> root_before = image().read_bytes(g.cluster_offset(root[0]), 3 * g.cluster_bytes());
    fresh([](Driver& d) {
        ASSERT_EQ(d.bring_up(), 0xB2u);
        const WireMark wire(d.session());
        std::uint16_t count = 0;
        std::string beyond;
        run_driver(d.session(), [&] {
            count = SDCard_GetFileCount();
            beyond = text_of(SDCard_GetFilename(20));
        });
        EXPECT_EQ(count, 15u) << "the first cluster's files";
        EXPECT_EQ(beyond, "");
        EXPECT_EQ(d.open("file1.txt", "w"), 2u);
        EXPECT_EQ(d.open("new.txt", "w"), 2u);
        EXPECT_EQ(wire.count("CMD24"), 0u);
    });
    EXPECT_TRUE(metadata(image()) == before);
    EXPECT_TRUE(image().read_bytes(g.cluster_offset(root[0]), 3 * g.cluster_bytes()) == root_before);
    EXPECT_EQ(image().type("file1.txt"), "old text");
}

}  // namespace
}  // namespace cardlog::test
