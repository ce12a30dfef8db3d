// cardlog-sim as a user runs it: the built binary as a subprocess, one
// fresh folder per case.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "images/temp_dir.h"
#include "tests/support/card_images.h"
#include "tests/support/command.h"

namespace cardlog {
namespace {

enum class Folder { Empty, WithFat16, WithTinyImage, WithReadOnlyFat16, WithShortImage, WithoutItsPartition };

struct Case {
    const char* name;
    Folder folder;
    std::vector<std::string> args;
    int exit_code;
    const char* in_out;  // expected in standard output ("" = anything)
    const char* in_err;  // expected in standard error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CardlogSimCli : public ::testing::TestWithParam<Case> {};

TEST_P(CardlogSimCli, ExitStatusAndMessage) {
    const Case& c = GetParam();
    const test::TempDir dir;
    if (c.folder == Folder::WithFat16) test::make_fat16_card(dir.file("card.img"));
    if (c.folder == Folder::WithTinyImage) test::make_blank_card(dir.file("tiny.img"), 100);
    if (c.folder == Folder::WithReadOnlyFat16) {
        test::make_fat16_card(dir.file("card.img"));
        std::filesystem::permissions(dir.file("card.img"), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::group_read |
                                                               std::filesystem::perms::others_read);
    }
    if (c.folder == Folder::WithShortImage || c.folder == Folder::WithoutItsPartition) {
        test::make_fat16_card(dir.file("card.img"));  // its partition table claims 32 MiB from sector 2048
        std::filesystem::resize_file(dir.file("card.img"), c.folder == Folder::WithShortImage ? 4 << 20 : 1 << 20);
    }
    const std::string before = test::read_file(dir.file("card.img"));

    std::vector<std::string> argv{CARDLOG_SIM_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test::CommandResult r = test::run_command(argv, dir.path().string());
    EXPECT_EQ(r.exit_code, c.exit_code) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    EXPECT_NE(r.out.find(c.in_out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
    if (c.folder == Folder::WithReadOnlyFat16) {
        EXPECT_TRUE(test::read_file(dir.file("card.img")) == before);
    }
}

const Case kCases[] = {
    {"unknown_option", Folder::Empty, {"--bogus"}, 2, "", "unknown option '--bogus'"},
    {"missing_value", Folder::Empty, {"--time-limit"}, 2, "", "--time-limit needs a value"},
    {"missing_image", Folder::Empty, {"--image", "nope.img"}, 2, "", "nope.img"},
    {"image_too_small", Folder::WithTinyImage, {"--image", "tiny.img"}, 2, "", "tiny.img"},
    {"no_card",
     Folder::WithFat16,
     {"--card", "none", "--time-limit", "600"},
     3,
     "",
     "the slot is empty: no card answered any command"},
    {"default_image_created", Folder::Empty, {"--json"}, 0, "\"card_type\":66", "created card.img"},
    {"sd_fat16", Folder::WithFat16, {"--json"}, 0, "\"reached_idle\":true", ""},
    {"mmc_fat16", Folder::WithFat16, {"--card", "mmc", "--json"}, 0, "\"card_type\":65", ""},
    {"summary", Folder::WithFat16, {}, 0, "0x42 (SD card, FAT16 volume)", ""},
    {"envelope", Folder::WithFat16, {"--card-profile", "envelope", "--json"}, 0, "\"card_profile\":\"envelope\"", ""},
    {"random_seed", Folder::WithFat16, {"--card-profile", "random", "--seed", "7"}, 0, "profile random, seed 7", ""},
    {"bad_profile", Folder::Empty, {"--card-profile", "slow"}, 2, "", "--card-profile takes fast, envelope or random"},
    {"values_after_equals", Folder::WithFat16, {"--image=card.img", "--card=mmc", "--json"}, 0, "\"card_type\":65", ""},
    {"read_only_image", Folder::WithReadOnlyFat16, {}, 2, "", "image card.img: "},
    {"null_device_takes_both_outputs",
     Folder::WithFat16,
     {"--trace", "/dev/null", "--vcd", "/dev/null"},
     0,
     "reached the idle loop",
     ""},
    // Faults report where they fired; one that never fired is a run that
    // tested nothing it was asked to, with a status of its own.
    {"fault_fired",
     Folder::WithFat16,
     {"--fault", "no-r1:CMD17#2"},
     0,
     "--fault no-r1:CMD17#2: fired at bus byte 234 on CMD17 arg=00100000",
     ""},
    {"power_cut_fired",
     Folder::WithFat16,
     {"--power-cut-after", "5000"},
     5,
     "--power-cut-after 5000: fired after bus byte 5000, in CMD24 arg=",
     ""},
    {"fault_at_no_address",
     Folder::WithFat16,
     {"--fault", "no-r1:CMD17@0x12345"},
     6,
     "--fault no-r1:CMD17@0x12345: never matched",
     "never fired (--fault no-r1:CMD17@0x12345)"},
    {"fault_past_the_last_write",
     Folder::WithFat16,
     {"--fault", "reject-write:0D#99"},
     6,
     "--fault reject-write:0D#99: never fired: it matched ",
     "--allow-unfired"},
    {"power_cut_after_the_run",
     Folder::WithFat16,
     {"--power-cut-after", "80000"},
     6,
     "--power-cut-after 80000: never matched (the run ended after ",
     ""},
    {"unfired_allowed", Folder::WithFat16, {"--power-cut-after", "80000", "--allow-unfired"}, 0, "never matched", ""},
    {"unfired_in_json",
     Folder::WithFat16,
     {"--fault", "no-r1:CMD17@0x12345", "--json"},
     6,
     "\"faults\":[{\"option\":\"--fault no-r1:CMD17@0x12345\",\"fired\":false,\"outcome\":\"never matched\"",
     ""},
    // A card that never took CMD0 makes the driver break one rule hundreds
    // of times: one line per rule, counted, marked as following the fault.
    // An SDHC card that ends where its partition table says the partition
    // starts: each bring-up asks for a block beyond the card.
    {"repeated_violations_counted",
     Folder::WithoutItsPartition,
     {"--card", "sdhc"},
     4,
     "CMD17 arg=00000800 for block 2048 of a high-capacity card of 2048 blocks \u00d72, first at byte 671 (t=3.709070 "
     "s)",
     ""},
    {"time_limit_beyond_a_day", Folder::Empty, {"--time-limit", "1e99"}, 2, "", "up to 86400"},
    // The summary says what ran: a call the run stopped inside has no
    // result, results are status bytes in hex, every timing option that
    // changed the profile is named.
    {"call_that_did_not_return",
     Folder::WithFat16,
     {"--card-profile", "envelope", "--time-limit", "19.5"},
     3,
     "              fputcs(\"This is my 1st file.\", 0) -> 0x00\n              fclose(0) -> did not return\n",
     ""},
    {"call_that_did_not_return_in_json",
     Folder::WithFat16,
     {"--card-profile", "envelope", "--time-limit", "19.5", "--json"},
     3,
     R"({"op":"fclose","args":["0"],"returned":false}])",
     ""},
    {"failed_call_in_hex",
     Folder::WithFat16,
     {"--fault", "reject-write:0D#2"},
     5,
     "fputcs(\"This is my 1st file.\", 0) -> 0xAA",
     "SDCard_fputcs returned 0xAA"},
    {"one_pass", Folder::WithFat16, {"--time-limit", "2"}, 3, "bring-up:     1 pass, 1 SDCard_InitCard call\n", ""},
    {"timing_overrides_named",
     Folder::WithFat16,
     {"--write-busy-ms", "600", "--ncr=3", "--seed", "4"},
     5,
     "card timing:  profile fast, seed 4, with --write-busy-ms 600 --ncr 3\n",
     ""},
    {"timing_overrides_in_json",
     Folder::WithFat16,
     {"--ncr", "2", "--card-profile", "random", "--ncr", "3", "--json"},
     0,
     R"("card_profile":"random","seed":0,"timing_overrides":["--ncr 3"],)",
     ""},
    // A trace cut short by the time limit says so last: the write's busy
    // time was running, and the summary on standard error says the same.
    {"cut_trace_ends_saying_so",
     Folder::WithFat16,
     {"--card-profile", "envelope", "--time-limit", "19.5", "--trace", "-"},
     3,
     " resp=05 busy=93446+ bytes=93978\n! end: time limit of 19.5 simulated seconds reached: the firmware was in "
     "SDCard_fclose\n",
     "fclose(0) -> did not return"},
    {"torn_cut_that_tore_nothing",
     Folder::WithFat16,
     {"--power-cut-after", "2500", "--power-cut-torn"},
     5,
     "in CMD24 arg=00110800; no block was being programmed: nothing torn or lost",
     ""},
    {"torn_cut_in_json",
     Folder::WithFat16,
     {"--power-cut-after", "2762", "--power-cut-torn", "--json"},
     5,
     R"("block":"torn","block_address":1116160)",
     ""},
    {"partition_past_the_image_end",
     Folder::WithShortImage,
     {},
     0,
     "warning:      partition 1 (sectors 2048..65535) runs past the end of the image (8192 sectors)",
     "cardlog-sim: warning: partition 1"},
};

// /dev/stdout that stands for a file the shell opened is written through,
// not replaced by a renamed file (the summary would go to the old one).
TEST(CardlogSimCliTrace, DevStdoutOnAFileGetsTheTraceAndTheSummary) {
    const test::TempDir dir;
    test::make_fat16_card(dir.file("card.img"));
    const auto r = test::run_command(
        {"/bin/sh", "-c", std::string(CARDLOG_SIM_PATH) + " --trace /dev/stdout > out.txt"}, dir.path().string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string out = test::read_file(dir.file("out.txt"));
    EXPECT_NE(out.find("clock div=1499 sclk=2667Hz"), std::string::npos) << out;
    EXPECT_NE(out.find("outcome:      reached the idle loop"), std::string::npos) << out;
}

// A usage error is one line that points to --help, not the whole usage text.
TEST(CardlogSimCli, UsageErrorsAreOneLine) {
    const test::TempDir dir;
    const std::vector<std::vector<std::string>> mistakes = {
        {"--bogus"}, {"--time-limit"}, {"--json=yes"}, {"stray"}, {"--fault", "no-r1:CMD99"}, {"--vcd-limit", "1x"}};
    for (const auto& args : mistakes) {
        std::vector<std::string> argv{CARDLOG_SIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const test::CommandResult r = test::run_command(argv, dir.path().string());
        EXPECT_EQ(r.exit_code, 2) << args[0];
        EXPECT_TRUE(r.err.starts_with("cardlog-sim: ") && r.err.ends_with(" (see cardlog-sim --help)\n") &&
                    r.err.find('\n') == r.err.size() - 1)
            << r.err;
    }
}

// The firmware found no volume: the tool reads the image and says why.
TEST(CardlogSimCli, ARefusedMountIsExplainedFromTheImage) {
    const test::TempDir dir;
    test::make_fat16_card(dir.file("card.img"));
    std::string card = test::read_file(dir.file("card.img"));
    card[2048 * 512 + 12] = 0x04;  // 1024 bytes per sector
    test::write_file(dir.file("card.img"), card);
    const auto r = test::run_command({CARDLOG_SIM_PATH}, dir.path().string());
    EXPECT_EQ(r.exit_code, 5) << r.err;
    EXPECT_NE(r.out.find("no volume:    the boot sector (sector 2048) says 1024 bytes per sector (offset 11); the "
                         "firmware works in 512-byte sectors only"),
              std::string::npos)
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, CardlogSimCli, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string{info.param.name}; });

TEST(CardlogSimCliTrace, TraceFileIsWrittenAndStableWithoutTimes) {
    const test::TempDir dir;
    test::make_fat16_card(dir.file("card.img"));
    // The first run creates file1.txt; from then on every run finds the
    // card in the same state.
    ASSERT_EQ(test::run_command({CARDLOG_SIM_PATH}, dir.path().string()).exit_code, 0);
    ASSERT_EQ(test::run_command({CARDLOG_SIM_PATH, "--trace", "a.txt"}, dir.path().string()).exit_code, 0);
    ASSERT_EQ(test::run_command({CARDLOG_SIM_PATH, "--trace", "b.txt"}, dir.path().string()).exit_code, 0);
    ASSERT_EQ(test::run_command({CARDLOG_SIM_PATH, "--trace", "c.txt", "--trace-times"}, dir.path().string()).exit_code,
              0);
    const std::string plain = test::read_file(dir.file("a.txt"));
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(plain, test::read_file(dir.file("b.txt"))) << "two runs on the same card give the same trace";
    EXPECT_NE(plain, test::read_file(dir.file("c.txt")));
}

// Output paths that cannot take their output are refused before the run:
// status 2, the card image as it was.
struct OutputCase {
    const char* name;
    std::vector<std::string> args;  // in the folder with card.img, linked as alias.img and hard.img
    const char* in_err;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class CardlogSimOutputs : public ::testing::TestWithParam<OutputCase> {};

TEST_P(CardlogSimOutputs, AreRefusedAndTheCardIsUntouched) {
    const test::TempDir dir;
    test::make_fat16_card(dir.file("card.img"));
    std::filesystem::create_symlink("card.img", dir.file("alias.img"));
    std::filesystem::create_hard_link(dir.file("card.img"), dir.file("hard.img"));
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0);
    test::write_file(dir.file("card.img.txt"), "old");
    const std::string before = test::read_file(dir.file("card.img"));

    // A FIFO nobody opens would hold an open() for ever: the time-out tells.
    std::vector<std::string> argv{"/usr/bin/timeout", "60", CARDLOG_SIM_PATH};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const test::CommandResult r = test::run_command(argv, dir.path().string());
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(GetParam().in_err), std::string::npos) << r.err;
    EXPECT_TRUE(test::read_file(dir.file("card.img")) == before) << "the card image was changed";
}

const OutputCase kOutputCases[] = {
    {"TraceIsTheImage", {"--image", "card.img", "--trace", "card.img"}, "it is the card image"},
    {"TraceIsTheDefaultImage", {"--trace", "./card.img"}, "it is the card image"},
    {"VcdIsALinkToTheImage", {"--image", "card.img", "--vcd", "alias.img"}, "it is the card image"},
    {"TraceIsAHardLinkOfTheImage", {"--image", "alias.img", "--trace", "hard.img"}, "it is the card image"},
    {"TraceIsADirectory", {"--trace", "folder"}, "it is a directory"},
    {"TraceInAMissingFolder", {"--trace", "nowhere/t.txt"}, "No such file or directory"},
    {"VcdOnAFullDevice", {"--vcd", "/dev/full"}, "a character device other than /dev/null or a terminal"},
    {"TraceOnAFullDevice", {"--trace", "/dev/full"}, "a character device other than /dev/null or a terminal"},
    {"TraceAndVcdInOneFile", {"--trace", "out.txt", "--vcd", "./out.txt"}, "another output of the run"},
    {"TraceAndVcdInOneExistingFile",
     {"--trace", "card.img.txt", "--vcd", "./card.img.txt"},
     "another output of the run"},
    {"BothOnStandardOutput", {"--trace", "-", "--vcd", "-"}, "cannot both go to standard output"},
    {"TraceIntoANamedPipe", {"--trace", "pipe"}, "it is a named pipe (FIFO), not a file"},
    {"ImageIsANamedPipe", {"--image", "pipe"}, "image pipe: it is a named pipe (FIFO), not a regular file"},
};

// Standard output is held to the same rules as a named output, whether it
// takes the trace or the summary.
TEST(CardlogSimOutputs, StandardOutputOnAFullDeviceIsRefusedBeforeTheRun) {
    for (const char* args : {"--trace -", "--trace /dev/stdout", "--json", ""}) {
        const test::TempDir dir;
        test::make_fat16_card(dir.file("card.img"));
        const std::string before = test::read_file(dir.file("card.img"));
        const auto r = test::run_command({"/bin/sh", "-c", std::string(CARDLOG_SIM_PATH) + " " + args + " > /dev/full"},
                                         dir.path().string());
        EXPECT_EQ(r.exit_code, 2) << args << ": " << r.err;
        EXPECT_NE(r.err.find("a character device other than /dev/null or a terminal"), std::string::npos) << r.err;
        EXPECT_TRUE(test::read_file(dir.file("card.img")) == before) << args << ": the card image was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CardlogSimOutputs, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string{info.param.name}; });

TEST(CardlogSimCliTrace, DashSendsTheTraceToStandardOutputAndTheSummaryToStandardError) {
    const test::TempDir dir;
    test::make_fat16_card(dir.file("card.img"));
    const auto r = test::run_command({CARDLOG_SIM_PATH, "--trace", "-", "--trace-data", "full"}, dir.path().string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("clock div=1499 sclk=2667Hz\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("outcome:"), std::string::npos) << "the summary is not in the trace";
    EXPECT_NE(r.err.find("outcome:      reached the idle loop"), std::string::npos) << r.err;
    // Full data: the boot sector read shows all 512 bytes, its end mark 55aa
    // last, and the CRC the driver clocked after them matched.
    const std::size_t boot = r.out.find("CMD17 arg=00100000 r1=00 read=512 data=eb3c90");
    ASSERT_NE(boot, std::string::npos) << r.out;
    const std::string line = r.out.substr(boot, r.out.find('\n', boot) - boot);
    EXPECT_TRUE(line.ends_with("55aa dcrc=ok bytes=525")) << line;
    EXPECT_EQ(line.size(), std::string("CMD17 arg=00100000 r1=00 read=512 data= dcrc=ok bytes=525").size() + 2 * 512)
        << line;
}

}  // namespace
}  // namespace cardlog
