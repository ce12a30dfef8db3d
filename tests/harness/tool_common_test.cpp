// The pieces the simulation tools share: option parsing, exit status,
// card-type wording, JSON escaping and the tools' own reading of an image.
#include <gtest/gtest.h>

#include <filesystem>

#include "images/fat_image.h"
#include "images/temp_dir.h"
#include "tests/support/card_images.h"
#include "tools/common/cli_options.h"
#include "tools/common/fault_options.h"
#include "tools/common/json_writer.h"
#include "tools/common/report.h"
#include "tools/common/volume_check.h"

namespace cardlog {
namespace {

using harness::RunEnd;
using harness::RunResult;

// Checks the shared tool code without starting the simulator: texts go into parse_options or
// parse_fault and come out as run settings, hand-made RunResults go into exit_code and to_json,
// and card images, sound or damaged in one place, go into check_volume. Most tests walk a table of
// cases whose expected text is a fragment of the message. An empty fragment in the volume tests
// means that no refusal may be given at all.
TEST(ToolOptions, ParsesEveryOption) {
    const tools::ToolOptions o =
        tools::parse_options({"--image", "x.img", "--card", "mmc", "--ready-after", "7", "--time-limit", "1.5",
                              "--trace", "t.txt", "--trace-times", "--json"});
    // Tells an image the user named from the default path, which image_path alone could not show.
    EXPECT_TRUE(o.image_given);
    EXPECT_EQ(o.run.image_path, "x.img");
    EXPECT_EQ(o.run.card.kind, sim::CardKind::Mmc);
    EXPECT_EQ(o.run.card.ready_after_polls, 7u);
    EXPECT_DOUBLE_EQ(o.run.time_limit_s, 1.5);
    EXPECT_EQ(o.trace_file, "t.txt");
    EXPECT_TRUE(o.run.trace_times);
    EXPECT_TRUE(o.run.collect_trace);
    EXPECT_TRUE(o.json);

    // With no arguments every setting has to come from the defaults.
    const tools::ToolOptions defaults = tools::parse_options({});
    EXPECT_FALSE(defaults.image_given);
    EXPECT_EQ(defaults.run.card.kind, sim::CardKind::Sd);
    EXPECT_DOUBLE_EQ(defaults.run.time_limit_s, 600);
    EXPECT_FALSE(defaults.run.collect_trace) << "no trace file, no trace to build";
}

TEST(ToolOptions, CardTimingIsTheProfileWithTheLatenciesGivenWhateverTheOrder) {
    // The options stand in a mixed order on purpose: --ncr comes before --card-profile, and the
    // profile must not overwrite the 3 already given.
    const tools::ToolOptions o =
        tools::parse_options({"--ncr", "3", "--card-profile", "envelope", "--seed", "9", "--read-latency-us", "800",
                              "--write-busy-ms", "120.5", "--ready-after-ms", "10..20"});
    const sim::CardTiming& t = o.run.card.timing;
    EXPECT_EQ(t.profile, "envelope");
    EXPECT_EQ(t.seed, 9u);
    EXPECT_EQ(t.ncr, sim::Latency::fixed(3));
    EXPECT_EQ(t.read_access_ns, sim::Latency::fixed(800 * sim::kUs));
    // 120.5 ms is 120500 us, so the fraction has to survive the conversion to nanoseconds.
    EXPECT_EQ(t.write_busy_ns, sim::Latency::fixed(120'500 * sim::kUs));
    // A value written as 10..20 becomes a range with both ends kept; a single number becomes a
    // fixed latency.
    EXPECT_EQ(t.ready_after_ns, (sim::Latency{10 * sim::kMs, 20 * sim::kMs}));

    const sim::CardTiming random =
        tools::parse_options({"--card-profile", "random", "--write-busy-ms", "1..2"}).run.card.timing;
    EXPECT_EQ(random.write_busy_ns, (sim::Latency{1 * sim::kMs, 2 * sim::kMs}));
    // A write-busy time given by hand also switches off the profile's occasional long busy, or
    // some writes would fall outside 1..2 ms.
    EXPECT_EQ(random.long_busy_one_in, 0u) << "the busy time given, every time";
    // No --ncr was given, so the random profile's own range of 1 to 8 stays.
    EXPECT_EQ(random.ncr, (sim::Latency{1, 8}));

    EXPECT_EQ(tools::parse_options({}).run.card.timing, sim::CardTiming{}) << "profile fast, seed 0";
}

TEST(ToolOptions, BadUsageIsRejectedWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Several values lie just one past their limit: 1001 for 1000, 86400001 for 86400000 ms (24 *
    // 3600 * 1000), 4294967296 for 2^32 - 1 and 18446744073709551616 for 2^64 - 1. The last two
    // would wrap to 0 in a counter of their own width.
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option"},
        {{"--image"}, "needs a value"},
        {{"--card", "sdxc"}, "sdxc"},
        {{"--ready-after", "-1"}, "whole number"},
        {{"--ready-after", "3x"}, "whole number"},
        {{"--time-limit", "0"}, "positive"},
        {{"--time-limit", "abc"}, "positive"},
        {{"--time-limit", "inf"}, "positive"},
        {{"--card-profile", "slow"}, "fast, envelope or random, not 'slow'"},
        {{"--seed", "-3"}, "whole number"},
        {{"--ncr", "2..x"}, "a number of bytes from 0 to 1000, not 'x'"},
        {{"--write-busy-ms", "-1"}, "a time from 0 to 86400000 ms"},
        {{"--read-latency-us", "5..2"}, "ends below its start"},
        {{"--ready-after-ms"}, "needs a value"},
        // Every number is bounded, so that none costs a run out of all
        // proportion (an NCR is a byte of memory each) or wraps.
        {{"--ncr", "10000000000"}, "from 0 to 1000"},
        {{"--ncr", "1..1001"}, "from 0 to 1000"},
        {{"--ready-after-ms", "86400001"}, "from 0 to 86400000 ms"},
        {{"--read-latency-us", "1e300"}, "from 0 to 86400000000 us"},
        {{"--ready-after", "4294967296"}, "from 0 to 4294967295"},
        {{"--seed", "18446744073709551616"}, "from 0 to 18446744073709551615"},
        {{"--power-cut-after", "18446744073709551616"}, "a bus byte count from 0 to"},
        // Numbers in decimal only, as given: strtod alone takes more.
        {{"--time-limit", "0x10"}, "positive number of seconds"},
        {{"--write-busy-ms", " 5"}, "a time from 0"},
        {{"--read-latency-us", "+5"}, "a time from 0"},
        {{"--fault", "long-busy:0x10"}, "no number of milliseconds"},
        // Card faults: an R1 the command gets anyway tests nothing.
        {{"--fault", "error-r1:CMD0:01"}, "normal answer to CMD0"},
        {{"--fault", "error-r1:CMD41:1"}, "normal answer to ACMD41"},
        {{"--fault", "long-busy:86400001"}, "up to 86400000 (a simulated day)"},
    };
    for (const Case& c : cases) {
        try {
            (void)tools::parse_options(c.args);
            // Records the failure without leaving the loop, so the remaining cases are still
            // tried.
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(c.args);
        } catch (const tools::UsageError& error) {
            // Only UsageError is caught; another exception type leaves the loop and GoogleTest
            // reports the test as failed.
            EXPECT_NE(std::string{error.what()}.find(c.says), std::string::npos) << error.what();
        }
    }
}

TEST(FaultOptions, EachKindIsParsedWithItsCommandAddressAndCount) {
    using Kind = sim::Fault::Kind;
    // The text is a kind, then for some kinds a command or value after a colon, then optionally
    // @address and #count. An address left out is nullopt, which differs from address 0, and a
    // count left out is 1.
    struct Case {
        const char* text;
        Kind kind;
        int command;
        std::optional<std::uint32_t> address;
        unsigned nth;
    };
    // Kinds that take no command still get one: reject-write and long-busy go to CMD24,
    // bad-data-crc to CMD17. Command names may be in lower case, and addresses may be decimal or,
    // with 0x, hexadecimal.
    const Case cases[] = {
        {"no-r1:CMD17", Kind::NoR1, 17, std::nullopt, 1},
        {"no-r1:cmd55@0x1be#3", Kind::NoR1, 55, 0x1BE, 3},
        {"no-data-token:CMD17@512", Kind::NoDataToken, 17, 512, 1},
        {"reject-write:0d#2", Kind::RejectWrite, 24, std::nullopt, 2},
        {"long-busy:100@0x110800", Kind::LongBusy, 24, 0x110800, 1},
        {"error-r1:CMD16:40#7", Kind::ErrorR1, 16, std::nullopt, 7},
        {"error-token:CMD17", Kind::ErrorToken, 17, std::nullopt, 1},
        {"bad-data-crc", Kind::BadDataCrc, 17, std::nullopt, 1},
        {"bad-data-crc@0x100800#2", Kind::BadDataCrc, 17, 0x100800, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const sim::Fault f = tools::parse_fault(c.text);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.command, c.command);
        EXPECT_EQ(f.address, c.address);
        EXPECT_EQ(f.nth, c.nth);
    }
    // The value is hexadecimal without a prefix, and so is the R1 in the next check.
    EXPECT_EQ(tools::parse_fault("reject-write:0B").data_response, 0x0B);
    EXPECT_EQ(tools::parse_fault("error-r1:CMD16:40").r1, 0x40);
    // One byte lasts 2 us, so 100 ms is 100000 us / 2 = 50000 bytes.
    EXPECT_EQ(tools::parse_fault("long-busy:100").busy_bytes, 50000u) << "100 ms at 2 us a byte";
    // 0.001 ms is 1 us, half a byte; rounding down would give a fault that keeps the card busy for
    // no time at all.
    EXPECT_EQ(tools::parse_fault("long-busy:0.001").busy_bytes, 1u) << "rounded up to a whole byte";
    // 86400000 ms at 500 bytes each is 43.2 billion, about ten times what 32 bits hold, so the
    // count needs a wider type.
    EXPECT_EQ(tools::parse_fault("long-busy:86400000").busy_bytes, 43'200'000'000u) << "a day of busy bytes";
    // Idle without an error bit is a fault where the card would be ready,
    // or where the answer has more than the R1 (CMD8's R7 goes missing).
    EXPECT_EQ(tools::parse_fault("error-r1:CMD17:01").r1, 0x01);
    EXPECT_EQ(tools::parse_fault("error-r1:CMD8:01").r1, 0x01);
    // 0x05 is the idle bit 0x01 with the error bit 0x04, so it is accepted for CMD0 although plain
    // 01 is refused there.
    EXPECT_EQ(tools::parse_fault("error-r1:CMD0:05").r1, 0x05);
}

TEST(FaultOptions, RepeatedFaultsAndATornPowerCutAllReachTheRun) {
    // The options that make up the power cut are split by a --fault, and --power-cut-torn even
    // comes before the count it belongs to.
    const tools::ToolOptions o = tools::parse_options(
        {"--power-cut-torn", "--fault", "no-r1:CMD0", "--power-cut-after", "4096", "--fault", "bad-data-crc"});
    // Two --fault options and one power cut make three; the assertion also guards the indexing
    // below.
    ASSERT_EQ(o.run.faults.size(), 3u);
    EXPECT_EQ(o.run.faults[0].kind, sim::Fault::Kind::NoR1);
    EXPECT_EQ(o.run.faults[1].kind, sim::Fault::Kind::BadDataCrc);
    // The power cut stands last in the list although it was given between the two faults, which
    // keep their own order.
    EXPECT_EQ(o.run.faults[2].kind, sim::Fault::Kind::PowerCut);
    EXPECT_EQ(o.run.faults[2].after_byte, 4096u);
    EXPECT_TRUE(o.run.faults[2].torn);
}

TEST(ToolReport, ExitStatusFollowsHowTheRunEnded) {
    struct Case {
        RunEnd end;
        bool violation;
        int code;
    };
    // A violation outranks the way the run ended: both the idle run and the timed-out run give 4
    // once one is recorded.
    const Case cases[] = {
        {RunEnd::Idle, false, 0},     {RunEnd::Idle, true, 4},        {RunEnd::TimeLimit, false, 3},
        {RunEnd::TimeLimit, true, 4}, {RunEnd::Hang, false, 3},       {RunEnd::MainReturned, false, 3},
        {RunEnd::Stopped, false, 3},  {RunEnd::SetupError, false, 2}, {RunEnd::Crashed, false, 1},
    };
    for (const Case& c : cases) {
        RunResult r;
        r.end = c.end;
        r.reached_idle = c.end == RunEnd::Idle;
        if (c.violation) r.violations.push_back("x");
        r.file_failure = "SDCard_fopen opened no file";
        // Failed file calls decide the status only where it would otherwise be 0: an idle run
        // without a violation gives 5, while one with a violation stays at 4 and a time limit at
        // 3.
        const int failed_files = c.end == RunEnd::Idle && !c.violation ? 5 : c.code;
        EXPECT_EQ(tools::exit_code(r), failed_files) << harness::run_end_name(c.end) << " with failed file calls";
        // Cleared so that the next check sees the plain status of this ending, and the fault
        // checks after it are not mixed with 5.
        r.file_failure.clear();
        EXPECT_EQ(tools::exit_code(r), c.code) << harness::run_end_name(c.end) << " violation=" << c.violation;
        // A fault that never fired: its own status, but below a violation,
        // a failed setup or a crash; allowed, it decides nothing.
        r.faults.push_back(sim::FaultOutcome{});
        // Status 6 replaces 0 and 3 only: a timed-out run with an unfired fault gives 6, but a
        // violation keeps 4, a setup error 2 and a crash 1.
        const bool unfired_decides = c.code == 0 || c.code == 3;
        EXPECT_EQ(tools::exit_code(r), unfired_decides ? 6 : c.code) << harness::run_end_name(c.end);
        // The second argument allows unfired faults, so the status falls back to the one from the
        // table.
        EXPECT_EQ(tools::exit_code(r, true), c.code) << harness::run_end_name(c.end);
    }
    RunResult interrupted;
    interrupted.end = RunEnd::Interrupted;
    interrupted.violations.push_back("x");
    interrupted.faults.push_back(sim::FaultOutcome{});
    EXPECT_EQ(tools::exit_code(interrupted), 130) << "an interrupted run says so whatever else it found";
}

// Why the firmware would find no volume, read from the image by the tool:
// one line naming the field, and a warning for a partition past the end.
TEST(VolumeCheck, NamesWhatTheMountRefusesAndPartitionsPastTheEnd) {
    // Byte offset of the boot sector: the first partition starts at sector 2048, so 2048 * 512 =
    // 1048576.
    constexpr std::size_t kBoot = 2048 * 512;
    struct Case {
        const char* name;
        std::size_t offset;  // of the bytes put into the default card
        std::string bytes;
        const char* refusal;  // expected in the line; "" for none
    };
    // Each case overwrites one field. Offsets from 446 lie in the first partition entry, those
    // from kBoot in the boot sector. Numbers are little-endian: 00 04 at offset 11 reads as 0x0400
    // = 1024, and 00 FF at offset 19 as 0xFF00 = 65280 sectors, more than 63488. Strings with zero
    // bytes carry an explicit length, since the literal would otherwise end at the first one.
    const Case cases[] = {
        {"sound", 0, "", ""},
        {"no table signature", 510, std::string(2, '\0'), "sector 0 has no 0x55 0xAA signature"},
        {"empty first entry", 446 + 8, std::string(4, '\0'), "the first partition entry is empty (start sector 0)"},
        {"no boot signature", kBoot + 510, std::string(2, '\0'),
         "the boot sector (sector 2048) has no 0x55 0xAA signature: no FAT file system there (partition type 0x06, "
         "FAT)"},
        {"exFAT", kBoot + 3, "EXFAT   ", "is an exFAT one"},
        {"1024-byte sectors", kBoot + 11, std::string("\x00\x04", 2), "says 1024 bytes per sector (offset 11)"},
        {"3 sectors per cluster", kBoot + 13, "\x03", "says 3 sectors per cluster (offset 13), no power of two"},
        {"no reserved sector", kBoot + 14, std::string(2, '\0'), "says 0 reserved sectors (offset 14)"},
        {"no FAT", kBoot + 16, std::string(1, '\0'), "says 0 FATs (offset 16)"},
        {"volume past its partition", kBoot + 19, std::string("\x00\xFF", 2), "more than the partition's 63488"},
        {"FAT16 without a root area", kBoot + 17, std::string(2, '\0'),
         "says 0 root entries (offset 17): no root directory where one is due"},
        {"extended partition", 446 + 4, "\x05", "the first partition entry is an extended partition (type 0x05)"},
        {"no status byte", 446, "\x41", "the first partition entry's status byte is 0x41, neither 0x00 nor 0x80"},
    };
    const test::TempDir dir;
    test::make_fat16_card(dir.file("base.img"));
    const std::string base = test::read_file(dir.file("base.img"));
    for (const Case& c : cases) {
        // Every case starts from a new copy of the sound card, so the damage of one case does not
        // reach the next.
        std::string card = base;
        // Replaces as many bytes as it inserts, so the image keeps its size; the empty bytes of
        // the sound case change nothing.
        card.replace(c.offset, c.bytes.size(), c.bytes);
        test::write_file(dir.file("card.img"), card);
        const tools::VolumeCheck check = tools::check_volume(dir.file("card.img"));
        // The empty case needs its own check, because searching for an empty string succeeds in
        // any text.
        if (*c.refusal == '\0') {
            EXPECT_EQ(check.refusal, "") << c.name;
        } else {
            EXPECT_NE(check.refusal.find(c.refusal), std::string::npos) << c.name << ": " << check.refusal;
        }
        EXPECT_TRUE(check.warnings.empty()) << c.name;
    }
    // card.img still holds the last case, with its bad status byte, so the warning has to come
    // beside a refusal. 16 << 20 bytes are 32768 sectors, which leaves the partition's end at
    // sector 65535 outside the image. A new last case that changes the entry's start or size may
    // alter this warning.
    std::filesystem::resize_file(dir.file("card.img"), 16 << 20);
    const tools::VolumeCheck short_card = tools::check_volume(dir.file("card.img"));
    ASSERT_EQ(short_card.warnings.size(), 1u);
    EXPECT_EQ(short_card.warnings[0],
              "partition 1 (sectors 2048..65535) runs past the end of the image (32768 "
              "sectors): the card is smaller than its partition table says");
}

// Cards without a partition table and GPT cards: the tool's reading
// follows the mount's (the first entry, then sector 0; the GPT's first
// basic-data entry behind a header whose CRC32 holds).
TEST(VolumeCheck, FollowsTheMountOnCardsWithoutATableAndGptCards) {
    struct Case {
        const char* name;
        test::FatImageRecipe recipe;
        std::uint64_t offset;  // of the bytes put into the card; 0: none
        std::string bytes;
        const char* refusal;  // expected in the line; "" for none
    };
    const test::FatImageRecipe whole = {
        .fat_bits = 12, .image_mib = 8, .start_sector = 0, .layout = test::Layout::WholeCard};
    const test::FatImageRecipe mbr = {
        .fat_bits = 12, .image_mib = 8, .start_sector = 0, .layout = test::Layout::MkfsMbr};
    const test::FatImageRecipe gpt = {.fat_bits = 12, .image_mib = 8, .layout = test::Layout::GptSgdisk};
    // 8300 is sgdisk's code for a Linux file system, whose type GUID the expected refusal names.
    const test::FatImageRecipe linux_type = {
        .fat_bits = 12, .image_mib = 8, .layout = test::Layout::GptSgdisk, .gpt_type = "8300"};
    // On a whole card the boot sector is sector 0, so its bytes-per-sector field lies at offset 11
    // of the image itself. The damaged header has a byte changed at offset 60 of sector 1, inside
    // the range its CRC32 covers.
    const Case cases[] = {
        {"whole card", whole, 0, "", ""},
        {"mkfs.fat --mbr", mbr, 0, "", ""},
        {"whole card, 1024-byte sectors", whole, 11, std::string("\x00\x04", 2),
         "the first partition entry is empty (start sector 0); sector 0, a boot sector itself (a volume without a "
         "partition table): says 1024 bytes per sector (offset 11)"},
        {"GPT", gpt, 0, "", ""},
        {"GPT header damaged", gpt, 512 + 60, "\x5A", "the GPT header (sector 1) fails its CRC32"},
        {"GPT without a basic-data partition", linux_type, 0, "",
         "no basic-data partition among the GPT's 128 entries (entry 1 is of type "
         "0FC63DAF-8483-4772-8E79-3D69D8477DE4)"},
        {"GPT partition without FAT", gpt, 2048 * 512 + 510, std::string(2, '\0'),
         "the boot sector (sector 2048) has no 0x55 0xAA signature: no FAT file system there (GPT basic-data "
         "partition)"},
    };
    for (const Case& c : cases) {
        test::FatImage card(c.recipe);
        // The card is made anew for each case; where the bytes are empty nothing is written and
        // the offset has no meaning.
        if (!c.bytes.empty()) card.write_bytes(c.offset, std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()));
        // The reading must be the same for byte-addressed and block-addressed cards, so both have
        // to give the expected line.
        for (const bool byte_addressed : {true, false}) {
            const tools::VolumeCheck check = tools::check_volume(card.path(), byte_addressed);
            if (*c.refusal == '\0') {
                EXPECT_EQ(check.refusal, "") << c.name;
            } else {
                EXPECT_NE(check.refusal.find(c.refusal), std::string::npos) << c.name << ": " << check.refusal;
            }
            EXPECT_TRUE(check.warnings.empty()) << c.name << ": " << check.warnings.front();
        }
    }
}

TEST(ToolReport, CardTypeByteIsDecodedByNibble) {
    struct Case {
        std::uint8_t type;
        const char* text;
    };
    // The low nibble names the card (1 MMC, 2 SD, 3 SDHC/SDXC) and the high nibble the volume (1
    // FAT12, 4 FAT16, B FAT32). 0x02 is therefore a card without a volume, while 0x00 has neither.
    const Case cases[] = {
        {0x42, "SD card, FAT16 volume"},
        {0x41, "MMC card, FAT16 volume"},
        {0xB2, "SD card, FAT32 volume"},
        {0x11, "MMC card, FAT12 volume"},
        {0x02, "SD card, no FAT volume recognised"},
        {0x00, "no card identified"},
        {0xB3, "SDHC/SDXC card, FAT32 volume"},
        {0x43, "SDHC/SDXC card, FAT16 volume"},
    };
    // The byte is widened to int for the message, since a uint8_t would be printed as a character.
    for (const Case& c : cases) EXPECT_EQ(tools::describe_card_type(c.type), c.text) << int{c.type};
}

TEST(ToolReport, JsonHasTheDocumentedKeysAndEscapesTexts) {
    RunResult r;
    r.end = RunEnd::Idle;
    r.reached_idle = true;
    r.card_type = 0x42;
    r.commands = {{"CMD0", 2}};
    // One name holds each sort of character that needs escaping: a quote, a backslash, a newline,
    // a control byte and a byte above 0x7F.
    r.files = {"A\"B\\C\n\x01\xe9"};
    // Copies the profile before the seed is set, so the profile itself is not changed.
    sim::CardTiming timing = *sim::card_profile("random");
    timing.seed = 7;
    const std::string json = tools::to_json(r, timing);
    // The type byte is written as a decimal number: 0x42 is 66. For sim_seconds only the key is
    // checked, not how the number is written.
    for (const char* key : {"\"card_type\":66", "\"card_profile\":\"random\"", "\"seed\":7", "\"reached_idle\":true",
                            "\"sim_seconds\":", "\"spi_bytes\":0", "\"commands\":{\"CMD0\":2}", "\"violations\":[]"})
        EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;
    EXPECT_NE(json.find(R"("files":["A\"B\\C\n\u0001\u00e9"])"), std::string::npos) << json;
}

TEST(JsonWriter, NestsContainersWithCommas) {
    tools::JsonWriter w;
    // Every call returns the writer, so calls can be chained; the open containers are kept in the
    // writer, which lets the next statement close the array begun here.
    w.begin_object().key("a").begin_array().value(std::uint64_t{1}).begin_object().end_object().value(false);
    w.end_array().key("b").value("x").end_object();
    // A comma goes between neighbours in either container, including after the closed array and
    // the empty object, but not after a key or an opening bracket.
    EXPECT_EQ(w.text(), R"({"a":[1,{},false],"b":"x"})");
}

}  // namespace
}  // namespace cardlog
