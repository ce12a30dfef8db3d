// Fuzz target: the first sectors of a card (partition table, boot sector,
// FATs, root directory) come from the input, the rest from a small FAT12
// base image; the firmware's main sequence runs on it in this process,
// once on a byte-addressed SD card and once on a block-addressed SDHC card.
// A finding is
//   - a crash, or anything AddressSanitizer or UBSan reports;
//   - a run that does not reach the idle loop within the simulated time
//     limit (a hang, a stop), or that breaks the bus protocol;
//   - a write outside the FAT, root directory and data areas as the boot
//     sector declares them (of the first partition, a GPT's first
//     basic-data one, or of sector 0 as a boot sector), or any write at
//     all to a card whose volume cannot be used (the mount must refuse
//     it), a layout that contradicts its FAT type (a FAT12/16 volume
//     without a root area) included.
// The firmware's static state is put back before each input
// (FirmwareStatics), so every run starts from reset.
//
// The base image is CARDLOG_FUZZ_BASE or, without it, the one the fuzz
// build's script leaves next to this program (fuzz-base.img).
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/firmware_statics.h"
#include "harness/harness.h"
#include "harness/session.h"

namespace cardlog::fuzz {
namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kMaxInput = 8 * kSector;
// The fault-free main sequence takes about 6 simulated seconds.
constexpr double kTimeLimit = 30;

std::uint32_t le(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The sectors a mount may write: the volume's FAT, root directory and data
// areas (the clusters), as its boot sector declares them; nothing when the
// boot sector describes no volume the driver can use (the rules of a FAT
// volume of 512-byte sectors inside its partition). A partition that ends
// past the card is not refused here: the driver never asks the card for
// its size, and the card itself refuses the addresses it does not have.
struct WritableArea {
    std::uint64_t first = 0;  // sector numbers on the card, [first, end)
    std::uint64_t end = 0;
    bool contains(std::uint64_t sector) const { return sector >= first && sector < end; }
};

WritableArea volume_area(const std::vector<std::uint8_t>& card, std::uint64_t start, std::uint64_t length) {
    const std::uint64_t card_sectors = card.size() / kSector;
    if (start >= card_sectors) return {};  // no boot sector to read
    const std::uint8_t* b = card.data() + start * kSector;
    if (b[510] != 0x55 || b[511] != 0xAA || le(b + 11, 2) != kSector) return {};
    const unsigned per_cluster = b[13];
    const std::uint64_t reserved = le(b + 14, 2);
    const unsigned fats = b[16];
    const std::uint64_t root_sectors = (le(b + 17, 2) * 32 + kSector - 1) / kSector;
    const std::uint64_t fat_sectors = le(b + 22, 2) != 0 ? le(b + 22, 2) : le(b + 36, 4);
    const std::uint64_t total = le(b + 19, 2) != 0 ? le(b + 19, 2) : le(b + 32, 4);
    if (per_cluster == 0 || per_cluster > 128 || (per_cluster & (per_cluster - 1)) != 0) return {};
    if (reserved == 0 || fats == 0 || fat_sectors == 0 || total == 0 || total > length) return {};
    const std::uint64_t data = reserved + fats * fat_sectors + root_sectors;
    if (data > total) return {};
    const std::uint64_t clusters = (total - data) / per_cluster;
    // A FAT32 layout (no 16-bit FAT size, no fixed root) is FAT32 whatever
    // its cluster count. Any other layout must match the type its count
    // gives: FAT12/16 have a fixed root area and a 16-bit FAT size, FAT32
    // has neither. A volume that contradicts its type has no root area the
    // driver could use: nothing of it, the data area least, may be written.
    const bool fat32_layout = le(b + 22, 2) == 0 && le(b + 17, 2) == 0;
    if (!fat32_layout && (clusters >= 65525 || le(b + 22, 2) == 0 || le(b + 17, 2) == 0)) return {};
    return {start + reserved, start + data + clusters * per_cluster};
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

// Byte count of a GPT header in sector 1 the driver would judge by its
// CRC32 (92 up to 256 bytes), or 0.
std::size_t gpt_header_size(const std::vector<std::uint8_t>& card) {
    const std::size_t size = le(card.data() + kSector + 12, 4);
    return size >= 92 && size <= 256 ? size : 0;
}

// The partition the driver tries first: the first DOS entry, or a GPT's
// first basic-data entry (its header's CRC32 holding); [start, length].
std::pair<std::uint64_t, std::uint64_t> first_partition(const std::vector<std::uint8_t>& card) {
    const std::uint8_t* mbr = card.data();
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return {0, 0};
    if (mbr[446 + 4] != 0xEE) {
        if ((mbr[446] & 0x7F) != 0) return {0, 0};
        return {le(mbr + 446 + 8, 4), le(mbr + 446 + 12, 4)};
    }
    const std::uint8_t* header = card.data() + kSector;
    const std::size_t size = gpt_header_size(card);
    std::vector<std::uint8_t> copy(header, header + size);
    if (size == 0 || le(header + 84, 4) != 128) return {0, 0};
    std::fill_n(copy.begin() + 16, 4, 0);
    if (crc32(copy.data(), size) != le(header + 16, 4)) return {0, 0};
    const std::uint64_t array = le(header + 72, 4);
    const std::uint32_t count = std::min<std::uint32_t>(le(header + 80, 4), 128);
    static constexpr std::uint8_t kBasicData[4] = {0xA2, 0xA0, 0xD0, 0xEB};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = (array + i / 4) * kSector + (i % 4) * 128;
        if (at + 128 > card.size()) return {0, 0};
        const std::uint8_t* e = card.data() + at;
        if (std::memcmp(e, kBasicData, 4) != 0) continue;
        const std::uint64_t first = le(e + 32, 4), last = le(e + 40, 4);
        if (le(e + 36, 4) != 0 || le(e + 44, 4) != 0 || last > le(header + 48, 4) || last < first) return {0, 0};
        return {first, last - first + 1};
    }
    return {0, 0};
}

// Where the driver may write: the first partition's volume, and the volume
// of a boot sector at sector 0 (with its jump), which it mounts when the
// partition yields none.
std::vector<WritableArea> writable_areas(const std::vector<std::uint8_t>& card) {
    std::vector<WritableArea> areas;
    const auto [start, length] = first_partition(card);
    if (start != 0) areas.push_back(volume_area(card, start, length));
    if (card[0] == 0xEB || card[0] == 0xE9) areas.push_back(volume_area(card, 0, 0xFFFFFFFF));
    std::erase_if(areas, [](const WritableArea& a) { return a.end == 0; });
    return areas;
}

// The checker's report of a block beyond a high-capacity card. A partition
// table may place the volume past the card's end, and the driver does not
// ask the card for its size: such a block is what a byte-addressed card
// refuses with an error and the checker lets pass.
bool beyond_the_card(const std::string& violation) {
    return violation.find(" of a high-capacity card of ") != std::string::npos;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The card file of this process, removed before a finding ends it.
std::string card_file;

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "mount fuzzer finding: %s\n", what.c_str());
    ::unlink(card_file.c_str());
    std::abort();
}

class MountFuzzer {
public:
    MountFuzzer() {
        const char* env = std::getenv("CARDLOG_FUZZ_BASE");
        const std::string base_path = env != nullptr ? env : CARDLOG_FUZZ_DEFAULT_BASE;
        base_ = read_file(base_path);
        if (base_.size() < 64 * kSector || base_.size() % kSector != 0) {
            std::fprintf(stderr, "mount fuzzer: no usable base image at %s\n", base_path.c_str());
            std::exit(2);
        }
        // The card the runs use: a private file in memory, sized like the base.
        char name[] = "/dev/shm/cardlog-fuzz-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(base_.size())) != 0) {
            std::fprintf(stderr, "mount fuzzer: cannot make the card file %s\n", name);
            std::exit(2);
        }
        const bool written = ::write(fd, base_.data(), base_.size()) == static_cast<ssize_t>(base_.size());
        ::close(fd);
        card_path_ = name;
        card_file = name;
        if (!written) {
            std::fprintf(stderr, "mount fuzzer: cannot write the card file %s\n", name);
            std::exit(2);
        }
        card_ = base_;
    }
    ~MountFuzzer() { ::unlink(card_path_.c_str()); }

    // The card file holds the base card but for the first sectors, which
    // each run writes from its input; a run's writes are put back after it.
    // A GPT header in the input gets its CRC32 put right, so that mutations
    // reach the fields behind it (tests check the CRC's refusal).
    void run(const std::uint8_t* input, std::size_t size) {
        std::memcpy(card_.data(), base_.data(), kMaxInput);
        std::memcpy(card_.data(), input, size);
        if (const std::size_t header = gpt_header_size(card_); header != 0 && card_[446 + 4] == 0xEE) {
            std::uint8_t* crc = card_.data() + kSector + 16;
            std::fill_n(crc, 4, 0);
            const std::uint32_t value = crc32(card_.data() + kSector, header);
            for (int i = 0; i < 4; ++i) crc[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        for (const sim::CardKind kind : {sim::CardKind::Sd, sim::CardKind::Sdhc}) run_on(kind);
    }

private:
    void run_on(sim::CardKind kind) {
        const std::vector<std::uint8_t>& card = card_;
        statics_.restore();

        harness::RunOptions options;
        options.card.kind = kind;
        options.image_path = card_path_;
        options.time_limit_s = kTimeLimit;
        options.collect_trace = false;
        harness::Session session(options);
        session.image().write(0, std::span<const std::uint8_t>(card.data(), kMaxInput));
        const auto stop = session.call([] { cardlog_firmware_main(); });
        const harness::RunResult result = session.result();
        const std::string on = kind == sim::CardKind::Sdhc ? " (SDHC card)" : " (SD card)";
        if (!stop || stop->kind != host::StopKind::Idle)
            finding("the run did not reach the idle loop: " + (stop ? stop->reason : std::string("main returned")) +
                    on);
        for (const std::string& v : result.violations) {
            if (!beyond_the_card(v)) finding("bus protocol broken: " + v + on);
        }

        const auto writes = result.commands.find("CMD24");
        if (writes == result.commands.end() || writes->second == 0) return;
        const std::vector<WritableArea> areas = writable_areas(card);
        if (areas.empty()) finding("a card without a usable volume was written to" + on);
        const auto after = session.image().bytes();
        for (std::uint64_t sector = 0; sector < card.size() / kSector; ++sector) {
            const std::size_t at = sector * kSector;
            if (std::memcmp(&after[at], &card[at], kSector) == 0) continue;
            if (std::none_of(areas.begin(), areas.end(),
                             [sector](const WritableArea& a) { return a.contains(sector); }))
                finding("sector " + std::to_string(sector) + " written, outside the volume's FAT, root and data areas" +
                        on);
            session.image().write(at, std::span<const std::uint8_t>(&card[at], kSector));
        }
    }

    FirmwareStatics statics_;  // first: taken before any firmware code runs
    std::vector<std::uint8_t> base_;
    std::vector<std::uint8_t> card_;  // the card of the current run, as it was before it
    std::string card_path_;
};

MountFuzzer* fuzzer = nullptr;

}  // namespace
}  // namespace cardlog::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static cardlog::fuzz::MountFuzzer instance;
    cardlog::fuzz::fuzzer = &instance;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > cardlog::fuzz::kMaxInput) return -1;  // only the first sectors are the input
    cardlog::fuzz::fuzzer->run(data, size);
    return 0;
}
