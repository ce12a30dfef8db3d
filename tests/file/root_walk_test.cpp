// The root directory as other systems leave it: an entry named like the
// file that is no file, a FAT32 root whose chain loops, a FAT that does not
// answer in the middle of the FAT32 root walk. The walk must end, and no
// second FILE1.TXT may appear.
#include <gtest/gtest.h>

#include <algorithm>

#include "SDCard_FS.h"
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

void label_file1(FatImage& image) {
    image.set_label("CARDLOG");
    for (const DirEntry& e : image.root_entries()) {
        if (!e.end_marker() && !e.deleted() && (e.attr() & 0x08) != 0 && !e.long_name())
            image.write_bytes(e.offset, std::vector<std::uint8_t>(kFile1.begin(), kFile1.end()));
    }
}

const NamedCase kNamed[] = {
    {"Directory", directory_file1},
    {"VolumeLabel", label_file1},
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
