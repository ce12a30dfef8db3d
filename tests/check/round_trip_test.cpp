// cardlog-check on real and on the tools' own captures: the CMD17 of a real
// card (a sigrok session, read through sigrok-cli), and the VCD of every
// kind of run cardlog-sim and cardlog-emu make, read back into the very
// trace lines and violations the run reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "images/temp_dir.h"
#include "tests/support/card_images.h"
#include "tests/support/command.h"
#include "tests/support/named_case.h"

namespace cardlog {
namespace {

using test::PrintTo;

// The trace as the wire shows it: a capture has no divider, and the card's
// fault notes are the model's, not the bus's.
std::string wire_lines(const std::string& trace) {
    std::istringstream in(trace);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("! fault: ")) continue;
        if (line.starts_with("clock div=")) line = "clock " + line.substr(line.find(' ', 6) + 1);
        out += line + '\n';
    }
    return out;
}

std::string json_array(const std::string& json, const std::string& key) {
    const std::size_t start = json.find("\"" + key + "\":[");
    if (start == std::string::npos) return "missing";
    return json.substr(start, json.find(']', start) - start + 1);
}

test::CommandResult check(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<std::string> argv{CARDLOG_CHECK_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_command(argv, folder);
}

// The capture of one CMD17 of a real card at 1.15 MHz (sigrok's example
// dumps, sdcard/spi_mode/cmds), where the build was told it is.
std::string capture_path() { return std::string(CARDLOG_CAPTURES) + "/cmd17.sr"; }

TEST(RealCapture, TheCmd17OfARealCardDecodesWithItsData) {
    test::TempDir dir;
    if (!std::filesystem::exists(capture_path()))
        GTEST_SKIP() << capture_path() << " is missing: configure with -DCARDLOG_CAPTURES=<the folder of cmd17.sr>";
    const auto run = check({capture_path(), "--trace", "-", "--trace-data", "full"}, dir.path().string());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // One CMD17 at byte address 0x0f at about 1.15 MHz, its block "Sigrok rocks..." with a good CRC.
    EXPECT_TRUE(
        run.out.starts_with("clock sclk=1150691Hz\nCMD17 arg=0000000f r1=00 read=512 data=5369677"
                            "26f6b20726f636b73"))
        << run.out;
    EXPECT_NE(run.out.find(" dcrc=ok bytes=562\n"), std::string::npos) << run.out;
    // Mid-session: no CMD0, so what needs the card's earlier state is not judged.
    EXPECT_NE(run.err.find("not judged:   identification clock at most 400 kHz"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("violations:   none"), std::string::npos) << run.err;
}

TEST(RealCapture, AMissingOrAmbiguousChannelIsAUsageError) {
    test::TempDir dir;
    const auto missing = check({capture_path(), "--miso", "DAT0"}, dir.path().string());
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.err,
              "cardlog-check: no signal is MISO \"DAT0\"; the capture has libsigrok.MOSI, libsigrok.MISO, "
              "libsigrok.CLK, libsigrok.CS# (see cardlog-check --help)\n");
    const auto same = check({capture_path(), "--cs", "CLK"}, dir.path().string());
    EXPECT_EQ(same.exit_code, 2);
    EXPECT_NE(same.err.find("is both the chip-select and the clock"), std::string::npos) << same.err;
    const auto no_file = check({dir.file("none.vcd")}, dir.path().string());
    EXPECT_EQ(no_file.exit_code, 2);
}

enum class Tool { Sim, Emu };
enum class Image { Fat16, Fat12, Fat32 };

struct Case {
    const char* name;
    Tool tool;
    Image image;
    std::vector<std::string> args;
};

void make_image(Image image, const std::string& path) {
    if (image == Image::Fat16) {
        test::make_fat16_card(path);
        return;
    }
    const bool fat12 = image == Image::Fat12;
    const unsigned mib = fat12 ? 8 : 64;
    // One partition from sector 2048 (sfdisk and mkfs.fat live in /sbin).
    const std::string script = "PATH=$PATH:/sbin:/usr/sbin && truncate -s " + std::to_string(mib) + "M " + path +
                               " && echo 'start=2048, type=" + (fat12 ? "01" : "0c") +
                               "' | sfdisk --no-reread --no-tell-kernel -q " + path + " && mkfs.fat -F " +
                               (fat12 ? "12" : "32") + " --offset 2048 " + path + " " +
                               std::to_string(mib * 1024 - 1024) + " > /dev/null";
    const auto run = test::run_command({"/bin/sh", "-c", script}, ".");
    ASSERT_EQ(run.exit_code, 0) << run.err;
}

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, TheVcdReadsBackIntoTheRunsTraceAndViolations) {
    const Case& c = GetParam();
    test::TempDir dir;
    make_image(c.image, dir.file("card.img"));
    std::vector<std::string> argv{c.tool == Tool::Sim ? CARDLOG_SIM_PATH : CARDLOG_EMU_PATH};
    if (c.tool == Tool::Emu) argv.insert(argv.end(), {"--elf", CARDLOG_BOARD_ELF});
    argv.insert(argv.end(), {"--vcd", "bus.vcd", "--trace", "run.trace", "--json", "--allow-unfired"});
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto run = test::run_command(argv, dir.path().string());
    ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 4 || run.exit_code == 5 || run.exit_code == 3) << run.err;
    const auto checked = check({"bus.vcd", "--power-up", "--trace", "wire.trace", "--json"}, dir.path().string());
    EXPECT_EQ(checked.exit_code, run.exit_code == 4 ? 4 : 0) << checked.err;
    EXPECT_EQ(test::read_file(dir.file("wire.trace")), wire_lines(test::read_file(dir.file("run.trace"))));
    EXPECT_EQ(json_array(checked.out, "violations"), json_array(run.out, "violations"));
    EXPECT_EQ(json_array(checked.out, "notes"), "\"notes\":[]");
}

// The default run writes its first directory sector from bus byte 2237 on.
const Case kRoundTrips[] = {
    {"SdFat16", Tool::Sim, Image::Fat16, {}},
    {"MmcFat12", Tool::Sim, Image::Fat12, {"--card", "mmc"}},
    {"Sd2Fat32", Tool::Sim, Image::Fat32, {"--card", "sd2"}},
    {"SdhcFat32", Tool::Sim, Image::Fat32, {"--card", "sdhc"}},
    {"RandomProfile", Tool::Sim, Image::Fat16, {"--card-profile", "random", "--seed", "7"}},
    {"NoR1", Tool::Sim, Image::Fat16, {"--fault", "no-r1:CMD17#4"}},
    {"NoDataToken", Tool::Sim, Image::Fat16, {"--fault", "no-data-token:CMD17#2"}},
    {"RejectWrite", Tool::Sim, Image::Fat16, {"--fault", "reject-write:0D"}},
    {"ErrorR1", Tool::Sim, Image::Fat16, {"--fault", "error-r1:CMD24:04"}},
    {"ErrorToken", Tool::Sim, Image::Fat16, {"--fault", "error-token:CMD17@0x114800"}},
    {"BadDataCrc", Tool::Sim, Image::Fat16, {"--fault", "bad-data-crc@0x100800"}},
    // Busy past both of the driver's waits: commands go to a busy card.
    {"LongBusyPastBothWaits", Tool::Sim, Image::Fat16, {"--fault", "long-busy:1200#2"}},
    {"PowerCut", Tool::Sim, Image::Fat16, {"--power-cut-after", "2500"}},
    {"PowerCutTorn", Tool::Sim, Image::Fat16, {"--power-cut-after", "2500", "--power-cut-torn"}},
    {"EmuSdFat16", Tool::Emu, Image::Fat16, {}},
    {"EmuSdhcRejectWrite", Tool::Emu, Image::Fat32, {"--card", "sdhc", "--fault", "reject-write:0B"}},
};
INSTANTIATE_TEST_SUITE_P(Runs, RoundTrip, ::testing::ValuesIn(kRoundTrips), test::CaseName());

}  // namespace
}  // namespace cardlog
