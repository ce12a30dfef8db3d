/*
 * Builds a card image file with the usual partitioning and formatting tools, then inspects and
 * alters the FAT volume inside it. File-level work goes through mtools; the lower-level methods
 * read and write the on-disk structures directly with read_bytes and write_bytes. Both work on the
 * file at path_, and the direct methods find their way by geometry(), which parses the boot sector
 * afresh on each call. The constructor has to partition before it formats, and it ends by checking
 * that the volume has the requested FAT type. The filler methods and move_root expect a freshly
 * formatted volume.
 */
#include "fat_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "process.h"

namespace cardlog::test {

namespace {

constexpr std::uint64_t kSector = 512;

std::vector<std::uint8_t> le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// A 32-byte directory entry: the 11-byte name, attribute, first cluster, size.
std::vector<std::uint8_t> dir_entry(const std::string& key, std::uint8_t attr, std::uint32_t first,
                                    std::uint32_t size) {
    std::vector<std::uint8_t> entry(32, 0);
    // key must already be the 11-byte on-disk form padded with spaces; nothing here pads or cuts
    // it. The fields not set below, such as the dates, stay zero.
    std::copy(key.begin(), key.end(), entry.begin());
    entry[11] = attr;
    const std::vector<std::uint8_t> cluster = le32(first), bytes = le32(size);
    // The entry stores the cluster number in two separate halves. Cluster 0x00012345 is 45 23 01
    // 00 in little-endian order: 01 00 goes to offset 20 and 45 23 to offset 26.
    std::copy(cluster.begin() + 2, cluster.end(), entry.begin() + 20);  // high half
    std::copy(cluster.begin(), cluster.begin() + 2, entry.begin() + 26);
    std::copy(bytes.begin(), bytes.end(), entry.begin() + 28);
    return entry;
}

std::string program(const std::string& name) {
    if (auto found = tools::find_program(name)) return *found;
    throw std::runtime_error(name + " not found (packages fdisk, dosfstools, mtools)");
}

// Runs a tool by name; throws with its output when it fails.
tools::ProgramRun run_tool(const std::string& name, std::vector<std::string> args, const std::string& folder,
                           const std::string& stdin_text = {}, bool checked = true) {
    args.insert(args.begin(), program(name));
    tools::ProgramRun result = tools::run_program(
        args, {.stdin_text = stdin_text, .folder = folder, .output = tools::ProgramOutput::Captured});
    // With checked false the caller gets the failed run back and judges the exit code itself.
    if (checked && result.exit_code != 0) {
        std::string line;
        for (const std::string& a : args) line += a + " ";
        throw std::runtime_error(line + "exited with " + std::to_string(result.exit_code) + ":\n" + result.out +
                                 result.err);
    }
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Searching backwards from position 0 tests just that position, so the rest of a long line is not
// scanned.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The partition type codes in hexadecimal, as sfdisk's script takes them.
const char* partition_type(unsigned fat_bits) {
    switch (fat_bits) {
    case 12: return "01";
    case 16: return "06";
    case 32: return "0c";
    default: throw std::invalid_argument("FAT type must be 12, 16 or 32");
    }
}

}  // namespace

// Copies from offset to the end of the source, placing it at to_offset. The target must exist
// already, as it is opened without O_CREAT. Holes are skipped, not written as zeros, so old bytes
// in the target would show through there; the callers pass a newly emptied file.
void copy_sparse(const std::string& from, std::uint64_t offset, const std::string& to, std::uint64_t to_offset) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
    // Plain descriptors have no destructor, so this closes whichever are open before it throws.
    // Code after a fail call therefore runs only when the step succeeded.
    const auto fail = [&](const std::string& what) {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        throw std::runtime_error("copying " + from + " to " + to + ": " + what + ": " + std::strerror(errno));
    };
    if (in < 0 || out < 0) fail("open");
    struct stat st {};
    if (::fstat(in, &st) != 0) fail("fstat");
    const auto end = static_cast<off_t>(st.st_size);
    std::vector<char> piece(1 << 20);
    // Only the extents that hold data are read: a big card image is mostly hole.
    for (off_t data = ::lseek(in, static_cast<off_t>(offset), SEEK_DATA); data >= 0 && data < end;) {
        // The end of the file counts as a hole, so the last data extent has an end too.
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) fail("seek");
        for (off_t at = data; at < hole;) {
            // An extent is copied in pieces of at most 1 MiB: one of 2.5 MiB takes pieces of 1, 1
            // and 0.5 MiB, or more when a read comes back short.
            const auto want = static_cast<std::size_t>(std::min<off_t>(hole - at, static_cast<off_t>(piece.size())));
            const ssize_t n = ::pread(in, piece.data(), want, at);
            if (n <= 0) fail("read");
            // With offset 1048576 and to_offset 0, the source byte at 1052672 lands at 4096.
            const auto target = static_cast<off_t>(to_offset) + (at - static_cast<off_t>(offset));
            if (::pwrite(out, piece.data(), static_cast<std::size_t>(n), target) != n) fail("write");
            at += n;
        }
        // When no data follows, lseek returns -1, which ends the loop.
        data = ::lseek(in, hole, SEEK_DATA);
    }
    // A hole at the end of the source was never written, so the target may still be too short and
    // is extended to the full length. A target that is already longer keeps its size.
    const auto length = static_cast<off_t>(to_offset) + (end - static_cast<off_t>(offset));
    struct stat ost {};
    if (::fstat(out, &ost) != 0) fail("fstat");
    if (ost.st_size < length && ::ftruncate(out, length) != 0) fail("truncate");
    ::close(in);
    ::close(out);
}

FatImage::FatImage(const FatImageRecipe& recipe) : recipe_(recipe), path_(dir_.file("card.img")) {
    // Every mtools call in this process and its children works on plain image files.
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    write_file(path_, {});
    // Growing the empty file leaves it one large hole that reads as zeros, so even a big card
    // takes little disk space.
    std::filesystem::resize_file(path_, recipe_.image_mib << 20);
    // An unformatted recipe stops here with a blank image: no partition table and no volume.
    if (!recipe_.format) return;

    const std::string start = std::to_string(recipe_.start_sector);
    const bool gpt = recipe_.layout == Layout::GptSgdisk || recipe_.layout == Layout::GptParted ||
                     recipe_.layout == Layout::GptSfdisk;
    const bool whole = recipe_.layout == Layout::WholeCard || recipe_.layout == Layout::MkfsMbr;
    // The two layouts without a separate partition need start sector 0, and the partitioned ones
    // need any other.
    if (whole != (recipe_.start_sector == 0)) throw std::invalid_argument("a volume at sector 0 has no partition table");
    const std::uint64_t sectors = (recipe_.image_mib << 20) / kSector;
    // A GPT partition ends 1 MiB before the card's end: the backup GPT lies there.
    const std::uint64_t end = gpt ? sectors - 2048 : sectors;
    // end is one past the volume, while sgdisk and parted take the last sector inclusively. A 64
    // MiB GPT card has 131072 sectors: end is 129024 and last 129023, and with a start at 2048 the
    // size is 126976.
    const std::string last = std::to_string(end - 1);
    const std::string size = std::to_string(end - recipe_.start_sector);
    switch (recipe_.layout) {
    // The script gives no size, so sfdisk lets the partition run to the end of the image.
    case Layout::Dos:
        // An image file, not a disk: no partition re-read, nothing told to the kernel.
        run_tool("sfdisk", {"-q", "--no-reread", "--no-tell-kernel", path_}, dir_.path(),
                 "label: dos\nstart=" + start + ", type=" + partition_type(recipe_.fat_bits) + "\n");
        break;
    case Layout::GptSgdisk:
        run_tool("sgdisk", {"-n", "1:" + start + ":" + last, "-t", "1:" + recipe_.gpt_type, path_}, dir_.path());
        break;
    case Layout::GptParted:
        // The "s" suffix makes parted count in sectors; bare numbers would be taken as megabytes.
        run_tool("parted", {"-s", path_, "mklabel", "gpt", "mkpart", "primary", "fat32", start + "s", last + "s"},
                 dir_.path());
        break;
    case Layout::GptSfdisk:
        run_tool("sfdisk", {"-q", "--no-reread", "--no-tell-kernel", path_}, dir_.path(),
                 "label: gpt\nstart=" + start + ", size=" + size + ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n");
        break;
    case Layout::WholeCard:
    case Layout::MkfsMbr:
        break;
    }
    // A volume_kib in the recipe overrides the partition's size, for a volume that does not fill
    // its partition. Otherwise 126976 sectors give 63488 KiB.
    const std::uint64_t kib = recipe_.volume_kib != 0 ? recipe_.volume_kib
                                                    : ((end - recipe_.start_sector) * kSector) / 1024;
    // The start sector is passed twice: -h records it in the boot sector as the hidden sector
    // count, and --offset is where mkfs.fat puts the volume in the image.
    std::vector<std::string> mkfs = {"-F", std::to_string(recipe_.fat_bits), "-f", std::to_string(recipe_.fats),
                                     "-h", start, "--offset", start};
    if (recipe_.layout == Layout::MkfsMbr) mkfs.push_back("--mbr=y");
    if (recipe_.sectors_per_cluster != 0) mkfs.insert(mkfs.end(), {"-s", std::to_string(recipe_.sectors_per_cluster)});
    if (recipe_.root_entries != 0) mkfs.insert(mkfs.end(), {"-r", std::to_string(recipe_.root_entries)});
    if (recipe_.reserved_sectors != 0) mkfs.insert(mkfs.end(), {"-R", std::to_string(recipe_.reserved_sectors)});
    if (!recipe_.label.empty()) mkfs.insert(mkfs.end(), {"-n", recipe_.label});
    // The size is given explicitly because mkfs.fat would otherwise go by the size of the whole
    // image and could run over the backup GPT.
    mkfs.insert(mkfs.end(), {path_, std::to_string(kib)});
    switch (recipe_.formatter) {
    case Formatter::MkfsFat:
        run_tool("mkfs.fat", mkfs, dir_.path());
        break;
    case Formatter::Mformat: {
        // mtools takes the volume's place as a byte offset after "@@". The total is in 512-byte
        // sectors, hence kib * 2.
        std::vector<std::string> args = {"-i", path_ + "@@" + std::to_string(volume_offset()), "-T",
                                          std::to_string(kib * 2), "-h", "255", "-s", "63", "-H", start};
        if (recipe_.fat_bits == 32) args.push_back("-F");
        if (recipe_.sectors_per_cluster != 0) args.insert(args.end(), {"-c", std::to_string(recipe_.sectors_per_cluster)});
        if (!recipe_.label.empty()) args.insert(args.end(), {"-v", recipe_.label});
        args.push_back("::");
        run_tool("mformat", args, dir_.path());
        break;
    }
    // mkdosfs is given no offset, so the volume is made in a file of its own and then copied into
    // the image. Of the recipe's volume settings, just the label and the size reach it.
    case Formatter::BusyboxMkdosfs: {
        const std::string volume = dir_.file("volume.img");
        write_file(volume, {});
        std::filesystem::resize_file(volume, kib * 1024);
        std::vector<std::string> args = {"mkdosfs"};
        if (!recipe_.label.empty()) args.insert(args.end(), {"-n", recipe_.label});
        args.insert(args.end(), {volume, std::to_string(kib)});
        run_tool("busybox", args, dir_.path());
        const std::string bytes = read_file(volume);
        std::filesystem::remove(volume);
        write_bytes(volume_offset(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        // Without -n it leaves the boot sector's label field all NUL bytes,
        // which fsck.fat flags; the other formatters write "NO NAME" there.
        const std::vector<std::uint8_t> no_name = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
        const std::vector<std::uint8_t> boot = read_bytes(volume_offset(), 512);
        // Bytes 50 and 51 of a FAT32 boot sector give the sector of its backup copy, and 0 means
        // there is none. A value of 6 puts the backup 3072 bytes into the volume. Both copies get
        // the same label, so that they stay alike.
        const std::uint64_t backup = kSector * (boot[50] | boot[51] << 8);
        if (recipe_.label.empty()) {
            write_bytes(volume_offset() + 71, no_name);
            if (backup != 0) write_bytes(volume_offset() + backup + 71, no_name);
        }
        break;
    }
    }
    const FatGeometry g = geometry();
    // The FAT type follows from the volume that was really made, not from what was asked. A size
    // or cluster size that does not suit the type is caught here instead of in a later test.
    if (g.fat_bits != recipe_.fat_bits)
        throw std::runtime_error("the formatter made a volume of " + std::to_string(g.cluster_count) +
                                 " clusters, which is not FAT" + std::to_string(recipe_.fat_bits));
}

// The volume's offset goes in as well, so the offsets in the geometry count from the start of the
// image and can go straight to read_bytes and write_bytes.
FatGeometry FatImage::geometry() const { return parse_boot_sector(read_bytes(volume_offset(), 512), volume_offset()); }

// ---- mtools ------------------------------------------------------------------

tools::ProgramRun FatImage::mtool(const std::string& tool, const std::vector<std::string>& args, bool checked) const {
    std::vector<std::string> argv = {"-i", path_ + "@@" + std::to_string(volume_offset())};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(tool, argv, dir_.path(), {}, checked);
}

void FatImage::put(const std::string& name, const std::string& bytes) {
    const std::string host = dir_.file("put.bin");
    write_file(host, bytes);
    // -o overwrites a file of that name without asking; a prompt would have nobody to answer it.
    mtool("mcopy", {"-o", host, on_volume(name)});
}

void FatImage::remove(const std::string& name) { mtool("mdel", {on_volume(name)}); }

void FatImage::make_dir(const std::string& name) { mtool("mmd", {on_volume(name)}); }

void FatImage::set_label(const std::string& label) { mtool("mlabel", {"::" + label}); }

std::optional<std::string> FatImage::type(const std::string& name) const {
    // Run unchecked, since a missing file is an ordinary answer here. Any other failure of mtype
    // gives nullopt as well.
    tools::ProgramRun r = mtool("mtype", {on_volume(name)}, false);
    if (r.exit_code != 0) return std::nullopt;
    return r.out;
}

std::string FatImage::dir(const std::string& folder) const { return mtool("mdir", {"-a", on_volume(folder)}).out; }

std::vector<std::string> FatImage::list_files() const {
    const tools::ProgramRun listing = mtool("mdir", {"-/", "-b", "-a", "::"}, false);
    if (listing.exit_code != 0) {
        // mdir fails on a volume without a single entry; anything else is a fault.
        if (listing.err.find("\"::\" not found") == std::string::npos)
            throw std::runtime_error("mdir cannot list the volume:\n" + listing.out + listing.err);
        return {};
    }
    std::vector<std::string> files;
    for (const std::string& line : lines_of(listing.out)) {
        if (!starts_with(line, "::/") || line.back() == '/') continue;  // folders end in a slash
        // Drops the "::/" in front: "::/LOGS/A.TXT" becomes "LOGS/A.TXT".
        files.push_back(line.substr(3));
    }
    return files;
}

std::map<std::string, std::string> FatImage::snapshot() const {
    // One mcopy of the whole volume into a fresh folder, then the files read from there.
    const std::filesystem::path copy = dir_.file("snapshot");
    // A snapshot that threw midway leaves its folder behind, and its files would otherwise mix
    // with the new ones.
    std::filesystem::remove_all(copy);
    std::filesystem::create_directory(copy);
    mtool("mcopy", {"-s", "-n", "::", copy.string() + "/"});
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(copy)) {
        if (!item.is_regular_file()) continue;
        // The key is the path within the volume with forward slashes. Folders are skipped above,
        // so an empty one leaves no trace in the map.
        files.emplace(item.path().lexically_relative(copy).generic_string(), read_file(item.path().string()));
    }
    std::filesystem::remove_all(copy);
    return files;
}

// Makes one file, filler.dat, that occupies the clusters starting below card_offset, so that the
// next free cluster lies at or beyond it. Only the FAT and the directory entry are written, not
// the file's data. Cluster 3 is taken even when it already lies beyond card_offset.
std::uint32_t FatImage::fill_below(std::uint64_t card_offset) {
    const FatGeometry g = geometry();
    if (g.fat_bits != 32) throw std::invalid_argument("fill_below: FAT32 volumes only");
    std::uint32_t last = 3;  // the filler's chain: clusters 3 .. last
    while (last + 1 <= g.last_cluster() && g.cluster_offset(last + 1) < card_offset) ++last;
    // The chain from 3 to last has last - 2 clusters: with last at 10 it is 8. The directory's
    // size field has 32 bits, hence the limit checked next.
    const std::uint64_t size = std::uint64_t{last - 2} * g.cluster_bytes();
    if (size > 0xFFFFFFFFu) throw std::invalid_argument("fill_below: the filler would pass 4 GiB");
    link_runs(3, last, last - 2);
    // Takes the root's first slot whatever it held, one more reason why the volume has to be
    // fresh.
    write_bytes(g.cluster_offset(g.root_cluster), dir_entry(short_name("filler.dat"), 0x20, 3, static_cast<std::uint32_t>(size)));
    set_fs_info({});  // free count and hint unknown
    return last;
}

// Leaves just the last free_clusters clusters of the volume free. The rest goes to files in a
// folder "filler", as many as the 4 GiB limit on a file's size requires. As in fill_below, the
// files' contents are not written.
std::uint32_t FatImage::fill_all_but(std::uint32_t free_clusters) {
    const FatGeometry g = geometry();
    // Cluster 2 holds the root, 3 the folder and 4 starts the first file; the check on
    // free_clusters keeps last from falling below 4.
    if (g.fat_bits != 32 || g.root_cluster != 2 || free_clusters + 3 > g.cluster_count)
        throw std::invalid_argument("fill_all_but: a fresh FAT32 volume with more clusters");
    const std::uint32_t last = g.last_cluster() - free_clusters;
    // With 32 KiB clusters this is 131071, and such a file has 4294934528 bytes, which still fits
    // the 32-bit size field.
    const auto run = static_cast<std::uint32_t>(0xFFFFFFFFu / g.cluster_bytes());  // clusters of a 4 GiB file
    // The clusters from 4 to last divided by run, rounded up. With run at 131071 and last at
    // 300000 that makes 3 files, the third with the remaining 37855 clusters.
    const std::uint32_t files = (last - 4) / run + 1;
    // The 2 stands for the "." and ".." entries, and 32 is the size of an entry.
    if ((std::uint64_t{files} + 2) * 32 > g.cluster_bytes())
        throw std::invalid_argument("fill_all_but: the folder's one cluster cannot hold its files");
    link_runs(3, 3, 1);
    link_runs(4, last, run);
    std::vector<std::uint8_t> folder = dir_entry(".          ", 0x10, 3, 0);
    const std::vector<std::uint8_t> parent = dir_entry("..         ", 0x10, 0, 0);  // the root: cluster 0
    folder.insert(folder.end(), parent.begin(), parent.end());
    for (std::uint32_t k = 0; k < files; ++k) {
        const std::string number = std::to_string(k);
        const std::string name = "fill" + std::string(4 - number.size(), '0') + number + ".dat";  // k < 1022
        const std::uint32_t first = 4 + k * run;
        const std::uint64_t clusters = std::min<std::uint64_t>(run, last + 1 - first);
        const std::vector<std::uint8_t> entry =
            dir_entry(short_name(name), 0x20, first, static_cast<std::uint32_t>(clusters * g.cluster_bytes()));
        folder.insert(folder.end(), entry.begin(), entry.end());
    }
    // The rest of cluster 3 is left alone: on a fresh image it reads as zeros, which mark the end
    // of the folder.
    write_bytes(g.cluster_offset(3), folder);
    write_bytes(g.cluster_offset(g.root_cluster), dir_entry(short_name("filler"), 0x10, 3, 0));
    // The free count is exact again, while the next-free hint stays as it was.
    set_fs_info({free_clusters, fs_info().next_free});
    return last;
}

// Links the clusters first to last in order and cuts them into chains of run clusters. With first
// 4, last 10 and run 3 the chains are 4-5-6, 7-8-9 and 10 alone. It writes 32-bit entries, so it
// suits FAT32 only, and run must not be 0.
void FatImage::link_runs(std::uint32_t first, std::uint32_t last, std::uint32_t run) {
    const FatGeometry g = geometry();
    constexpr std::uint32_t kPiece = 1u << 16;  // entries written at a time
    // Working in pieces of 65536 entries keeps the buffer at 256 KiB however large the FAT is.
    for (std::uint32_t from = first; from <= last; from += kPiece) {
        const std::uint32_t to = std::min(last, from + (kPiece - 1));
        std::vector<std::uint8_t> entries;
        entries.reserve(std::size_t{to - from + 1} * 4);
        for (std::uint32_t c = from; c <= to; ++c) {
            // Counted from first and not from the piece's start, so a chain may cross from one
            // piece into the next.
            const bool chain_end = c == last || (c - first + 1) % run == 0;
            const std::vector<std::uint8_t> value = le32(chain_end ? 0x0FFFFFFFu : c + 1);
            entries.insert(entries.end(), value.begin(), value.end());
        }
        // All copies of the FAT get the same entries; otherwise fat_difference and fsck.fat would
        // report them.
        for (unsigned copy = 0; copy < g.fats; ++copy) write_bytes(g.fat_offset(copy) + std::uint64_t{from} * 4, entries);
    }
}

void FatImage::save_as(const std::string& path) const {
    // copy_sparse needs an existing target, and emptying an old one keeps its bytes from showing
    // through the holes.
    write_file(path, {});
    copy_sparse(path_, 0, path, 0);
}

// ---- fsck.fat ----------------------------------------------------------------

// Copies the partition out, its holes left holes, for fsck.fat, which has
// no offset option.
std::string FatImage::partition_copy() const {
    const std::string copy = dir_.file("partition.img");
    write_file(copy, {});
    copy_sparse(path_, volume_offset(), copy, 0);
    return copy;
}

std::string FatImage::fsck_verbose() const {
    // Unlike fsck below, this throws when fsck.fat reports an error, because the run is checked.
    // The -n keeps fsck.fat from changing anything.
    return run_tool("fsck.fat", {"-n", "-v", partition_copy()}, dir_.path()).out;
}

// Works from a list of expected lines: whatever fsck.fat prints beyond them becomes a problem, so
// a message not foreseen here is reported and not dropped.
FsckResult FatImage::fsck() const {
    const std::string copy = partition_copy();
    const tools::ProgramRun r = run_tool("fsck.fat", {"-n", copy}, dir_.path(), {}, false);
    FsckResult result;
    result.exit_code = r.exit_code;
    result.output = r.out + r.err;
    const FatGeometry g = geometry();
    const bool fat32 = g.fat_bits == 32;
    // Its note on a FAT32 layout with fewer clusters than FAT32 needs by count.
    const bool few_clusters = fat32 && g.cluster_count < 65525;
    for (const std::string& line : lines_of(result.output)) {
        const bool allowed = line.empty() || starts_with(line, "fsck.fat ") || starts_with(line, copy + ":") ||
                             line == "Leaving filesystem unchanged." ||
                             (few_clusters &&
                              (starts_with(line, "Warning: Filesystem is FAT32 according to fat_length and fat32_length") ||
                               starts_with(line, "  but has only " + std::to_string(g.cluster_count) + " clusters, less than") ||
                               line == "  This may lead to problems on some systems."));
        // set_fs_info({}) leaves the free count unknown on purpose, so this line sets a flag and
        // is not counted as a problem.
        if (fat32 && starts_with(line, "Free cluster summary uninitialized (")) {
            result.free_count_unknown = true;
            continue;
        }
        if (!allowed) result.problems.push_back(line);
    }
    // Exit status 1 means that fsck.fat found errors, whose lines were collected above. Other
    // non-zero statuses mean the check itself failed, so they are recorded separately.
    if (r.exit_code != 0 && r.exit_code != 1) result.problems.push_back("exit status " + std::to_string(r.exit_code));
    return result;
}

// ---- Structures ----------------------------------------------------------------

std::vector<std::uint8_t> FatImage::read_bytes(std::uint64_t offset, std::size_t count) const {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    // A short read sets the stream's fail state, so a caller gets exactly count bytes or an
    // exception.
    if (!in) throw std::runtime_error("image read beyond its end");
    return bytes;
}

void FatImage::write_bytes(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    // Opening for input as well keeps the file's contents; output alone would truncate the image.
    std::fstream out(path_, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The flush comes before the test, as an error in writing out buffered bytes would otherwise
    // go unnoticed.
    if (!out.flush()) throw std::runtime_error("image write failed");
}

FatTable FatImage::fat(unsigned copy) const {
    const FatGeometry g = geometry();
    if (copy >= g.fats) throw std::out_of_range("the volume has " + std::to_string(g.fats) + " FATs");
    return FatTable(read_bytes(g.fat_offset(copy), g.fat_bytes()), g.fat_bits, g.cluster_count);
}

std::string FatImage::fat_difference() const {
    const FatGeometry g = geometry();
    const std::vector<std::uint8_t> first = fat(0).bytes();
    for (unsigned copy = 1; copy < g.fats; ++copy) {
        const std::vector<std::uint8_t> other = fat(copy).bytes();
        // Both FATs were read with the same length, so the second needs no end of its own.
        const auto diff = std::mismatch(first.begin(), first.end(), other.begin());
        if (diff.first != first.end()) {
            const auto at = diff.first - first.begin();
            // Copies are numbered from 1 in the text but from 0 in the code. A difference at byte
            // 1030 is reported in sector 2, with the other copy's value before that of FAT 1.
            return "FAT " + std::to_string(copy + 1) + " differs from FAT 1 at byte " + std::to_string(at) +
                   " (sector " + std::to_string(at / 512) + "): " + std::to_string(*diff.second) + " vs " +
                   std::to_string(*diff.first);
        }
    }
    return {};
}

std::vector<DirEntry> FatImage::root_entries() const {
    const FatGeometry g = geometry();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> areas;  // offset, bytes
    // A FAT32 root is a cluster chain and may lie scattered; FAT12 and FAT16 keep it in one fixed
    // area.
    if (g.fat_bits == 32) {
        for (std::uint32_t c : fat(0).chain(g.root_cluster)) areas.emplace_back(g.cluster_offset(c), g.cluster_bytes());
    } else {
        areas.emplace_back(g.root_dir_offset(), std::uint64_t{g.root_entries} * 32);
    }
    std::vector<DirEntry> entries;
    for (const auto& [offset, length] : areas) {
        const std::vector<std::uint8_t> bytes = read_bytes(offset, length);
        // Every 32-byte slot is returned, including deleted ones and those after the end marker,
        // so callers filter for themselves. The stored offset lets put_root_file write into the
        // slot it picks.
        for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
            DirEntry e;
            e.offset = offset + at;
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 32, e.raw.begin());
            entries.push_back(e);
        }
    }
    return entries;
}

std::optional<DirEntry> FatImage::root_entry(const std::string& name) const {
    const std::string key = short_name(name);
    for (const DirEntry& e : root_entries()) {
        // The marker ends the directory, and bytes in later slots do not count as entries.
        if (e.end_marker()) break;
        // Attribute bit 0x08 marks the volume label, which could otherwise match a file of the
        // same name.
        if (!e.deleted() && !e.long_name() && (e.attr() & 0x08) == 0 && e.name11() == key) return e;
    }
    return std::nullopt;
}

std::vector<std::uint32_t> FatImage::clusters_of(const std::string& name) const {
    const std::optional<DirEntry> e = root_entry(name);
    if (!e) throw std::runtime_error(name + " is not in the root directory");
    const FatGeometry g = geometry();
    // The upper half of the cluster number exists on FAT32 only, so the other types must not take
    // it from the entry.
    const std::uint32_t first = g.fat_bits == 32 ? e->first_cluster() : e->first_cluster() & 0xFFFF;
    // An empty file has first cluster 0 and no chain; entry 0 of the FAT is reserved and must not
    // be followed.
    return first == 0 ? std::vector<std::uint32_t>{} : fat(0).chain(first);
}

void FatImage::set_fat_entry(std::uint32_t cluster, std::uint32_t value) {
    const FatGeometry g = geometry();
    for (unsigned copy = 0; copy < g.fats; ++copy) {
        const std::uint64_t fat_at = g.fat_offset(copy);
        if (g.fat_bits == 32) {
            write_bytes(fat_at + 4 * std::uint64_t{cluster},
                        {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                         static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
        } else if (g.fat_bits == 16) {
            write_bytes(fat_at + 2 * std::uint64_t{cluster},
                        {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
        } else {
            // FAT12 entries take one and a half bytes, so two neighbours share a byte: cluster 5
            // starts at byte 7, in the upper 12 bits of the pair.
            const std::uint64_t at = fat_at + cluster + cluster / 2;
            std::vector<std::uint8_t> pair = read_bytes(at, 2);
            std::uint32_t v = pair[0] | pair[1] << 8;
            // Keeps the neighbour's four bits. Writing 0xABC to cluster 5 over a pair that read
            // 0x1234 gives 0xABC4, where the 4 belongs to cluster 4.
            v = cluster % 2 == 0 ? (v & 0xF000) | (value & 0xFFF) : (v & 0x000F) | (value & 0xFFF) << 4;
            write_bytes(at, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
        }
    }
}

// Writes a file into the root without mtools, so that the caller can choose where its clusters
// start. The name must not be in the root yet, as no existing entry is looked for.
void FatImage::put_root_file(const std::string& name, const std::string& bytes, std::uint32_t from) {
    const FatGeometry g = geometry();
    const FatTable table = fat(0);
    std::vector<std::uint32_t> chain;
    // Takes free clusters upwards from from, skipping used ones, so the chain may have gaps. 10000
    // bytes with 4096-byte clusters need three, and empty content needs none. There is no
    // wrap-around: "volume full" means no room from that cluster on.
    for (std::uint32_t c = from; c <= g.last_cluster() && chain.size() * g.cluster_bytes() < bytes.size(); ++c) {
        if (table.is_free(c)) chain.push_back(c);
    }
    if (chain.size() * g.cluster_bytes() < bytes.size()) throw std::runtime_error("put_root_file: volume full");
    std::optional<DirEntry> slot;
    for (const DirEntry& e : root_entries()) {
        // A deleted slot is reused, and the end marker itself may be taken; the slot behind it
        // then has to be an end marker already, since none is written.
        if (e.end_marker() || e.deleted()) {
            slot = e;
            break;
        }
    }
    if (!slot) throw std::runtime_error("put_root_file: root directory full");

    const std::uint32_t end = g.fat_bits == 32 ? 0x0FFFFFFF : g.fat_bits == 16 ? 0xFFFF : 0xFFF;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        set_fat_entry(chain[i], i + 1 < chain.size() ? chain[i + 1] : end);
        const std::size_t from = i * g.cluster_bytes();
        // The last part may be shorter than a cluster; the bytes behind it keep their old
        // contents, beyond the file's size.
        const std::string part = bytes.substr(from, g.cluster_bytes());
        write_bytes(g.cluster_offset(chain[i]), std::vector<std::uint8_t>(part.begin(), part.end()));
    }
    const std::uint32_t first = chain.empty() ? 0 : chain.front();
    write_bytes(slot->offset, dir_entry(short_name(name), 0x20, first, static_cast<std::uint32_t>(bytes.size())));
    if (g.fat_bits == 32) set_fs_info({});  // the free count and hint are "unknown" now: readers recount
}

std::optional<std::string> FatImage::root_file(const std::string& name) const {
    const std::optional<DirEntry> entry = root_entry(name);
    if (!entry) return std::nullopt;
    const FatGeometry g = geometry();
    std::string bytes;
    try {
        for (const std::uint32_t c : clusters_of(name)) {
            const std::vector<std::uint8_t> cluster = read_bytes(g.cluster_offset(c), g.cluster_bytes());
            bytes.append(cluster.begin(), cluster.end());
        }
    } catch (const std::runtime_error&) {
        return std::nullopt;  // a broken chain
    }
    // A chain too short for the recorded size counts as a broken file.
    if (bytes.size() < entry->size()) return std::nullopt;
    // Cuts the unused tail of the last cluster: a size of 5000 reads 8192 bytes from two 4096-byte
    // clusters and keeps 5000.
    bytes.resize(entry->size());
    return bytes;
}

std::uint64_t FatImage::fs_info_offset() const {
    if (geometry().fat_bits != 32) throw std::logic_error("the FSInfo sector is FAT32's");
    const std::vector<std::uint8_t> field = read_bytes(volume_offset() + 48, 2);
    // The result points at the free count, 488 bytes into the sector, with the hint in the next
    // four bytes. A volume at byte 1048576 whose FSInfo is its sector 1 gives 1049576.
    return volume_offset() + kSector * (field[0] | field[1] << 8) + 488;
}

FatImage::FsInfo FatImage::fs_info() const {
    const std::vector<std::uint8_t> b = read_bytes(fs_info_offset(), 8);
    const auto at = [&b](unsigned i) {
        // The top byte is widened to unsigned before its shift, because a value of 0x80 or more
        // shifted by 24 does not fit an int.
        return static_cast<std::uint32_t>(b[i] | b[i + 1] << 8 | b[i + 2] << 16) | std::uint32_t{b[i + 3]} << 24;
    };
    return {at(0), at(4)};
}

void FatImage::set_fs_info(const FsInfo& fields) {
    std::vector<std::uint8_t> bytes = le32(fields.free_count);
    const std::vector<std::uint8_t> hint = le32(fields.next_free);
    bytes.insert(bytes.end(), hint.begin(), hint.end());
    write_bytes(fs_info_offset(), bytes);
}

void FatImage::forget_next_free() {
    // 0xFFFFFFFF stands for an unknown hint, and the free count is kept. FAT12 and FAT16 have no
    // FSInfo sector, so nothing is done for them.
    if (geometry().fat_bits == 32) set_fs_info({fs_info().free_count, 0xFFFFFFFF});
}

// Moves the root directory away from its usual cluster 2, for readers that must take its place
// from the boot sector.
void FatImage::move_root(std::uint32_t cluster) {
    const FatGeometry g = geometry();
    if (g.fat_bits != 32 || g.root_cluster != 2) throw std::logic_error("move_root needs a FAT32 root at cluster 2");
    // A single cluster is copied below, so a longer root would lose its remainder.
    if (fat(0).chain(2).size() != 1 || !fat(0).is_free(cluster) || cluster > g.last_cluster())
        throw std::logic_error("move_root needs a one-cluster root and a free target cluster");
    const std::vector<std::uint8_t> root = read_bytes(g.cluster_offset(2), g.cluster_bytes());
    write_bytes(g.cluster_offset(cluster), root);
    // With the old cluster zeroed, a reader that still looks at cluster 2 finds an empty directory
    // and not a stale copy of the entries.
    write_bytes(g.cluster_offset(2), std::vector<std::uint8_t>(root.size(), 0));
    for (unsigned copy = 0; copy < g.fats; ++copy) {
        write_bytes(g.fat_offset(copy) + 4 * std::uint64_t{cluster}, le32(0x0FFFFFFF));
        // Byte 8 is the entry of cluster 2, which becomes free. One cluster is taken and one
        // released, so the free count in FSInfo still holds.
        write_bytes(g.fat_offset(copy) + 8, le32(0));
    }
    const std::vector<std::uint8_t> boot = read_bytes(volume_offset(), 512);
    const std::uint64_t backup = volume_offset() + kSector * (boot[50] | boot[51] << 8);
    write_bytes(volume_offset() + 44, le32(cluster));
    // The backup boot sector must name the same root cluster as the main one. A backup field of 0
    // makes both offsets equal, and there is then no second copy to change.
    if (backup != volume_offset()) write_bytes(backup + 44, le32(cluster));
}

}  // namespace cardlog::test
