// cardlog-sim as a user runs it: the built binary as a subprocess, one
// fresh folder per case.
#include <gtest/gtest.h>


#include "card_images.h"
#include "command.h"
#include "temp_dir.h"

namespace cardlog {
namespace {

enum class Folder { Empty, WithFat16, WithTinyImage };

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

    std::vector<std::string> argv{CARDLOG_SIM_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test::CommandResult r = test::run_command(argv, dir.path().string());
    EXPECT_EQ(r.exit_code, c.exit_code) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    EXPECT_NE(r.out.find(c.in_out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
}

const Case kCases[] = {
    {"unknown_option", Folder::Empty, {"--bogus"}, 2, "", "unknown option '--bogus'"},
    {"missing_value", Folder::Empty, {"--time-limit"}, 2, "", "--time-limit needs a value"},
    {"missing_image", Folder::Empty, {"--image", "nope.img"}, 2, "", "nope.img"},
    {"image_too_small", Folder::WithTinyImage, {"--image", "tiny.img"}, 2, "", "tiny.img"},
    {"no_card", Folder::WithFat16, {"--card", "none", "--time-limit", "600"}, 3, "", "no card answered identification"},
    {"default_image_created", Folder::Empty, {"--json"}, 0, "\"card_type\":66", "created card.img"},
    {"sd_fat16", Folder::WithFat16, {"--json"}, 0, "\"reached_idle\":true", ""},
    {"mmc_fat16", Folder::WithFat16, {"--card", "mmc", "--json"}, 0, "\"card_type\":65", ""},
    {"summary", Folder::WithFat16, {}, 0, "0x42 (SD card, FAT16 volume)", ""},
    {"envelope", Folder::WithFat16, {"--card-profile", "envelope", "--json"}, 0, "\"card_profile\":\"envelope\"", ""},
    {"random_seed", Folder::WithFat16, {"--card-profile", "random", "--seed", "7"}, 0, "profile random, seed 7", ""},
    {"bad_profile", Folder::Empty, {"--card-profile", "slow"}, 2, "", "--card-profile takes fast, envelope or random"},
};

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
    ASSERT_EQ(test::run_command({CARDLOG_SIM_PATH, "--trace", "c.txt", "--trace-times"}, dir.path().string()).exit_code, 0);
    const std::string plain = test::read_file(dir.file("a.txt"));
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(plain, test::read_file(dir.file("b.txt"))) << "two runs on the same card give the same trace";
    EXPECT_NE(plain, test::read_file(dir.file("c.txt")));
}

}  // namespace
}  // namespace cardlog
