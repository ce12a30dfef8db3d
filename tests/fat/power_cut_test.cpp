// Power cuts while the main sequence writes the card: the card dies after
// bus byte N (MISO stays 0xFF, nothing more reaches the image), for cut
// points N swept over the stretch of the run that writes sectors. The
// driver keeps no journal, so a cut between the two FAT copies or between
// the directory entry and the FAT may leave the volume inconsistent; what
// every state a cut can leave must still meet is checked instead:
//   - every file but FILE1.TXT holds its old bytes;
//   - nothing changed outside the FAT copies, the root directory and the
//     clusters that were free or file1.txt's; inside the FATs only the
//     entries of those clusters, inside the root directory no live entry of
//     another file;
//   - the partition table and the boot sector are untouched;
//   - the run ends in the idle loop or at the time limit, never by a hang
//     or a crash.
// How many cut points leave fsck.fat clean is printed, not required.
//
// A failure names its cut point ("power cut after byte N"). To replay one
// cut point alone:
//   CARDLOG_POWER_CUT=N fat_e2e_tests --gtest_filter='*PowerCut*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "e2e_support.h"

namespace cardlog::test {
namespace {

using harness::RunEnd;
using harness::RunResult;

constexpr std::uint64_t kSector = 512;
// The fault-free run takes about 6 simulated seconds; a dead card makes
// every later command time out, and a cut before the second bring-up
// makes the firmware retry identification for ever.
constexpr double kCutTimeLimit = 60;
constexpr unsigned kEvenSteps = 30;  // cut points spread evenly over the writing stretch

// Where each single-block write of a run starts on the bus and how many
// bytes it takes, summed from the trace's byte counts.
struct WriteSpan {
    std::uint64_t start;
    std::uint64_t bytes;
};

struct BusLayout {
    std::vector<WriteSpan> writes;
    std::uint64_t total = 0;
};

BusLayout scan_trace(const std::string& trace) {
    BusLayout layout;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::uint64_t bytes = 0;
        if (line.starts_with("idle ") || line.starts_with("sel ")) {
            bytes = std::stoull(line.substr(line.find(' ') + 1));
        } else if (const auto at = line.rfind(" bytes="); at != std::string::npos) {
            bytes = std::stoull(line.substr(at + 7));
        }
        if (line.starts_with("CMD24 ")) layout.writes.push_back({layout.total, bytes});
        layout.total += bytes;
    }
    return layout;
}

// A cut after N bytes lets bytes 0 .. N-1 through. The card programs a
// written block with its last busy byte, which in the fault-free run is
// the write command's third byte from its end (the host then clocks the
// byte that shows the card ready and one more before it deselects).
std::uint64_t cut_losing_block(const WriteSpan& w) { return w.start + w.bytes - 3; }

struct CutPoints {
    std::set<std::uint64_t> all;
    std::set<std::uint64_t> losing_block;  // each cut right before a block lands
};

// Evenly from the first write's first byte to the end of the run, plus
// both sides of the moment each write's block lands.
CutPoints cut_points(const BusLayout& layout) {
    CutPoints points;
    const std::uint64_t first = layout.writes.front().start;
    for (unsigned k = 0; k < kEvenSteps; ++k) points.all.insert(first + (layout.total - first) * k / kEvenSteps);
    for (const WriteSpan& w : layout.writes) {
        points.all.insert(cut_losing_block(w));
        points.all.insert(cut_losing_block(w) + 1);  // the block has landed
        points.losing_block.insert(cut_losing_block(w));
    }
    return points;
}

std::optional<std::uint64_t> single_cut_point() {
    const char* text = std::getenv("CARDLOG_POWER_CUT");
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::stoull(text);
}

// What a run on the volume may change: a picture of the image before it,
// and the clusters (free or file1.txt's) whose data and FAT entries are
// fair game.
class ChangeRules {
public:
    explicit ChangeRules(const FatImage& image)
        : geometry_(image.geometry()),
          before_(image.read_bytes(0, image.recipe().image_mib << 20)),
          free_or_file1_(image.fat().last_cluster() + 1, false) {
        const FatTable fat = image.fat();
        for (std::uint32_t c = 2; c <= fat.last_cluster(); ++c) free_or_file1_[c] = fat.is_free(c);
        for (std::uint32_t c : image.clusters_of("file1.txt")) free_or_file1_[c] = true;
    }

    const std::vector<std::uint8_t>& before() const { return before_; }

    // Every change of `after` the rules do not allow, one line each.
    std::vector<std::string> violations(const std::vector<std::uint8_t>& after) const {
        std::vector<std::string> found;
        bool fat_changed = false;
        for (std::uint64_t off = 0; off < before_.size(); off += kSector) {
            if (std::memcmp(&before_[off], &after[off], kSector) == 0) continue;
            if (off >= geometry_.fat_offset(0) && off < geometry_.root_dir_offset()) {
                fat_changed = true;
            } else if (off >= geometry_.root_dir_offset() && off < geometry_.data_offset()) {
                check_root_sector(off, after, found);
            } else if (!in_free_or_file1_cluster(off)) {
                found.push_back(describe(off) + " changed");
            }
        }
        if (fat_changed) check_fats(after, found);
        return found;
    }

private:
    bool in_free_or_file1_cluster(std::uint64_t off) const {
        if (off < geometry_.data_offset()) return false;
        const std::uint64_t cluster = (off - geometry_.data_offset()) / geometry_.cluster_bytes() + 2;
        return cluster < free_or_file1_.size() && free_or_file1_[cluster];
    }

    std::string describe(std::uint64_t off) const {
        const std::string sector = "sector " + std::to_string(off / kSector);
        if (off == 0) return sector + " (the partition table)";
        if (off < geometry_.volume_offset) return sector + " (before the volume)";
        if (off == geometry_.volume_offset) return sector + " (the boot sector)";
        if (off < geometry_.fat_offset(0)) return sector + " (a reserved sector)";
        const std::uint64_t cluster = (off - geometry_.data_offset()) / geometry_.cluster_bytes() + 2;
        if (cluster > geometry_.last_cluster()) return sector + " (beyond the last cluster)";
        return sector + " (cluster " + std::to_string(cluster) + ", another file's or a directory's)";
    }

    // Live entries of other files (and labels, folders, long-name slots)
    // stay as they were; free, deleted and FILE1.TXT's slots may change.
    void check_root_sector(std::uint64_t off, const std::vector<std::uint8_t>& after,
                           std::vector<std::string>& found) const {
        for (std::uint64_t slot = off; slot < off + kSector; slot += 32) {
            const std::uint8_t first = before_[slot];
            if (first == 0x00 || first == 0xE5) continue;
            if (std::memcmp(&before_[slot], "FILE1   TXT", 11) == 0) continue;
            if (std::memcmp(&before_[slot], &after[slot], 32) != 0)
                found.push_back("root directory entry " + std::to_string((slot - geometry_.root_dir_offset()) / 32) +
                                " (" + std::string(before_.begin() + static_cast<std::ptrdiff_t>(slot),
                                                   before_.begin() + static_cast<std::ptrdiff_t>(slot) + 11) +
                                ") changed");
        }
    }

    void check_fats(const std::vector<std::uint8_t>& after, std::vector<std::string>& found) const {
        for (unsigned copy = 0; copy < geometry_.fats; ++copy) {
            const auto from = static_cast<std::ptrdiff_t>(geometry_.fat_offset(copy));
            const auto to = from + static_cast<std::ptrdiff_t>(geometry_.fat_bytes());
            const FatTable old_fat({before_.begin() + from, before_.begin() + to}, geometry_.fat_bits, geometry_.cluster_count);
            const FatTable new_fat({after.begin() + from, after.begin() + to}, geometry_.fat_bits, geometry_.cluster_count);
            for (std::uint32_t c = 0; c <= geometry_.last_cluster(); ++c) {
                if (free_or_file1_[c] || old_fat.entry(c) == new_fat.entry(c)) continue;
                found.push_back("FAT " + std::to_string(copy + 1) + " entry " + std::to_string(c) + " changed from " +
                                std::to_string(old_fat.entry(c)) + " to " + std::to_string(new_fat.entry(c)));
            }
            // The bytes after the last cluster's entry.
            const std::size_t used = (geometry_.last_cluster() + 1) * geometry_.fat_bits / 8 + 1;
            if (!std::equal(before_.begin() + from + static_cast<std::ptrdiff_t>(used), before_.begin() + to,
                            after.begin() + from + static_cast<std::ptrdiff_t>(used)))
                found.push_back("FAT " + std::to_string(copy + 1) + " changed after its last cluster's entry");
        }
    }

    FatGeometry geometry_;
    std::vector<std::uint8_t> before_;
    std::vector<bool> free_or_file1_;
};

// A file's bytes after a run. Root-directory files are read through their
// entry and FAT 1 by test code (one mtools process per file and cut point
// would dominate the sweep's time); files in folders with mtype. Nothing
// when the file cannot be read.
std::optional<std::string> file_bytes(const FatImage& image, const std::string& name) {
    if (name.find('/') != std::string::npos) return image.type(name);
    const std::optional<DirEntry> entry = image.root_entry(name);
    if (!entry) return std::nullopt;
    const FatGeometry g = image.geometry();
    std::string bytes;
    try {
        for (const std::uint32_t c : image.clusters_of(name)) {
            const std::vector<std::uint8_t> cluster = image.read_bytes(g.cluster_offset(c), g.cluster_bytes());
            bytes.append(cluster.begin(), cluster.end());
        }
    } catch (const std::runtime_error&) {
        return std::nullopt;  // a broken chain
    }
    if (bytes.size() < entry->size()) return std::nullopt;
    bytes.resize(entry->size());
    return bytes;
}

class PowerCut : public FatE2E {
protected:
    // A FAT16 volume of one-sector clusters: file1.txt fragmented and 300
    // clusters long, so that its chain spans two sectors of each FAT, among
    // files in front of it, behind it, in its holes and in a folder.
    void SetUp() override {
        make_image({.fat_bits = 16, .image_mib = 4, .sectors_per_cluster = 1});
        image().put("readme.txt", pattern(700, 2));
        image().make_dir("logs");
        image().put("logs/inner.txt", pattern(1500, 4));
        put_fragmented(image(), "file1.txt", 300);
        image().put("after.bin", pattern(1500, 8));
    }
};

TEST_F(PowerCut, AnyCutDuringTheWritesLeavesOtherFilesAndStructuresIntact) {
    ASSERT_EQ(image().geometry().fat_bits, 16u);
    const ChangeRules rules(image());
    std::map<std::string, std::string> others = image().snapshot();
    std::erase_if(others, [](const auto& file) { return file.first == "file1.txt" || file.first == "FILE1.TXT"; });
    ASSERT_EQ(others.size(), 7u) << "readme, logs/inner and after, and the four hole fillers";
    for (const auto& [name, bytes] : others) ASSERT_TRUE(file_bytes(image(), name) == bytes) << name << " misread";

    const RunResult clean = harness::run_main(options_);
    ASSERT_EQ(clean.end, RunEnd::Idle) << clean.stop_reason;
    ASSERT_EQ(image().type("file1.txt"), std::optional<std::string>("This is my 1st file."));
    const BusLayout layout = scan_trace(clean.trace);
    ASSERT_EQ(layout.total, clean.spi_bytes) << "the trace's byte counts do not add up to the run's bytes";
    ASSERT_GE(layout.writes.size(), 6u) << "both FAT copies of both chain sectors, the entry, the data";

    const CutPoints sweep = cut_points(layout);
    const std::optional<std::uint64_t> only = single_cut_point();
    const std::set<std::uint64_t> points = only ? std::set<std::uint64_t>{*only} : sweep.all;
    std::vector<std::uint64_t> unsound;
    for (const std::uint64_t n : points) {
        SCOPED_TRACE("power cut after byte " + std::to_string(n) + " (CARDLOG_POWER_CUT=" + std::to_string(n) + ")");
        image().write_bytes(0, rules.before());
        harness::RunOptions options = options_;
        options.time_limit_s = kCutTimeLimit;
        sim::Fault cut;
        cut.kind = sim::Fault::Kind::PowerCut;
        cut.after_byte = n;
        options.faults = {cut};
        const RunResult run = harness::run_main(options);
        EXPECT_TRUE(run.end == RunEnd::Idle || run.end == RunEnd::TimeLimit)
            << harness::run_end_name(run.end) << ": " << run.stop_reason;
        if (sweep.losing_block.count(n) != 0) {
            EXPECT_NE(run.trace.find("! fault: write to "), std::string::npos)
                << "the sweep no longer cuts right before a block lands: the write commands' byte layout changed";
        }

        for (const std::string& problem : rules.violations(image().read_bytes(0, rules.before().size())))
            ADD_FAILURE() << problem;
        for (const auto& [name, bytes] : others) {
            const std::optional<std::string> now = file_bytes(image(), name);
            EXPECT_TRUE(now == bytes) << name << (now ? " changed" : " can no longer be read");
        }

        if (!(image().fsck().sound() && image().fat_difference().empty())) unsound.push_back(n);
    }

    std::string list;
    for (const std::uint64_t n : unsound) list += " " + std::to_string(n);
    std::printf("power-cut sweep over bytes %llu..%llu (%zu writes): %zu of %zu cut points leave fsck clean%s%s\n",
                static_cast<unsigned long long>(layout.writes.front().start),
                static_cast<unsigned long long>(layout.total), layout.writes.size(), points.size() - unsound.size(),
                points.size(), unsound.empty() ? "" : "; not clean after bytes", list.c_str());
}

}  // namespace
}  // namespace cardlog::test
