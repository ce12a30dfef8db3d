// What the fault and power-cut sweeps share: the volume they run on, where
// a run's commands and writes sit on the bus, the card state a run left
// (the blocks it changed, restored afterwards from the copy kept in
// memory), the rules of what a run may change, the volume checks and
// fsck.fat's verdict sorted into classes.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/e2e_support.h"

namespace cardlog::test {

// ---- The volumes swept: FILE1.TXT long and fragmented, other files around it.
struct SweepVolume {
    const char* name;  // "Fat12": names the test and the replay id
    FatImageRecipe recipe;
    sim::CardKind kind = sim::CardKind::Sd;
};
extern const SweepVolume kSweepVolumes[4];

// Image bytes per unit of a data command's argument: 512 on a
// block-addressed card, 1 on the others.
inline std::uint64_t address_unit(sim::CardKind kind) { return kind == sim::CardKind::Sdhc ? 512 : 1; }

// readme.txt, logs/inner.txt, the hole fillers, file1.txt (300 clusters,
// fragmented) and after.bin.
void fill_sweep_volume(FatImage& image);

// ---- The bus layout of a run, summed from its trace's byte counts.
struct WriteSpan {
    std::uint64_t start;  // first bus byte of the CMD24 transaction
    std::uint64_t bytes;
    std::uint64_t address;  // in the image
};

struct BusLayout {
    std::vector<WriteSpan> writes;  // CMD24 with their block sent
    unsigned commands = 0;          // every command frame
    unsigned reads = 0;             // CMD17 answered 00 (where a data token is due)
    unsigned blocks = 0;            // CMD24 blocks sent (where a data response is due)
    std::uint64_t total = 0;
};

// `unit`: address_unit() of the card.
BusLayout scan_trace(const std::string& trace, std::uint64_t unit);

// A cut after N bytes lets bytes 0 .. N-1 through. The card programs a
// written block with its last busy byte, which in the fault-free run is
// the write command's third byte from its end (the host then clocks the
// byte that shows the card ready and one more before it deselects).
inline std::uint64_t cut_losing_block(const WriteSpan& w) { return w.start + w.bytes - 3; }

// ---- What a run may change on the volume: a picture of the image before it,
// and the clusters (free or file1.txt's) whose data and FAT entries are
// fair game. Inside the root directory only free, deleted and FILE1.TXT's
// slots may change, on FAT32 only the FSInfo sector's free count and hint
// besides.
class ChangeRules {
public:
    explicit ChangeRules(const FatImage& image);
    const std::vector<std::uint8_t>& before() const { return before_; }
    // Every change of `after` the rules do not allow, one line each.
    std::vector<std::string> violations(const std::vector<std::uint8_t>& after) const;

private:
    bool in_free_or_file1_cluster(std::uint64_t off) const;
    bool in_root_directory(std::uint64_t off) const;
    std::string describe(std::uint64_t off) const;
    void check_root_sector(std::uint64_t off, const std::vector<std::uint8_t>& after,
                           std::vector<std::string>& found) const;
    void check_fsinfo(const std::vector<std::uint8_t>& after, std::vector<std::string>& found) const;
    void check_fats(const std::vector<std::uint8_t>& after, std::vector<std::string>& found) const;

    FatGeometry geometry_;
    std::vector<std::uint8_t> before_;
    std::vector<bool> free_or_file1_;
    std::vector<bool> root_cluster_;  // FAT32: the root directory's chain
};

// ---- The card state a run left, as the blocks it changed. The image file is
// the card; after judging, restore() puts the changed blocks back.
class CardState {
public:
    CardState(FatImage& image, const std::vector<std::uint8_t>& before, std::uint64_t unit)
        : image_(image), before_(before), unit_(unit) {}
    // Adds the blocks the run of this trace wrote (and that now differ).
    void take_writes(const std::string& trace);
    // The same for every state with the same contents.
    std::uint64_t hash() const;
    std::vector<std::uint8_t> whole() const;  // the image as it is now
    void restore();

private:
    FatImage& image_;
    const std::vector<std::uint8_t>& before_;
    std::uint64_t unit_;                                          // address_unit() of the card
    std::map<std::uint64_t, std::vector<std::uint8_t>> changed_;  // offset -> block now
};

// A file's bytes as the image holds it: root-directory files read through
// their entry and FAT 1 in test code, files in folders with mtype. Nothing
// when it cannot be read.
std::optional<std::string> file_bytes(const FatImage& image, const std::string& name);

// Every file but FILE1.TXT, with its bytes.
std::map<std::string, std::string> other_files(const FatImage& image);

// Changes of `others` on the image, one line each.
std::vector<std::string> changed_files(const FatImage& image, const std::map<std::string, std::string>& others);

// Root entries naming a free cluster and clusters in two chains (of the
// root's entries), one line each.
std::vector<std::string> chain_problems(const FatImage& image);

// True when the FAT copies differ only in entries of clusters that no
// chain of any live entry (root directory, folders, a FAT32 root) reaches
// in either copy: lost clusters that one copy already took or freed.
bool copies_differ_in_lost_clusters_only(const FatImage& image);

// ---- fsck.fat -n's verdict, in classes.
enum class FsckClass { Clean, LostClusters, LostClustersCopiesDiffer, FatsDiffer, Other };
constexpr int kFsckClasses = 5;
const char* fsck_class_name(FsckClass c);
// Clean: no message (FAT32's unknown free count aside). LostClusters: only
// "Reclaimed N unused clusters". LostClustersCopiesDiffer: the copies
// differ, but only in lost clusters' entries. FatsDiffer: they differ
// elsewhere too. Other: anything else.
FsckClass classify(const FatImage& image, std::string* problems = nullptr);

// Counts per class, printed as one line.
class FsckTally {
public:
    void add(FsckClass c) { ++counts_[static_cast<int>(c)]; }
    std::string text() const;

private:
    unsigned counts_[kFsckClasses] = {};
};

// ---- The fixture of both sweeps.

// What one card state shows, judged once per distinct state.
struct StateVerdict {
    std::vector<std::string> damage;  // outside FILE1.TXT's entry and chain, other files, chains
    bool file1_right = false;         // FILE1.TXT holds the 20 bytes
    FsckClass fsck = FsckClass::Other;
    std::string fsck_problems;  // fsck.fat's messages, one per line
};

class SweepTest : public FatE2E {
protected:
    // Makes and fills the volume, takes the picture the rules compare
    // against, and runs the main sequence once without faults (its bus
    // layout is what the sweep walks). Fails the test when that run does
    // not write FILE1.TXT.
    void prepare(const SweepVolume& volume);
    // The main sequence on the card as it stands, with these faults.
    harness::RunResult run(const std::vector<sim::Fault>& faults);
    StateVerdict judge(const CardState& state);
    CardState state() { return CardState(image(), rules_->before(), address_unit(options_.card.kind)); }
    // True for the case to run: every case, or only the one CARDLOG_SWEEP names.
    bool selected(const std::string& id) const { return !replay_ || *replay_ == id; }
    // Skips the test when CARDLOG_SWEEP names a case of another one.
    bool skip_unless_replayed_here(const std::string& prefix);
    // Fails the test when CARDLOG_SWEEP names a case under `prefix` but none
    // of its `cases` ran (the number is past the sweep's last case).
    void fail_if_replay_missed(const std::string& prefix, unsigned ran, unsigned cases);
    // Fails the test when there are problems, with the case's replay line.
    void fail_if_any(const std::string& id, const std::vector<std::string>& problems);
    // " none failing", or the ids of the failing cases.
    std::string failed_text() const;

    std::unique_ptr<ChangeRules> rules_;
    std::map<std::string, std::string> others_;
    BusLayout layout_;
    std::optional<std::string> replay_;
    std::vector<std::string> failed_;
};

// The case ids of a power-cut sweep start with this: "Fat16/power-cut-torn".
std::string power_cut_prefix(const SweepVolume& volume, bool torn);

// The sweep case CARDLOG_SWEEP names ("Fat16/no-r1/37"), when set.
std::optional<std::string> replay_case();
// The command line that replays `id`.
std::string replay_line(const std::string& id);

}  // namespace cardlog::test
