// Where the mount finds its volume, on hand-made cards: a boot sector at
// sector 0 (no partition table, or mkfs.fat --mbr's table inside it), a
// sector 0 that is both a partition table and a boot sector (the first
// entry wins while it yields a volume), the entry's status byte, GPT
// cards (the first basic-data entry, the header's CRC32, entries outside
// the card) and a partition that ends at the 2 TiB end. Each on a
// byte-addressed and a block-addressed card; what is refused is never
// written to.
#include <gtest/gtest.h>

#include "Generated_Source/PSoC4/SDCard_File.h"  // the file layer and every layer below it
#include "tests/firmware/fat_volume.h"
#include "tests/support/link_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

constexpr std::uint32_t kPart = 2048;    // partition start of the cards below
constexpr std::uint32_t kRefused = ~0u;  // expected start: no volume

struct StartCase {
    const char* name;
    void (*make)(HandCard&);
    std::uint32_t start;  // where the volume is mounted; kRefused: nowhere
};

struct KindCase {
    StartCase start;
    sim::CardKind kind;
};

class VolumeStart : public CardTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(VolumeStart, MountsWhereTheCardSaysOrNowhere) {
    const StartCase& c = GetParam().start;
    HandCard card(16);
    c.make(card);
    options_.image_path = card.path();
    options_.card.kind = GetParam().kind;
    const std::uint8_t kind = GetParam().kind == sim::CardKind::Sdhc ? 0x03 : 0x02;
    fresh([&c, kind](Session& s) {
        const std::uint8_t type = bring_up(s);
        if (c.start == kRefused) {
            EXPECT_EQ(type, kind) << "no volume";
            EXPECT_EQ(SDCard_MemoryStart, 0u);
            expect_nothing_written(s);
            return;
        }
        EXPECT_EQ(type, 0x40u | kind);
        EXPECT_EQ(SDCard_MemoryStart, c.start);
        EXPECT_EQ(SDCard_Fat1Start, c.start + kFat16Bpb.reserved);
        EXPECT_EQ(SDCard_DataStart, c.start + 161u) << "the geometry of kFat16Bpb from its start";
        EXPECT_EQ(SDCard_BuffLoc, SDCard_NO_SECT);
    });
}

// ---- Sector 0 ----------------------------------------------------------------------

void boot_at_0(HandCard& card, std::uint8_t jump) {
    put_boot(card, 0, kFat16Bpb);
    card.put8(0, 0, jump);
}

void partition_at(HandCard& card, std::uint8_t status) {
    card.partition(kPart);
    card.put8(0, 446, status);
    put_boot(card, kPart, kFat16Bpb);
}

// A GPT whose array holds `entries`; the volume at kPart.
void gpt_with(HandCard& card, const std::vector<GptEntry>& entries) {
    put_gpt(card, entries, card.sectors() - 34);
    put_boot(card, kPart, kFat16Bpb);
}

const GptEntry kBasicAtPart = {kBasicDataGuid, kPart, kPart + kFat16Bpb.total - 1};

const StartCase kStarts[] = {
    // No partition table: the boot sector at sector 0 is the volume, when
    // it starts with a jump (0xEB or 0xE9).
    {"Sector0JumpEB", [](HandCard& c) { boot_at_0(c, 0xEB); }, 0},
    {"Sector0JumpE9", [](HandCard& c) { boot_at_0(c, 0xE9); }, 0},
    {"Sector0WithoutJump", [](HandCard& c) { boot_at_0(c, 0x00); }, kRefused},
    {"Sector0JumpE8", [](HandCard& c) { boot_at_0(c, 0xE8); }, kRefused},
    // mkfs.fat --mbr: its one entry, in the boot sector itself, starts at 0.
    {"MkfsMbrEntryAt0",
     [](HandCard& c) {
         boot_at_0(c, 0xEB);
         c.partition(0, 32768);
         c.put8(0, 446, 0x80);
     },
     0},
    // Sector 0 both a partition table and a boot sector: the first entry
    // wins while it yields a volume, sector 0 is the volume otherwise.
    {"BothPartitionMounts",
     [](HandCard& c) {
         partition_at(c, 0x00);
         c.put8(0, 0, 0xEB);
         put_boot(c, 0, kFat16Bpb);
     },
     kPart},
    {"BothPartitionRefused",
     [](HandCard& c) {
         partition_at(c, 0x00);
         c.put16(kPart, 11, 1024);
         c.put8(0, 0, 0xEB);
         put_boot(c, 0, kFat16Bpb);
     },
     0},
    {"Sector0VolumePast4GiBOfBytes",
     [](HandCard& c) {
         boot_at_0(c, 0xEB);
         c.put16(0, 19, 0);
         c.put32(0, 32, 0x800001);  // past 4 GiB of bytes; on SDHC a FAT16 layout of a FAT32 count
     },
     kRefused},
    // An entry's status byte is 0x00 or 0x80; any other makes it no entry
    // (in a boot sector those bytes are code or text).
    {"StatusByte80", [](HandCard& c) { partition_at(c, 0x80); }, kPart},
    {"StatusByte41", [](HandCard& c) { partition_at(c, 0x41); }, kRefused},
    // GPT: the first basic-data entry of the array.
    {"GptBasicDataFirst", [](HandCard& c) { gpt_with(c, {kBasicAtPart}); }, kPart},
    {"GptLinuxEntrySkipped",
     [](HandCard& c) {
         gpt_with(c, {{kLinuxGuid, 40, 2047}, kBasicAtPart});
     },
     kPart},
    {"GptFifthEntryInTheArraysSecondSector",
     [](HandCard& c) {
         gpt_with(
             c, {{kLinuxGuid, 40, 41}, {kLinuxGuid, 42, 43}, {kLinuxGuid, 44, 45}, {kLinuxGuid, 46, 47}, kBasicAtPart});
     },
     kPart},
    {"GptOnlyTheFirstBasicDataEntry",
     [](HandCard& c) {
         gpt_with(c, {{kBasicDataGuid, 40, 2047}, kBasicAtPart});
     },
     kRefused},
    {"GptNoBasicDataEntry",
     [](HandCard& c) {
         gpt_with(c, {{kLinuxGuid, kPart, kPart + 16320}});
     },
     kRefused},
    // The entry array named past 4 GiB of bytes: 0x05000002 x 512 wraps to
    // sector 2's byte address on a byte-addressed card, where the real
    // array lies (found by the mount fuzzer); past the card on SDHC.
    {"GptEntriesPastTheCardsAddresses",
     [](HandCard& c) {
         gpt_with(c, {kBasicAtPart});
         c.put32(1, 72, 0x05000002);
         seal_gpt(c);
     },
     kRefused},
    {"GptDamagedHeader",
     [](HandCard& c) {
         gpt_with(c, {kBasicAtPart});
         c.put8(1, 60, 0x5A);  // a byte of the disk GUID, after the CRC was computed
     },
     kRefused},
    {"GptHeaderOf300Bytes",
     [](HandCard& c) {
         gpt_with(c, {kBasicAtPart});
         c.put32(1, 12, 300);
         seal_gpt(c);
     },
     kRefused},
    {"GptEntriesOf256Bytes",
     [](HandCard& c) {
         put_gpt(c, {kBasicAtPart}, c.sectors() - 34, 64, 256);
         put_boot(c, kPart, kFat16Bpb);
     },
     kRefused},
    {"GptEntryPastTheUsableSectors",
     [](HandCard& c) {
         put_gpt(c, {kBasicAtPart}, kBasicAtPart.last - 1);
         put_boot(c, kPart, kFat16Bpb);
     },
     kRefused},
    {"GptEntryPast2TiB",
     [](HandCard& c) {
         gpt_with(c, {{kBasicDataGuid, kPart, kBasicAtPart.last + (std::uint64_t{1} << 32)}});
     },
     kRefused},
    {"GptEntryAtSector0",
     [](HandCard& c) {
         gpt_with(c, {{kBasicDataGuid, 0, kBasicAtPart.last}});
     },
     kRefused},
    {"GptEntryReversed",
     [](HandCard& c) {
         gpt_with(c, {{kBasicDataGuid, kPart, kPart - 1}});
     },
     kRefused},
};

std::vector<KindCase> kind_cases() {
    std::vector<KindCase> cases;
    for (const StartCase& c : kStarts)
        for (const sim::CardKind kind : {sim::CardKind::Sd, sim::CardKind::Sdhc}) cases.push_back({c, kind});
    return cases;
}

std::string kind_case_name(const ::testing::TestParamInfo<KindCase>& info) {
    return std::string(info.param.start.name) + (info.param.kind == sim::CardKind::Sdhc ? "_Sdhc" : "_Sd");
}

INSTANTIATE_TEST_SUITE_P(Link, VolumeStart, ::testing::ValuesIn(kind_cases()), kind_case_name);

// ---- The 2 TiB end -----------------------------------------------------------------

// A FAT16 volume of 16384 sectors (16223 clusters) in the last partition
// sectors below 2 TiB of a block-addressed card, every cluster but the last
// marked bad: its last cluster ends at sector 0xFFFFFFFF, the number that
// stands for "no sector buffered", and must stay unused. One sector more
// and the partition reaches past 2 TiB.
struct EndCase {
    const char* name;
    std::uint32_t sectors;
    bool mounted;
};

const EndCase kEnds[] = {
    {"EndingAtSectorFFFFFFFF", 16384, true},
    {"EndingPast2TiB", 16385, false},
};

class TwoTiBEnd : public CardTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TwoTiBEnd, LastSectorIsNeverTouched) {
    const EndCase& c = GetParam();
    static constexpr std::uint32_t kStart = 0xFFFFFFFFu - 16384 + 1;
    const Bpb bpb = {0, 1, 1, 2, 512, 64, 16384};
    HandCard card(std::uint64_t{2} << 20);  // 2 TiB, sparse
    card.partition(kStart, c.sectors);
    put_boot(card, kStart, bpb);
    // FAT 1 and 2: media entries, clusters 2 .. 16223 bad, the last (16224) free.
    std::string fat(64 * 512, '\0');
    for (std::size_t entry = 0; entry <= 16223; ++entry) {
        fat[2 * entry] = static_cast<char>(entry < 2 ? 0xFF : 0xF7);
        fat[2 * entry + 1] = static_cast<char>(0xFF);
    }
    card.text(kStart + 1, 0, fat);
    card.text(kStart + 65, 0, fat);
    options_.image_path = card.path();
    options_.card.kind = sim::CardKind::Sdhc;
    fresh([&c](Session& s) {
        const std::uint8_t type = bring_up(s);
        if (!c.mounted) {
            EXPECT_EQ(type, 0x03u);
            expect_nothing_written(s);
            return;
        }
        ASSERT_EQ(type, 0x43u);
        EXPECT_EQ(SDCard_MemoryStart, kStart);
        EXPECT_EQ(SDCard_ClusterCount, 16222u) << "the cluster that holds sector 0xFFFFFFFF is left out";
        EXPECT_EQ(SDCard_Fat1Start + SDCard_AreaSize, 0xFFFFFFFFu);
        s.bus().set_keep_log(true);
        std::uint8_t put = 0;
        run_driver(s, [&put] {
            const std::uint8_t fp = SDCard_fopen(reinterpret_cast<std::uint8_t*>(const_cast<char*>("file1.txt")),
                                                 reinterpret_cast<std::uint8_t*>(const_cast<char*>("w")));
            ASSERT_EQ(fp, 0u);
            put = SDCard_fputc('x', fp);
            (void)SDCard_fclose(fp);
        });
        EXPECT_EQ(put, SDCard_FAIL) << "the volume is full: its one free cluster is the one left out";
        for (const CsWindow& w : cs_windows(s.bus().log()))
            EXPECT_NE(w.argument(), 0xFFFFFFFFu) << "command byte " << int{w.mosi[0]} << " for sector 0xFFFFFFFF";
    });
    EXPECT_EQ(card.read(0xFFFFFFFFu, 0, 512), std::vector<std::uint8_t>(512, 0));
}

INSTANTIATE_TEST_SUITE_P(Link, TwoTiBEnd, ::testing::ValuesIn(kEnds), CaseName{});

}  // namespace
}  // namespace cardlog::test
