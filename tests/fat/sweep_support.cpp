/*
 * Measures the bus traffic of one fault-free run on a prepared volume and judges what faulted runs
 * leave on the card. The fixture fills the image, records the change rules and the other files'
 * bytes, runs once, turns the trace into byte offsets of the block writes and puts the image back.
 * Sweeps aim faults at those offsets, collect the sectors that changed and have them judged by
 * rules, file contents, cluster chains and fsck.fat. Everything shares one image, so a run's
 * writes must be taken before judging, and judging must come before restoring.
 */
#include "tests/fat/sweep_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>

namespace cardlog::test {

namespace {

constexpr std::uint64_t kSector = 512;

// Little-endian, as FAT stores its numbers: bytes 01 02 give 0x0201. Both bytes must lie inside
// the vector, since the index is not checked.
std::uint32_t le16(const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
    return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8);
}

}  // namespace

// One-sector clusters, so that file1.txt's 300 clusters span several
// sectors of each FAT; FAT32 needs 65525 clusters or more.
const SweepVolume kSweepVolumes[4] = {
    {"Fat12", {.fat_bits = 12, .image_mib = 3, .sectors_per_cluster = 1}},
    {"Fat16", {.fat_bits = 16, .image_mib = 4, .sectors_per_cluster = 1}},
    {"Fat32", {.fat_bits = 32, .image_mib = 36, .sectors_per_cluster = 1}},
    // A block-addressed card: its FAT and directory entries are read
    // through the sector buffer.
    {"SdhcFat32", {.fat_bits = 32, .image_mib = 36, .sectors_per_cluster = 1}, sim::CardKind::Sdhc},
};

// The fixture asserts seven files besides file1.txt, the four hole fillers included, so a file
// added or dropped here needs that count changed too.
void fill_sweep_volume(FatImage& image) {
    image.put("readme.txt", pattern(700, 2));
    image.make_dir("logs");
    image.put("logs/inner.txt", pattern(1500, 4));
    put_fragmented(image, "file1.txt", 300);
    image.put("after.bin", pattern(1500, 8));
}

// ---- Bus layout ----------------------------------------------------------------

BusLayout scan_trace(const std::string& trace, std::uint64_t unit) {
    // The running total is the bus position at which the current line starts. It has to count the
    // bytes of idle and select lines as well as commands, or the offsets of later writes would
    // drift from what the card sees.
    BusLayout layout;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::uint64_t bytes = 0;
        if (line.starts_with("idle ") || line.starts_with("sel ")) {
            bytes = std::stoull(line.substr(line.find(' ') + 1));
        } else if (const auto at = line.rfind(" bytes="); at != std::string::npos) {
            // Skips the seven characters of " bytes="; the search from the right takes the last
            // such field of the line.
            bytes = std::stoull(line.substr(at + 7));
            if (line.starts_with("CMD") || line.starts_with("ACMD")) ++layout.commands;
        }
        // Counts only reads the card accepted, with a response of 00.
        if (line.starts_with("CMD17 ") && line.find(" r1=00 ") != std::string::npos) ++layout.reads;
        // A write command counts only if its line shows a data block; one without the field, or
        // with "none", programmed nothing and gives a fault no block to hit.
        if (line.starts_with("CMD24 ") && line.find(" write=") != std::string::npos &&
            line.find(" write=none") == std::string::npos) {
            ++layout.blocks;
            // The argument is eight hex digits from column 10. The unit turns it into a byte
            // address: with a unit of 512, argument 0x10 becomes 8192. The unit is 64 bits wide,
            // so the product does not wrap at 4 GiB.
            const auto arg = static_cast<std::uint32_t>(std::stoul(line.substr(10, 8), nullptr, 16));
            layout.writes.push_back({layout.total, bytes, arg * unit});
        }
        // Added after the write is recorded, so that a write's offset is the start of its own
        // command line and not its end.
        layout.total += bytes;
    }
    return layout;
}

// ---- Change rules ----------------------------------------------------------------

ChangeRules::ChangeRules(const FatImage& image)
    : geometry_(image.geometry()),
      before_(image.read_bytes(0, image.recipe().image_mib << 20)),
      free_or_file1_(image.fat().last_cluster() + 1, false),
      root_cluster_(image.fat().last_cluster() + 1, false) {
    // Both tables are indexed by cluster number. Entries 0 and 1 stay false, which makes the two
    // reserved FAT entries protected like those of another file. The tables describe the volume
    // before any run and are not updated later.
    const FatTable fat = image.fat();
    for (std::uint32_t c = 2; c <= fat.last_cluster(); ++c) free_or_file1_[c] = fat.is_free(c);
    // These clusters are in use and so not marked by the loop above, but the firmware may free,
    // relink or overwrite them.
    for (std::uint32_t c : image.clusters_of("file1.txt")) free_or_file1_[c] = true;
    if (geometry_.fat_bits == 32)
        for (std::uint32_t c : fat.chain(geometry_.root_cluster)) root_cluster_[c] = true;
}

// Compares the card sector by sector with its first state and sends each changed sector to the
// rule for its region. The given image must be at least as long as the recorded one. On FAT32,
// bytes 48 and 49 of the boot sector give the FSInfo sector's number; an offset of 0 stands for a
// volume without one.
std::vector<std::string> ChangeRules::violations(const std::vector<std::uint8_t>& after) const {
    std::vector<std::string> found;
    bool fat_changed = false;
    const std::uint64_t fsinfo =
        geometry_.fat_bits == 32 ? geometry_.volume_offset + le16(before_, geometry_.volume_offset + 48) * kSector : 0;
    for (std::uint64_t off = 0; off < before_.size(); off += kSector) {
        if (std::memcmp(&before_[off], &after[off], kSector) == 0) continue;
        // The offset one past the last copy ends the range. A changed FAT sector may mix allowed
        // and forbidden entries, so it is only noted here, and the entries are compared once after
        // the loop.
        if (off >= geometry_.fat_offset(0) && off < geometry_.fat_offset(geometry_.fats)) {
            fat_changed = true;
        } else if (in_root_directory(off)) {
            check_root_sector(off, after, found);
        } else if (fsinfo != 0 && off == fsinfo) {
            check_fsinfo(after, found);
        } else if (!in_free_or_file1_cluster(off)) {
            found.push_back(describe(off) + " changed");
        }
    }
    if (fat_changed) check_fats(after, found);
    return found;
}

// Data clusters are numbered from 2. With one-sector clusters, a sector 1536 bytes into the data
// area is 1536 / 512 + 2 = cluster 5. Sectors left over behind the last cluster fall outside the
// table and count as protected.
bool ChangeRules::in_free_or_file1_cluster(std::uint64_t off) const {
    if (off < geometry_.data_offset()) return false;
    const std::uint64_t cluster = (off - geometry_.data_offset()) / geometry_.cluster_bytes() + 2;
    return cluster < free_or_file1_.size() && free_or_file1_[cluster];
}

// FAT12 and FAT16 keep the root directory in a fixed area in front of the data; on FAT32 it is a
// cluster chain, taken as it stood before the runs.
bool ChangeRules::in_root_directory(std::uint64_t off) const {
    if (geometry_.fat_bits != 32) return off >= geometry_.root_dir_offset() && off < geometry_.data_offset();
    if (off < geometry_.data_offset()) return false;
    const std::uint64_t cluster = (off - geometry_.data_offset()) / geometry_.cluster_bytes() + 2;
    return cluster < root_cluster_.size() && root_cluster_[cluster];
}

// The tests go up through the volume, so each relies on the earlier ones having failed. The
// cluster calculation is unsigned and would wrap for a sector in front of the data area;
// violations has dealt with the FATs and the root directory before it asks for a description.
std::string ChangeRules::describe(std::uint64_t off) const {
    const std::string sector = "sector " + std::to_string(off / kSector);
    if (off == 0) return sector + " (the partition table)";
    if (off < geometry_.volume_offset) return sector + " (before the volume)";
    if (off == geometry_.volume_offset) return sector + " (the boot sector)";
    if (off < geometry_.fat_offset(0)) return sector + " (a reserved sector)";
    const std::uint64_t cluster = (off - geometry_.data_offset()) / geometry_.cluster_bytes() + 2;
    if (cluster > geometry_.last_cluster()) return sector + " (beyond the last cluster)";
    return sector + " (cluster " + std::to_string(cluster) + ", another file's or a directory's)";
}

void ChangeRules::check_root_sector(std::uint64_t off, const std::vector<std::uint8_t>& after,
                                    std::vector<std::string>& found) const {
    // Entries are 32 bytes long. Slots that were unused (0x00) or deleted (0xE5) may be filled,
    // and file1.txt's own entry may change; a live slot of another name, including the pieces of
    // long names, must keep its bytes.
    for (std::uint64_t slot = off; slot < off + kSector; slot += 32) {
        const std::uint8_t first = before_[slot];
        if (first == 0x00 || first == 0xE5) continue;
        if (std::memcmp(&before_[slot], "FILE1   TXT", 11) == 0) continue;
        if (std::memcmp(&before_[slot], &after[slot], 32) != 0) {
            const auto* name = reinterpret_cast<const char*>(&before_[slot]);
            // The name field has no terminating zero, so its length of 11 must be given.
            found.push_back("root directory entry at byte " + std::to_string(slot) + " (" + std::string(name, 11) +
                            ") changed");
        }
    }
}

// The FSInfo sector's free-cluster count and next-free hint (bytes 488 to
// 495) may change; nothing else of it.
void ChangeRules::check_fsinfo(const std::vector<std::uint8_t>& after, std::vector<std::string>& found) const {
    const std::uint64_t at = geometry_.volume_offset + le16(before_, geometry_.volume_offset + 48) * kSector;
    for (std::uint64_t i = 0; i < kSector; ++i) {
        if ((i < 488 || i >= 496) && before_[at + i] != after[at + i]) {
            found.push_back("FSInfo sector changed at byte " + std::to_string(i));
            // One report is enough for the sector; the remaining bytes are not looked at.
            return;
        }
    }
}

// Holds each copy against its own earlier content, not against the other copy, so copies that a
// cut left unequal are no violation here.
void ChangeRules::check_fats(const std::vector<std::uint8_t>& after, std::vector<std::string>& found) const {
    for (unsigned copy = 0; copy < geometry_.fats; ++copy) {
        const auto from = static_cast<std::ptrdiff_t>(geometry_.fat_offset(copy));
        const auto to = from + static_cast<std::ptrdiff_t>(geometry_.fat_bytes());
        const FatTable old_fat({before_.begin() + from, before_.begin() + to}, geometry_.fat_bits,
                               geometry_.cluster_count);
        const FatTable new_fat({after.begin() + from, after.begin() + to}, geometry_.fat_bits, geometry_.cluster_count);
        for (std::uint32_t c = 0; c <= geometry_.last_cluster(); ++c) {
            // Starting from entry 0 covers the two reserved entries, which the table never marks
            // as changeable.
            if (free_or_file1_[c] || old_fat.entry(c) == new_fat.entry(c)) continue;
            found.push_back("FAT " + std::to_string(copy + 1) + " entry " + std::to_string(c) + " changed from " +
                            std::to_string(old_fat.entry(c)) + " to " + std::to_string(new_fat.entry(c)));
        }
        // The bytes after the last cluster's entry.
        const std::size_t used = (geometry_.last_cluster() + 1) * geometry_.fat_bits / 8 + 1;
        // The added byte rounds up for FAT12, whose entries take a byte and a half: with last
        // cluster 10, 11 entries are 132 bits, 132 / 8 gives 16, and 17 bytes are needed to hold
        // them.
        if (!std::equal(before_.begin() + from + static_cast<std::ptrdiff_t>(used), before_.begin() + to,
                        after.begin() + from + static_cast<std::ptrdiff_t>(used)))
            found.push_back("FAT " + std::to_string(copy + 1) + " changed after its last cluster's entry");
    }
}

// ---- Card state ----------------------------------------------------------------

void CardState::take_writes(const std::string& trace) {
    // Looks again at the sectors already known to differ as well as those in the new trace,
    // because a second run may rewrite a sector the first one changed. A change that appears in no
    // trace goes unnoticed.
    std::set<std::uint64_t> touched;
    for (const auto& [offset, block] : changed_) touched.insert(offset);
    for (const WriteSpan& w : scan_trace(trace, unit_).writes) {
        // Writes past the end of the image are left out; the others are rounded down to their
        // sector, so address 1000 gives 512.
        if (w.address + kSector <= before_.size()) touched.insert(w.address / kSector * kSector);
    }
    // The map has to be emptied first, since emplace would keep a sector's old block instead of
    // the new one.
    changed_.clear();
    for (const std::uint64_t offset : touched) {
        std::vector<std::uint8_t> now = image_.read_bytes(offset, kSector);
        // A sector written back to its first content drops out, so cards with the same bytes
        // compare equal however they got there.
        if (std::memcmp(now.data(), &before_[offset], kSector) != 0) changed_.emplace(offset, std::move(now));
    }
}

// Covers only the sectors that differ from the first state. The offset is mixed in with the bytes,
// so the same block in two different places gives different hashes. The power-cut sweep treats
// equal hashes as the same card and judges it once.
std::uint64_t CardState::hash() const {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    const auto mix = [&h](std::uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
    for (const auto& [offset, block] : changed_) {
        for (int shift = 0; shift < 64; shift += 8) mix(static_cast<std::uint8_t>(offset >> shift));
        for (const std::uint8_t byte : block) mix(byte);
    }
    return h;
}

// Lays the recorded sectors over the first state without reading the image, so it shows the card
// as of the last take_writes.
std::vector<std::uint8_t> CardState::whole() const {
    std::vector<std::uint8_t> image = before_;
    for (const auto& [offset, block] : changed_)
        std::copy(block.begin(), block.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    return image;
}

// Writes back only the sectors recorded as changed. A run whose trace was not taken would leave
// its writes behind for the next case.
void CardState::restore() {
    for (const auto& [offset, block] : changed_) {
        const auto from = before_.begin() + static_cast<std::ptrdiff_t>(offset);
        image_.write_bytes(offset, std::vector<std::uint8_t>(from, from + kSector));
    }
    changed_.clear();
}

// ---- Volume checks ----------------------------------------------------------------

std::optional<std::string> file_bytes(const FatImage& image, const std::string& name) {
    // An empty optional means the file cannot be read, which changed_files reports apart from a
    // file that has become empty.
    if (name.find('/') != std::string::npos) return image.type(name);
    return image.root_file(name);
}

// Drops file1.txt under either spelling, since the snapshot may show the name in upper or lower
// case depending on its entry.
std::map<std::string, std::string> other_files(const FatImage& image) {
    std::map<std::string, std::string> others = image.snapshot();
    std::erase_if(others, [](const auto& file) { return file.first == "file1.txt" || file.first == "FILE1.TXT"; });
    return others;
}

std::vector<std::string> changed_files(const FatImage& image, const std::map<std::string, std::string>& others) {
    std::vector<std::string> found;
    for (const auto& [name, bytes] : others) {
        const std::optional<std::string> now = file_bytes(image, name);
        // An empty optional is unequal to any string, so an unreadable file lands here too. Files
        // that are new since the snapshot are not reported.
        if (now != bytes) found.push_back(name + (now ? " changed" : " can no longer be read"));
    }
    return found;
}

std::vector<std::string> chain_problems(const FatImage& image) {
    const FatGeometry g = image.geometry();
    const FatTable fat = image.fat();
    std::vector<std::string> found;
    std::map<std::uint32_t, std::string> owner;
    // Walks one chain and records the first owner of each cluster. With chains 5, 6, 7 and 9, 6,
    // 7, the second claim reports clusters 6 and 7 under both names.
    const auto claim = [&](std::uint32_t first, const std::string& name) {
        if (first < 2 || first > g.last_cluster()) {
            found.push_back(name + " names cluster " + std::to_string(first) + ", no cluster of the volume");
            return;
        }
        // A free first cluster could be handed out to another file while this entry still names
        // it.
        if (fat.is_free(first)) {
            found.push_back(name + " names cluster " + std::to_string(first) + ", which is free");
            return;
        }
        std::vector<std::uint32_t> chain;
        try {
            chain = fat.chain(first);
        } catch (const std::runtime_error& error) {
            // A chain that cannot be followed becomes a finding, so that the entries after it are
            // still checked.
            found.push_back(name + ": " + error.what());
            return;
        }
        for (const std::uint32_t c : chain) {
            const auto [at, fresh] = owner.emplace(c, name);
            if (!fresh)
                found.push_back("cluster " + std::to_string(c) + " in the chains of " + at->second + " and " + name);
        }
    };
    if (g.fat_bits == 32) claim(g.root_cluster, "the root directory");
    for (const DirEntry& e : image.root_entries()) {
        if (e.end_marker()) break;
        // Bit 0x08 marks a volume label, which owns no clusters. A folder in the root has its own
        // chain checked, but the entries inside it are not visited.
        if (e.deleted() || e.long_name() || (e.attr() & 0x08) != 0) continue;
        // Only FAT32 keeps the upper half of a cluster number in the entry; elsewhere those bytes
        // must not count.
        const std::uint32_t first = g.fat_bits == 32 ? e.first_cluster() : e.first_cluster() & 0xFFFF;
        // Cluster 0 is how an empty file is stored, not a damaged entry.
        if (first != 0) claim(first, "entry " + e.name11());
    }
    return found;
}

namespace {

// The clusters of the chain from `first` as `fat` links them, up to the
// first value that is no cluster number, a loop or the volume's size.
void follow(const FatTable& fat, std::uint32_t first, std::set<std::uint32_t>& into,
            std::vector<std::uint32_t>* chain) {
    std::uint32_t c = first;
    for (std::uint32_t n = 0; c >= 2 && c <= fat.last_cluster() && n < fat.last_cluster(); ++n) {
        // Stops at a cluster that is already in the set, whether through a loop (5, 6, 5 ends
        // after two) or by running into a chain followed earlier. The chain then holds just the
        // newly reached clusters.
        if (!into.insert(c).second) return;
        if (chain != nullptr) chain->push_back(c);
        const std::uint32_t next = fat.entry(c);
        if (fat.is_end(next)) return;
        c = next;
    }
}

// Every cluster a live entry's chain reaches in FAT copy `copy`, folders
// walked (a few levels deep).
std::set<std::uint32_t> reachable(const FatImage& image, unsigned copy) {
    const FatGeometry g = image.geometry();
    const FatTable fat = image.fat(copy);
    std::set<std::uint32_t> seen;
    const auto first_of = [&g](const DirEntry& e) {
        return g.fat_bits == 32 ? e.first_cluster() : e.first_cluster() & 0xFFFF;
    };
    // The lambda calls itself for folders, which needs a named std::function.
    std::function<void(const std::vector<DirEntry>&, int)> walk = [&](const std::vector<DirEntry>& entries, int depth) {
        for (const DirEntry& e : entries) {
            if (e.end_marker()) return;
            // The dot entries of a folder name the folder itself and its parent, which are reached
            // already.
            if (e.deleted() || e.long_name() || (e.attr() & 0x08) != 0 || e.raw[0] == '.') continue;
            std::vector<std::uint32_t> chain;
            follow(fat, first_of(e), seen, &chain);
            // Bit 0x10 marks a folder. The root's entries are depth 0, so folders at depths 0 to 3
            // are opened; at depth 4 their chains still count, but their contents are not read.
            if ((e.attr() & 0x10) == 0 || depth >= 4) continue;
            std::vector<DirEntry> inner;
            for (const std::uint32_t c : chain) {
                const std::vector<std::uint8_t> bytes = image.read_bytes(g.cluster_offset(c), g.cluster_bytes());
                for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
                    DirEntry d;
                    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 32, d.raw.begin());
                    inner.push_back(d);
                }
            }
            walk(inner, depth + 1);
        }
    };
    // On FAT32 the root directory occupies clusters itself, so they count as live as well.
    if (g.fat_bits == 32) follow(fat, g.root_cluster, seen, nullptr);
    walk(image.root_entries(), 0);
    return seen;
}

}  // namespace

// True if the copies disagree only about clusters that no live entry reaches through either copy.
// If cluster 40 is linked in one copy and free in the other, this holds as long as both walks miss
// it; a difference in entry 0 or 1 makes it false. Identical copies also give true, so the caller
// must know that they differ.
bool copies_differ_in_lost_clusters_only(const FatImage& image) {
    const FatGeometry g = image.geometry();
    const FatTable first = image.fat(0);
    const std::set<std::uint32_t> live_first = reachable(image, 0);
    for (unsigned copy = 1; copy < g.fats; ++copy) {
        const FatTable other = image.fat(copy);
        const std::set<std::uint32_t> live_other = reachable(image, copy);
        for (std::uint32_t c = 0; c <= g.last_cluster(); ++c) {
            if (first.entry(c) == other.entry(c)) continue;
            if (c < 2 || live_first.count(c) != 0 || live_other.count(c) != 0) return false;
        }
        if (first.bytes().size() != other.bytes().size()) return false;
    }
    return true;
}

// ---- fsck classes ----------------------------------------------------------------

const char* fsck_class_name(FsckClass c) {
    switch (c) {
        case FsckClass::Clean: return "clean";
        case FsckClass::LostClusters: return "lost clusters";
        case FsckClass::LostClustersCopiesDiffer: return "lost clusters, FAT copies differing in them";
        case FsckClass::FatsDiffer: return "FAT copies differ";
        case FsckClass::Other: return "other damage";
    }
    return "?";
}

namespace {

// Any line it does not recognise makes the result other damage at once. Differing copies outrank
// lost clusters, and an unsound result without a single line is other damage too.
FsckClass fsck_says(const FsckResult& fsck) {
    if (fsck.sound()) return FsckClass::Clean;
    bool lost = false;
    bool differ = false;
    for (const std::string& line : fsck.problems) {
        if (line.starts_with("Reclaimed ") && line.find(" unused cluster") != std::string::npos) {
            lost = true;
        } else if (line == "FATs differ but appear to be intact." || line == "  Using first FAT.") {
            differ = true;
        } else {
            return FsckClass::Other;
        }
    }
    if (differ) return FsckClass::FatsDiffer;
    return lost ? FsckClass::LostClusters : FsckClass::Other;
}

}  // namespace

// Appends fsck.fat's lines to the caller's string without clearing it; null means they are not
// wanted.
FsckClass classify(const FatImage& image, std::string* problems) {
    const FsckResult fsck = image.fsck();
    if (problems != nullptr)
        for (const std::string& line : fsck.problems) *problems += line + "\n";
    FsckClass c = fsck_says(fsck);
    // A clean report does not settle that the copies agree, so they are compared directly. Only
    // then can the next step tell a difference in lost clusters from one that touches live files.
    if (c == FsckClass::Clean && !image.fat_difference().empty()) c = FsckClass::FatsDiffer;
    if (c == FsckClass::FatsDiffer && copies_differ_in_lost_clusters_only(image))
        c = FsckClass::LostClustersCopiesDiffer;
    return c;
}

std::string FsckTally::text() const {
    std::string line;
    for (int c = 0; c < kFsckClasses; ++c) {
        if (!line.empty()) line += ", ";
        line += fsck_class_name(static_cast<FsckClass>(c)) + std::string(" ") + std::to_string(counts_[c]);
    }
    return line;
}

// ---- Fixture ----------------------------------------------------------------

// A faulted run ends within seconds of simulated time or never: a dead card
// makes every later command time out, a cut before the second bring-up
// makes the firmware retry identification for ever.
constexpr double kSweepTimeLimit = 60;

// The rules and the other files' bytes must be taken before the first run, while the image is
// untouched. A failed assertion leaves only this function, but googletest then skips the test body
// when the call comes from SetUp.
void SweepTest::prepare(const SweepVolume& volume) {
    make_image(volume.recipe);
    options_.card.kind = volume.kind;
    fill_sweep_volume(image());
    ASSERT_EQ(image().geometry().fat_bits, volume.recipe.fat_bits);
    rules_ = std::make_unique<ChangeRules>(image());
    others_ = other_files(image());
    ASSERT_EQ(others_.size(), 7u) << "readme, logs/inner and after, and the four hole fillers";
    for (const auto& [name, bytes] : others_) ASSERT_TRUE(file_bytes(image(), name) == bytes) << name << " misread";

    const harness::RunResult clean = run({});
    ASSERT_EQ(clean.end, harness::RunEnd::Idle) << clean.stop_reason;
    ASSERT_EQ(file_bytes(image(), "file1.txt"), kFile1Text);
    layout_ = scan_trace(clean.trace, address_unit(volume.kind));
    // Faults are placed by bus byte, so a single trace line counted wrongly would shift them onto
    // other bytes than intended.
    ASSERT_EQ(layout_.total, clean.spi_bytes) << "the trace's byte counts do not add up to the run's bytes";
    ASSERT_GE(layout_.writes.size(), 6u) << "both FAT copies of the chain's sectors, the entry, the data";
    // The fault-free run has changed the image. Its writes are undone here so that faulted runs
    // start from the bytes the layout was measured on.
    CardState after_clean = state();
    after_clean.take_writes(clean.trace);
    after_clean.restore();
}

// Works on a copy of the options, so one case's faults and time limit do not carry over. The image
// is used as it stands, which lets a second call act as the next power-up.
harness::RunResult SweepTest::run(const std::vector<sim::Fault>& faults) {
    harness::RunOptions options = options_;
    options.time_limit_s = kSweepTimeLimit;
    options.faults = faults;
    return harness::run_main(options);
}

// The change rules look at the sectors recorded in the state, the other checks at the image
// itself. The two agree only between take_writes and restore. The fsck class is kept apart from
// the damage, so each sweep decides which classes it accepts.
StateVerdict SweepTest::judge(const CardState& state) {
    StateVerdict verdict;
    verdict.damage = rules_->violations(state.whole());
    for (std::string& line : changed_files(image(), others_)) verdict.damage.push_back(std::move(line));
    for (std::string& line : chain_problems(image())) verdict.damage.push_back(std::move(line));
    verdict.file1_right = file_bytes(image(), "file1.txt") == kFile1Text;
    verdict.fsck = classify(image(), &verdict.fsck_problems);
    return verdict;
}

// Also stores the requested case for the later check of a missed replay, so it has to run first.
// The slash keeps one volume's name from matching a longer one that begins alike.
bool SweepTest::skip_unless_replayed_here(const std::string& prefix) {
    replay_ = replay_case();
    return replay_ && !replay_->starts_with(prefix + "/");
}

// Adds a non-fatal failure, so the sweep goes on to its remaining cases, and keeps the id for the
// summary line.
void SweepTest::fail_if_any(const std::string& id, const std::vector<std::string>& problems) {
    if (problems.empty()) return;
    failed_.push_back(id);
    std::string text;
    for (const std::string& p : problems) text += "\n  " + p;
    ADD_FAILURE() << id << " failed; replay: " << replay_line(id) << text;
}

void SweepTest::fail_if_replay_missed(const std::string& prefix, unsigned ran, unsigned cases) {
    // Silent unless the requested case belongs to this prefix and nothing ran. The slash matters:
    // "Fat12/power-cut-torn/3" begins with "Fat12/power-cut" but not with "Fat12/power-cut/".
    if (!replay_ || !replay_->starts_with(prefix + "/") || ran > 0) return;
    ADD_FAILURE() << "CARDLOG_SWEEP=" << *replay_ << " names no case: the cases of " << prefix << " are " << prefix
                  << "/1 to " << prefix << "/" << cases;
}

std::string SweepTest::failed_text() const {
    if (failed_.empty()) return " none failing";
    std::string text = " " + std::to_string(failed_.size()) + " failing:";
    for (const std::string& id : failed_) text += " " + id;
    return text;
}

// Ids take the form "Fat12/power-cut-torn/7". The volume name must stay in front, because the skip
// check compares it with the start of the requested case.
std::string power_cut_prefix(const SweepVolume& volume, bool torn) {
    return std::string(volume.name) + (torn ? "/power-cut-torn" : "/power-cut");
}

std::optional<std::string> replay_case() {
    const char* text = std::getenv("CARDLOG_SWEEP");
    // A variable set to nothing counts as unset and runs the whole sweep.
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::string(text);
}

std::string replay_line(const std::string& id) {
    return "CARDLOG_SWEEP=" + id + " build-asan/tests/fat/fat_e2e_tests --gtest_filter='Sweep/*'";
}

}  // namespace cardlog::test
