// cardlog-emu as a user runs it: the built binary as a subprocess.
#include <gtest/gtest.h>

#include <cstdlib>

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
    {"GdbPortOutOfRange", {"--image", "card.img", "--gdb", "70000"}, 2, "--gdb-needs-a-port-number"},
    {"NotAnElf", {"--elf", "card.img", "--image", "card.img"}, 2, "not a 32-bit little-endian ARM ELF"},
    {"NoCardTimesOut", {"--elf", CARDLOG_BOARD_ELF, "--image", "card.img", "--card", "none", "--time-limit", "1"}, 3,
     "no card answered identification"},
    // Past 768.6 s the product cycles * 10^9 no longer fits 64 bits.
    {"NoCardTimesOutLate",
     {"--elf", CARDLOG_BOARD_ELF, "--image", "card.img", "--card", "none", "--time-limit", "2000"},
     3,
     "time limit of 2000 simulated seconds reached"},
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

// The board's clock cycles against the host build's modelled time: both
// tools must tell the same simulated seconds for the same run, within 10 %.
struct TimeCase {
    const char* name;
    unsigned fat_bits;
    std::vector<std::string> args;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

const TimeCase kTimeCases[] = {
    {"SdFat16", 16, {}},
    {"SdFat12SlowToReady", 12, {"--ready-after", "20"}},
    {"MmcFat32", 32, {"--card", "mmc"}},
};

double sim_seconds(const test::CommandResult& run)
{
    const std::string key = "\"sim_seconds\":";
    const auto at = run.out.find(key);
    if (at == std::string::npos) return -1;
    return std::strtod(run.out.c_str() + at + key.size(), nullptr);
}

class SimulatedTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(SimulatedTime, BothToolsAgreeWithinTenPercent)
{
    const test::TempDir dir;
    const test::FatImage card({.fat_bits = GetParam().fat_bits, .image_mib = GetParam().fat_bits == 32 ? 64u : 32u});
    card.save_as(dir.file("host.img"));
    card.save_as(dir.file("board.img"));
    auto run = [&](std::vector<std::string> argv, const char* image) {
        argv.insert(argv.end(), {"--image", dir.file(image), "--json"});
        argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
        return test::run_command(argv, dir.path().string());
    };
    const auto host = run({CARDLOG_SIM_PATH}, "host.img");
    const auto board = run({CARDLOG_EMU_PATH, "--elf", CARDLOG_BOARD_ELF}, "board.img");
    ASSERT_EQ(host.exit_code, 0) << host.err;
    ASSERT_EQ(board.exit_code, 0) << board.err;
    const double host_s = sim_seconds(host), board_s = sim_seconds(board);
    ASSERT_GT(host_s, 0) << host.out;
    EXPECT_NEAR(board_s, host_s, 0.1 * host_s) << "cardlog-sim " << host_s << " s, cardlog-emu " << board_s << " s";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SimulatedTime, ::testing::ValuesIn(kTimeCases),
                         [](const auto& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace cardlog
