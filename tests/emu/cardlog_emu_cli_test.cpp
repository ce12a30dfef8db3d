// cardlog-emu as a user runs it: the built binary as a subprocess.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "images/fat_image.h"
#include "images/temp_dir.h"
#include "tests/support/card_images.h"
#include "tests/support/command.h"
#include "tools/common/image_lock.h"

namespace cardlog {
namespace {

TEST(CardlogEmuCli, FreshFat16CardGetsTheFileAndReachesIdle) {
    const test::TempDir dir;
    const test::FatImage card({.fat_bits = 16});
    const auto run = test::run_command({CARDLOG_EMU_PATH, "--elf", CARDLOG_BOARD_ELF, "--image", card.path(), "--json"},
                                       dir.path().string());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\"reached_idle\":true"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"violations\":[]"), std::string::npos) << run.out;
    for (const char* unobserved : {"\"init_calls\"", "\"bringup_passes\""}) {
        EXPECT_EQ(run.out.find(unobserved), std::string::npos) << unobserved << " is not observable: " << run.out;
    }
    EXPECT_NE(run.out.find("\"op\":\"fclose\""), std::string::npos) << run.out;
    EXPECT_EQ(card.type("FILE1.TXT"), "This is my 1st file.");
}

// One command line and its outcome. The texts in in_err are matched as substrings, so a row can
// pin just the stable part of a message; a row whose text ends in a newline also pins where the
// message ends.
struct Case {
    const char* name;
    std::vector<std::string> args;
    bool card;  // card.img is there (a blank card: none of these runs reads it)
    int exit_code;
    std::vector<std::string> in_err;  // every one of these is in standard error
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failing row would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"MissingElf",
     {"--elf", "nothing.elf", "--image", "card.img"},
     true,
     2,
     {"cardlog-emu: cannot run the board image nothing.elf", "cannot open nothing.elf"}},
    {"ElfOptionWithoutFile",
     {"--image", "card.img", "--elf"},
     false,
     2,
     {"cardlog-emu: --elf needs a file name (see cardlog-emu --help)\n"}},
    {"GdbPortOutOfRange",
     {"--image", "card.img", "--gdb=70000"},
     false,
     2,
     {"cardlog-emu: --gdb needs a port number (see cardlog-emu --help)\n"}},
    {"ElfAfterEquals",
     {"--elf=" CARDLOG_BOARD_ELF, "--image=card.img", "--card=none", "--time-limit=1"},
     true,
     3,
     {"cardlog-emu: time limit of 1 simulated seconds reached"}},
    {"NotAnElf",
     {"--elf", "card.img", "--image", "card.img"},
     true,
     2,
     {"cardlog-emu: cannot run the board image card.img", "not a 32-bit little-endian ARM ELF"}},
    {"NoCardTimesOut",
     {"--elf", CARDLOG_BOARD_ELF, "--image", "card.img", "--card", "none", "--time-limit", "1"},
     true,
     3,
     {"cardlog-emu: time limit of 1 simulated seconds reached: the slot is empty: no card answered any command"}},
    // Past 768.6 s the product cycles * 10^9 no longer fits 64 bits.
    {"NoCardTimesOutLate",
     {"--elf", CARDLOG_BOARD_ELF, "--image", "card.img", "--card", "none", "--time-limit", "2000"},
     true,
     3,
     {"cardlog-emu: time limit of 2000 simulated seconds reached: the slot is empty"}},
};

class CardlogEmuUsage : public ::testing::TestWithParam<Case> {};

TEST_P(CardlogEmuUsage, ExitStatusAndMessage) {
    const Case& c = GetParam();
    const test::TempDir dir;
    if (c.card) test::make_blank_card(dir.file("card.img"), 1 << 20);
    std::vector<std::string> argv{CARDLOG_EMU_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto run = test::run_command(argv, dir.path().string());
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    for (const std::string& text : c.in_err)
        EXPECT_NE(run.err.find(text), std::string::npos) << text << " not in:\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, CardlogEmuUsage, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string{info.param.name}; });

// An image whose record of its sources differs from the tree (here: its
// record says main.cpp had other code) was built from other code: it is
// refused, with the file and the command that rebuilds it. One without a
// record (a user's application, built outside this tree's board build) is
// run.
TEST(CardlogEmuCli, AnImageBuiltFromOtherSourcesIsRefused) {
    namespace fs = std::filesystem;
    const test::TempDir dir;
    test::make_blank_card(dir.file("card.img"), 1 << 20);
    fs::copy_file(CARDLOG_BOARD_ELF, dir.file("old.elf"));
    fs::copy_file(CARDLOG_BOARD_ELF, dir.file("bare.elf"));
    std::string record = test::read_file(std::string{CARDLOG_BOARD_ELF} + ".sources");
    const std::size_t main_line = record.find(" main.cpp\n");
    ASSERT_NE(main_line, std::string::npos) << record;
    record[main_line - 1] = record[main_line - 1] == '0' ? '1' : '0';
    std::ofstream(dir.file("old.elf.sources"), std::ios::binary) << record;

    const auto old =
        test::run_command({CARDLOG_EMU_PATH, "--elf", "old.elf", "--image", "card.img"}, dir.path().string());
    EXPECT_EQ(old.exit_code, 2) << old.err;
    EXPECT_NE(old.err.find("cardlog-emu: old.elf was built from other firmware sources than this tree's (main.cpp "
                           "changed)"),
              std::string::npos)
        << old.err;
    EXPECT_NE(old.err.find("`make firmware`"), std::string::npos) << old.err;
    const auto bare =
        test::run_command({CARDLOG_EMU_PATH, "--elf", "bare.elf", "--image", "card.img"}, dir.path().string());
    EXPECT_EQ(bare.err.find("other firmware sources"), std::string::npos) << bare.err;
    EXPECT_EQ(bare.exit_code, 5) << bare.err;  // it runs: the blank card has no volume
}

// SIGTERM ends an emulated run at the next instruction block: its summary
// says so, the status is 130.
TEST(CardlogEmuCli, SigtermEndsTheRunWithItsSummary) {
    const test::TempDir dir;
    test::make_blank_card(dir.file("card.img"), 1 << 20);
    test::BackgroundCommand run({CARDLOG_EMU_PATH, "--elf", CARDLOG_BOARD_ELF, "--image", "card.img", "--card", "none",
                                 "--time-limit", "86400"},
                                dir.path().string());
    // The image is locked once the tool has set up its handling of SIGTERM.
    for (int i = 0; i < 400 && tools::lock_holder(dir.file("card.img")) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.signal(SIGTERM);
    const auto ended = run.wait();
    EXPECT_EQ(ended.exit_code, 130) << ended.err;
    EXPECT_NE(ended.out.find("outcome:      interrupted at t="), std::string::npos) << ended.out;
}

// The board's clock cycles against the host build's modelled time: both
// tools must tell the same simulated seconds for the same run, within 10 %.
struct TimeCase {
    const char* name;
    unsigned fat_bits;
    // Passed to both tools, so a row may use only options that both understand.
    std::vector<std::string> args;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

const TimeCase kTimeCases[] = {
    {"SdFat16", 16, {}},
    {"SdFat12SlowToReady", 12, {"--ready-after", "20"}},
    {"MmcFat32", 32, {"--card", "mmc"}},
};

class SimulatedTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(SimulatedTime, BothToolsAgreeWithinTenPercent) {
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
    const double host_s = test::json_number(host.out, "sim_seconds");
    const double board_s = test::json_number(board.out, "sim_seconds");
    ASSERT_GT(host_s, 0) << host.out;
    EXPECT_NEAR(board_s, host_s, 0.1 * host_s) << "cardlog-sim " << host_s << " s, cardlog-emu " << board_s << " s";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SimulatedTime, ::testing::ValuesIn(kTimeCases),
                         [](const auto& info) { return std::string{info.param.name}; });

// The usage line names the emulator's own options before the shared ones.
TEST(CardlogEmuCli, HelpsUsageLineNamesElfAndGdb) {
    const test::TempDir dir;
    const auto run = test::run_command({CARDLOG_EMU_PATH, "--help"}, dir.path().string());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("usage: cardlog-emu [--elf FILE] [--gdb PORT]\n       [--image FILE] [--card "))
        << run.out;
}

}  // namespace
}  // namespace cardlog
