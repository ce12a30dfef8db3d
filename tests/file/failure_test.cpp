// Failures the card reports while files are written: a rejected sector
// write reaches the caller at the fputc that made it or at the next close;
// an unanswered FAT read makes the byte fail and changes neither FAT nor
// directory; an unanswered first read of a cluster taken for a byte fails
// the byte and the close; an unanswered directory read makes the open fail.
#include <gtest/gtest.h>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "file_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;
using Kind = sim::Fault::Kind;

sim::Fault fault_on(Kind kind, int command, std::uint64_t address, unsigned nth) {
    sim::Fault fault;
    fault.kind = kind;
    fault.command = command;
    fault.address = static_cast<std::uint32_t>(address);
    fault.nth = nth;
    return fault;
}

// ---- A rejected sector write -------------------------------------------------------

enum class Sector { FirstData, RootDirectory };

struct RejectCase {
    const char* name;
    FatImageRecipe recipe;
    Sector sector;
    unsigned nth;             // which write of that sector is rejected
    std::size_t bytes;        // written to a new file
    std::size_t refused_at;   // index of the fputc that reports it; `bytes` for none
    std::string after;        // the file after a later append of "z"
};

// The file's first data sector is rejected when the 513th byte moves the
// buffer on (two or more sectors per cluster, so no FAT access comes
// first), or at the close's flush; the root directory sector on its third
// write, the size update of the close (after the entry and the first
// cluster were written).
const RejectCase kRejects[] = {
    {"DataWriteBackInFputc_Fat16", kFat16Cluster2, Sector::FirstData, 1, 600, 512, std::string(512, '\0') + "z"},
    // One sector a cluster: the write-back comes with the move into the
    // next cluster, before the chain grows.
    {"DataWriteBackAtTheClusterEnd", kFat16Cluster1, Sector::FirstData, 1, 600, 512, std::string(512, '\0') + "z"},
    {"DataWriteBackInFputc_Fat12", kFat12Cluster4, Sector::FirstData, 1, 600, 512, std::string(512, '\0') + "z"},
    {"DataFlushAtClose", kFat16Cluster2, Sector::FirstData, 1, 10, 10, std::string(10, '\0') + "z"},
    {"SizeUpdateAtClose", kFat16Cluster2, Sector::RootDirectory, 3, 10, 10, "z"},
};

class RejectedWrite : public FileTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectedWrite, IsReportedOnceByTheFputcOrTheClose) {
    const RejectCase& c = GetParam();
    make_image(c.recipe);
    const FatGeometry g = geometry();
    const std::uint64_t sector = c.sector == Sector::FirstData ? g.cluster_offset(2) : g.root_dir_offset();
    options_.faults.push_back(fault_on(Kind::RejectWrite, 24, sector, c.nth));
    const std::string data = pattern(c.bytes, 3);
    fresh([&c, &data](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("data.bin", "w");
        ASSERT_EQ(fp, 0u);
        ASSERT_EQ(d.write(data.substr(0, c.refused_at), fp), c.refused_at);
        if (c.refused_at < c.bytes) {
            EXPECT_EQ(d.put(static_cast<std::uint8_t>(data[c.refused_at]), fp), SDCard_FAIL);
            EXPECT_EQ(SDCard_CurSize[0], c.refused_at) << "the refused byte counts";
            EXPECT_EQ(SDCard_CurOffset[0], c.refused_at);
        }
        EXPECT_EQ(d.close(fp), SDCard_FAIL) << "the close reported success after a lost write";
        EXPECT_EQ(d.close(fp), 0u) << "the failure is reported once";
        const std::uint8_t again = d.open("data.bin", "a");
        ASSERT_EQ(again, 0u);
        EXPECT_EQ(d.put('z', again), 0u);
        EXPECT_EQ(d.close(again), 0u);
    });
    EXPECT_EQ(image().type("data.bin"), c.after);
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, RejectedWrite, ::testing::ValuesIn(kRejects), CaseName());

// The buffer holds handle 0's data when handle 1's byte moves it on, and
// that write-back is rejected: the loss is handle 0's to report (at its
// close), and handle 1's byte is stored as if nothing had happened.
TEST_F(FileTest, AWriteBackLostForOneHandleIsThatHandlesFailure) {
    make_image(kFat16Cluster2);
    const FatGeometry g = geometry();
    options_.faults.push_back(fault_on(Kind::RejectWrite, 24, g.cluster_offset(3), 1));  // a.bin's first sector
    fresh([](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t a = d.open("a.bin", "w");
        const std::uint8_t b = d.open("b.bin", "w");
        ASSERT_EQ(a, 0u);
        ASSERT_EQ(b, 1u);
        EXPECT_EQ(d.put('b', b), 0u);  // b.bin takes cluster 2
        EXPECT_EQ(d.put_string("aaaa", a), 0u);  // a.bin takes cluster 3; b's sector goes back
        EXPECT_EQ(d.put_string("bbb", b), 0u) << "the other handle's lost write-back failed this one";
        EXPECT_EQ(d.close(b), 0u);
        EXPECT_EQ(d.close(a), SDCard_FAIL) << "the loss is reported by the handle whose data it was";
    });
    EXPECT_EQ(image().type("b.bin"), "bbbb");
    EXPECT_EQ(image().type("a.bin"), std::string(4, '\0'));
    expect_sound(image());
}

// ---- A FAT entry read without an answer --------------------------------------------

// The volume of the byte-failure cases: one-sector clusters, log.txt with
// `bytes` bytes (whole clusters; none for 0), its first free cluster next.
class LogFileTest : public FileTest {
protected:
    std::string make_log(std::size_t bytes, unsigned seed) {
        make_image(kFat16Cluster1);
        const std::string old = pattern(bytes, seed);
        if (bytes != 0) image().put("log.txt", old);
        return old;
    }
    // The last cluster of log.txt, or 1 when there is none.
    std::uint32_t log_last_cluster() { return image().root_entry("log.txt") ? image().clusters_of("log.txt").back() : 1u; }
};

struct FatReadCase {
    const char* name;
    Kind kind;
    std::size_t existing;  // bytes of log.txt (whole clusters, opened with "a"); 0: a new file
};

const FatReadCase kFatReads[] = {
    {"FirstClusterNoR1", Kind::NoR1, 0},
    {"FirstClusterNoDataToken", Kind::NoDataToken, 0},
    {"AppendedClusterNoR1", Kind::NoR1, 512},
};

class FatReadFailure : public LogFileTest, public ::testing::WithParamInterface<FatReadCase> {};

TEST_P(FatReadFailure, FailsTheByteAndChangesNeitherFatNorDirectory) {
    const FatReadCase& c = GetParam();
    const std::string old = make_log(c.existing, 4);
    const FatGeometry g = geometry();
    // The first entry read of the byte: the free-cluster search from cluster
    // 2, or the link of the file's last cluster.
    const std::uint32_t cluster = c.existing != 0 ? log_last_cluster() : 2u;
    options_.faults.push_back(fault_on(c.kind, 17, g.fat_offset(0) + 2u * cluster, 1));
    fresh([&c, &g](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("log.txt", c.existing != 0 ? "a" : "w");
        ASSERT_EQ(fp, 0u);
        const std::vector<std::uint8_t> before = metadata(d.session(), g);
        const WireMark wire(d.session());
        EXPECT_EQ(d.put('x', fp), SDCard_FAIL);
        EXPECT_NE(SDCard_FileError[0] & SDCard_ERR_READ, 0u);
        EXPECT_EQ(SDCard_CurSize[0], c.existing);
        EXPECT_EQ(wire.count("CMD24"), 0u);
        EXPECT_TRUE(metadata(d.session(), g) == before) << "the FAT or the directory changed";
        EXPECT_EQ(d.close(fp), 0u);
    });
    EXPECT_EQ(image().type("log.txt"), old);
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, FatReadFailure, ::testing::ValuesIn(kFatReads), CaseName());

// ---- The first read of a cluster taken for the byte ------------------------------

struct ClusterReadCase {
    const char* name;
    std::size_t existing;  // bytes of log.txt (whole clusters, opened with "a"); 0: a new file
    bool sound;            // the volume stays as fsck.fat accepts it
};

// The new file gives its first cluster back; an appended cluster stays in
// the chain, longer than the size then, and the close says so.
const ClusterReadCase kClusterReads[] = {
    {"NewFile", 0, true},
    {"AppendedCluster", 512, false},
};

class ClusterReadFailure : public LogFileTest, public ::testing::WithParamInterface<ClusterReadCase> {};

TEST_P(ClusterReadFailure, FailsTheByteAndTheClose) {
    const ClusterReadCase& c = GetParam();
    const std::string old = make_log(c.existing, 5);
    const std::uint32_t cluster = log_last_cluster() + 1;  // the cluster taken for the byte
    options_.faults.push_back(fault_on(Kind::NoDataToken, 17, geometry().cluster_offset(cluster), 1));
    fresh([&c](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("log.txt", c.existing != 0 ? "a" : "w");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(d.put('x', fp), SDCard_FAIL);
        EXPECT_EQ(SDCard_CurSize[0], c.existing);
        EXPECT_EQ(d.close(fp), SDCard_FAIL) << "a success over a chain the size does not cover";
    });
    EXPECT_EQ(image().type("log.txt"), old);
    if (c.sound) {
        EXPECT_EQ(image().root_entry("log.txt")->first_cluster(), 0u);
        expect_sound(image());
    }
}

INSTANTIATE_TEST_SUITE_P(File, ClusterReadFailure, ::testing::ValuesIn(kClusterReads), CaseName());

// ---- A directory read without an answer ------------------------------------------

struct DirReadCase {
    const char* name;
    Kind kind;
    bool at_file1;      // the fault is on file1.txt's entry; else on the first entry (the sector's start)
    unsigned nth;       // which read of that address fails
    const char* file;
    const char* mode;
};

// other.txt is entry 0, file1.txt comes after it; new.txt does not exist.
// A new file's open reads entry 0 in the search by name (1st read), in the
// free-entry search (2nd) and as its directory sector (3rd).
const DirReadCase kDirReads[] = {
    {"SearchByName", Kind::NoR1, false, 1, "new.txt", "w"},
    {"FreeEntrySearch", Kind::NoR1, false, 2, "new.txt", "w"},
    {"NewEntrySector", Kind::NoDataToken, false, 3, "new.txt", "w"},
    {"ExistingEntry", Kind::NoDataToken, true, 1, "file1.txt", "a"},
};

class DirReadFailure : public FileTest, public ::testing::WithParamInterface<DirReadCase> {};

TEST_P(DirReadFailure, FailsTheOpenWithTheHandleFree) {
    const DirReadCase& c = GetParam();
    make_image(kFat16Cluster1);
    image().put("other.txt", "other");
    image().put("file1.txt", "file one");
    const std::uint64_t address = c.at_file1 ? image().root_entry("file1.txt")->offset : geometry().root_dir_offset();
    options_.faults.push_back(fault_on(c.kind, 17, address, c.nth));
    const std::vector<std::uint8_t> before = metadata(image());
    const FatGeometry geometry = this->geometry();
    fresh([&c, &before, &geometry](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const WireMark wire(d.session());
        EXPECT_EQ(d.open(c.file, c.mode), 2u);
        EXPECT_EQ(wire.count("CMD24"), 0u);
        EXPECT_EQ(SDCard_FileMode[0], 0u);
        EXPECT_EQ(SDCard_FileError[0], 0u);
        EXPECT_EQ(SDCard_CurStart[0], 0u);
        EXPECT_TRUE(metadata(d.session(), geometry) == before) << "the directory changed";
        EXPECT_EQ(d.open(c.file, c.mode), 0u) << "the same open, now that the card answers";
        EXPECT_EQ(d.close(0), 0u);
    });
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, DirReadFailure, ::testing::ValuesIn(kDirReads), CaseName());

}  // namespace
}  // namespace cardlog::test
