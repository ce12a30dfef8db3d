// A user's application built from docs/api.md alone: the libraries `make
// dist` gathers (here from this build's board and host libraries), the
// document's two compiler lines run as shown from the folder that holds
// dist/ and main.cpp, the board image under cardlog-emu and the host
// program on the simulated card, both on one card: each run appends its
// lines to the user's file, and the volume stays sound.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "images/temp_dir.h"
#include "tests/support/command.h"

namespace cardlog {
namespace {

namespace fs = std::filesystem;

// Not the project's logger: a record every sample, through fputcs into
// DATA.CSV, flushed every fifth, string literals cast as the project's
// application casts them. The record is initialised data, which the board's
// start-up copies into RAM (the project's own image has none).
constexpr const char* kUserMain = R"app(#include "SDCard_FS.h"

static uint8 record[] = "reading,42\n";

SDCard_KEEP int main(void)
{
    uint8 fp;
    uint8 i;

    ETH_CS_Write(1u);
    CyEnableInterrupts();
    SDCard_Start();
    SDCard_Select(0u);
    while (SDCard_InitCard() == 0u)
    {
    }
    fp = SDCard_fopen((uint8*)"data.csv", (uint8*)"a");
    for (i = 0u; i < 30u; i++)
    {
        (void)SDCard_fputcs(record, fp);
        if ((i % 5u) == 4u)
        {
            SDCard_fflush(fp);
        }
    }
    (void)SDCard_fclose(fp);
    SDCard_Select(0u);
    SDCard_Stop();
    for (;;)
    {
        CyIdleForever();
    }
}
)app";

// The compiler lines of the document's first sh block under "Building an
// application".
std::vector<std::string> build_lines() {
    std::ifstream in(fs::path(CARDLOG_SOURCE_DIR) / "docs/api.md");
    std::vector<std::string> lines;
    bool section = false, block = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("## ")) section = line == "## Building an application";
        if (!section) continue;
        if (line.starts_with("```")) {
            if (block) break;
            block = line == "```sh";
            continue;
        }
        if (block && (line.starts_with("arm-none-eabi-g++ ") || line.starts_with("g++ "))) lines.push_back(line);
    }
    return lines;
}

std::string shell(const std::string& command, const test::TempDir& dir, int* status) {
    const auto r = test::run_command({"/bin/sh", "-c", command}, dir.path().string());
    *status = r.exit_code;
    return r.out + r.err;
}

TEST(UserApplication, BuildsFromTheDocumentRunsOnTheEmulatorAndTheSimulatedCard) {
    const fs::path board = fs::path(CARDLOG_BOARD_ELF).parent_path();
    if (!fs::exists(board / "lib/libcardlog_driver.a"))
        GTEST_SKIP() << "no board libraries beside " << CARDLOG_BOARD_ELF;
    const test::TempDir dir;
    int status = 0;
    std::string out = shell("sh " + std::string(CARDLOG_SOURCE_DIR) + "/tools/make-dist.sh " + board.string() + " " +
                                CARDLOG_HOST_BUILD_DIR + " dist",
                            dir, &status);
    ASSERT_EQ(status, 0) << out;
    test::write_file(dir.file("main.cpp"), kUserMain);
    const std::vector<std::string> lines = build_lines();
    ASSERT_EQ(lines.size(), 2u) << "docs/api.md shows the board line and the host line";
    out = shell(lines[0], dir, &status);
    ASSERT_EQ(status, 0) << lines[0] << "\n" << out;
    // The host libraries of this build carry its sanitizers: so does the link.
    out = shell(lines[1] + " " + CARDLOG_HOST_LINK_FLAGS, dir, &status);
    ASSERT_EQ(status, 0) << lines[1] << "\n" << out;

    out = shell("arm-none-eabi-size -A app.elf | awk '$1 == \".data\" { print $2 }'", dir, &status);
    EXPECT_EQ(out, "12\n") << "the record's 12 bytes are the image's initialised data";
    out = shell(std::string(CARDLOG_EMU_PATH) + " --elf app.elf", dir, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("outcome:      reached the idle loop"), std::string::npos) << out;
    out = shell("./app-sim", dir, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("fopen(\"data.csv\", \"a\") -> 0"), std::string::npos) << out;

    const std::string volume = "card.img@@1048576";  // the tools' card: its partition from sector 2048
    out = shell("MTOOLS_SKIP_CHECK=1 mtype -i " + volume + " ::DATA.CSV", dir, &status);
    ASSERT_EQ(status, 0) << out;
    std::string expected;
    for (int i = 0; i < 60; ++i) expected += "reading,42\n";
    EXPECT_EQ(out, expected) << "both runs' lines, the second's after the first's";
    out = shell(
        "dd if=card.img of=volume.img bs=1M skip=1 status=none && PATH=$PATH:/sbin:/usr/sbin fsck.fat -n volume.img",
        dir, &status);
    EXPECT_EQ(status, 0) << out;
}

}  // namespace
}  // namespace cardlog
