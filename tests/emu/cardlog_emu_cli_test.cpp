// cardlog-emu as a user runs it: the built binary as a subprocess.
#include <gtest/gtest.h>

#include "command.h"
#include "fat_image.h"
#include "temp_dir.h"

namespace cardlog {
namespace {

TEST(CardlogEmuCli, FreshFat16CardGetsTheFileAndReachesIdle)
{
    const test::TempDir dir;
    const test::FatImage card({.fat_bits = 16});
    const auto run = test::run_command(
        {CARDLOG_EMU_PATH, "--elf", CARDLOG_BOARD_ELF, "--image", card.path(), "--json"}, dir.path().string());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\"reached_idle\":true"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"violations\":[]"), std::string::npos) << run.out;
    for (const char* unobserved : {"\"file_calls\"", "\"init_calls\"", "\"bringup_passes\""}) {
        EXPECT_EQ(run.out.find(unobserved), std::string::npos) << unobserved << " is not observable: " << run.out;
    }
    EXPECT_EQ(card.type("FILE1.TXT"), "This is my 1st file.");
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* in_err;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"MissingElf", {"--elf", "nothing.elf", "--image", "card.img"}, 2, "nothing.elf"},
    {"ElfOptionWithoutFile", {"--image", "card.img", "--elf"}, 2, "cardlog-emu"},
    {"NotAnElf", {"--elf", "card.img", "--image", "card.img"}, 2, "not a 32-bit little-endian ARM ELF"},
    {"NoCardTimesOut", {"--elf", CARDLOG_BOARD_ELF, "--image", "card.img", "--card", "none", "--time-limit", "1"}, 3,
     "the slot is empty: no card answered any command"},
};

class CardlogEmuUsage : public ::testing::TestWithParam<Case> {};

TEST_P(CardlogEmuUsage, ExitStatusAndMessage)
{
    const test::TempDir dir;
    test::FatImage({.fat_bits = 12, .image_mib = 4}).save_as(dir.file("card.img"));
    std::vector<std::string> argv{CARDLOG_EMU_PATH};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const auto run = test::run_command(argv, dir.path().string());
    EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.out << run.err;
    EXPECT_NE(run.err.find(GetParam().in_err), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, CardlogEmuUsage, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace cardlog
