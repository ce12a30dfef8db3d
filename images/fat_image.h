// Card images with a FAT volume for the tests and the benchmarks, made and
// inspected with the standard tools (sfdisk, mkfs.fat, mtools, fsck.fat)
// run as subprocesses with argument vectors. Each image lives in its own
// temporary folder, removed with it.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fat_layout.h"
#include "process.h"
#include "temp_dir.h"

namespace cardlog::test {

// The formatters cards meet in the field. mformat picks FAT12/16 by the
// volume's size (FAT32 only when asked for 32); busybox's mkdosfs makes
// FAT32 only, with its own layout, and has no offset option (it formats
// a file of its own that is then copied into the partition).
enum class Formatter { MkfsFat, Mformat, BusyboxMkdosfs };

// Where the card holds its volume: behind a DOS partition table (sfdisk),
// over the whole card without one (start_sector 0), over the whole card
// with mkfs.fat --mbr's table in its boot sector, or in one partition of a
// GPT made by sgdisk, parted or sfdisk (of the type gpt_type, sgdisk's
// code; the GPT's own copy at the card's end takes its last 1 MiB).
enum class Layout { Dos, WholeCard, MkfsMbr, GptSgdisk, GptParted, GptSfdisk };

struct FatImageRecipe {
    unsigned fat_bits = 16;             // 12, 16 or 32 (mkfs.fat -F); what the volume must come out as
    std::uint64_t image_mib = 32;       // sparse file of this size
    std::uint32_t start_sector = 2048;  // of the one DOS partition
    unsigned sectors_per_cluster = 0;   // -s; 0: mkfs.fat's choice
    unsigned fats = 2;                  // -f
    unsigned root_entries = 0;          // -r; 0: mkfs.fat's choice
    unsigned reserved_sectors = 0;      // -R; 0: mkfs.fat's choice
    std::uint64_t volume_kib = 0;       // 0: the partition to the end of the image
    std::string label = {};             // -n; empty: none
    bool format = true;                 // false: the image stays all zero bytes
    Formatter formatter = Formatter::MkfsFat;  // mformat and busybox take only the size, -c/-s and the label
    Layout layout = Layout::Dos;        // WholeCard and MkfsMbr: start_sector 0 (MkfsMbr: mkfs.fat only)
    std::string gpt_type = "0700";      // GptSgdisk: the partition's type code (0700: basic data)
};

// What fsck.fat -n said about the volume. `problems` holds every line that
// is neither its banner, its summary nor (on FAT32) its note that the
// FSInfo free-cluster count is "unknown", which the standard allows and the
// firmware leaves after changing the FAT (fsck.fat exits 0 on it). A stale
// count is a problem.
struct FsckResult {
    int exit_code = -1;
    std::string output;
    std::vector<std::string> problems;
    bool free_count_unknown = false;
    bool sound() const { return problems.empty() && exit_code == 0; }
};

// Copies the bytes of `from` from `offset` to its end into `to` (which
// exists) at `to_offset`, reading and writing only the extents that hold
// data, and extends `to` to the end of the copy: a sparse image stays sparse.
void copy_sparse(const std::string& from, std::uint64_t offset, const std::string& to, std::uint64_t to_offset);

class FatImage {
public:
    explicit FatImage(const FatImageRecipe& recipe);
    FatImage(const FatImage&) = delete;
    FatImage& operator=(const FatImage&) = delete;

    const std::string& path() const { return path_; }
    const FatImageRecipe& recipe() const { return recipe_; }
    std::uint64_t volume_offset() const { return std::uint64_t{recipe_.start_sector} * 512; }
    FatGeometry geometry() const;

    // ---- mtools; names are paths on the volume: "file1.txt", "logs/a.txt".
    void put(const std::string& name, const std::string& bytes);  // mcopy -o
    void remove(const std::string& name);                         // mdel
    void make_dir(const std::string& name);                       // mmd
    void set_label(const std::string& label);                     // mlabel
    std::optional<std::string> type(const std::string& name) const;  // mtype; nothing when it fails
    std::string dir(const std::string& folder = "") const;            // mdir -a
    std::vector<std::string> list_files() const;  // every file, recursively ("logs/a.txt")
    // Every file's bytes by its path on the volume: one mcopy -s of the whole
    // volume into a temporary folder.
    std::map<std::string, std::string> snapshot() const;

    // The FAT entry of `cluster` becomes `value` in every copy (12, 16 or 32 bits).
    void set_fat_entry(std::uint32_t cluster, std::uint32_t value);
    // A root-directory file written in test code, without mtools: the first
    // free slot of the root (its first cluster on FAT32), the lowest free
    // clusters from `from` on, every FAT copy. For volumes mtools reads
    // wrongly (a FAT32 layout with fewer than 65525 clusters, which mtools
    // takes for FAT16), and for a file at the end of the volume.
    void put_root_file(const std::string& name, const std::string& bytes, std::uint32_t from = 2);
    // A root-directory file's bytes, read through its entry and FAT 1 in test
    // code; nothing when it is missing or its chain is broken or too short.
    std::optional<std::string> root_file(const std::string& name) const;

    // A copy of the whole image at path (another run on the same card).
    void save_as(const std::string& path) const;

    // fsck.fat -n on a copy of the partition (it has no offset option).
    FsckResult fsck() const;
    // fsck.fat -n -v: its report of the volume's layout; throws when it fails.
    std::string fsck_verbose() const;

    // ---- Reading the structures in test code.
    std::vector<std::uint8_t> read_bytes(std::uint64_t offset, std::size_t count) const;
    void write_bytes(std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
    FatTable fat(unsigned copy = 0) const;
    // Empty when every FAT copy equals the first; else where they differ.
    std::string fat_difference() const;
    std::vector<DirEntry> root_entries() const;  // every slot of the root directory
    // The root directory's entry of an 8.3 file name, before the end marker.
    std::optional<DirEntry> root_entry(const std::string& name) const;
    // The chain of a root-directory file; empty when it has no cluster.
    std::vector<std::uint32_t> clusters_of(const std::string& name) const;

    // FAT32, on a fresh volume: gives every cluster that starts below byte
    // `card_offset` of the card (from cluster 3 on) to one file, FILLER.DAT,
    // the root's first entry (its data are left as they are), and marks the
    // FSInfo sector's free count and next-free hint unknown. Returns the
    // filler's last cluster; the next is the first free one.
    std::uint32_t fill_below(std::uint64_t card_offset);

    // FAT32, on a fresh volume: gives every cluster from 4 on but the last
    // `free_clusters` to files of at most 4 GiB (FILL0000.DAT, FILL0001.DAT,
    // ...) in the folder FILLER, which takes cluster 3 and the root's first
    // entry (the files' data are left as they are); the FSInfo free count
    // says `free_clusters`, its hint is left as it was. Returns the last
    // cluster filled; the free ones follow it. For a card's worth of files
    // (2 TiB): the FAT is written in pieces.
    std::uint32_t fill_all_but(std::uint32_t free_clusters);

    // FAT32: the FSInfo sector's free-cluster count and next-free hint
    // (0xFFFFFFFF: unknown).
    struct FsInfo {
        std::uint32_t free_count = 0xFFFFFFFF;
        std::uint32_t next_free = 0xFFFFFFFF;
        bool operator==(const FsInfo&) const = default;
    };
    FsInfo fs_info() const;
    void set_fs_info(const FsInfo& fields);

    // FAT32: clears the FSInfo sector's next-free hint, so that the next
    // mcopy fills the lowest free clusters first (as it does on FAT12/16).
    void forget_next_free();

    // FAT32: puts the root directory at `cluster` instead of 2 (the tools
    // always use 2): moves its contents, its FAT entries and the boot
    // sector's field (and the backup's). The volume stays consistent.
    void move_root(std::uint32_t cluster);

private:
    std::string partition_copy() const;  // the partition as a file of its own
    std::uint64_t fs_info_offset() const;  // FAT32: where the FSInfo sector's free count starts
    // FAT32: clusters first .. last become chains of `run` clusters each
    // (the last one shorter) in every FAT copy.
    void link_runs(std::uint32_t first, std::uint32_t last, std::uint32_t run);
    // Runs an mtools program on the volume; throws when `checked` and it fails.
    tools::ProgramRun mtool(const std::string& tool, const std::vector<std::string>& args, bool checked = true) const;
    std::string on_volume(const std::string& name) const { return "::" + name; }

    TempDir dir_;
    FatImageRecipe recipe_;
    std::string path_;
};

}  // namespace cardlog::test
