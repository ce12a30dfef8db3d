// The listing step of `make run` (tools/run-sim.sh): it finds the volume
// through the card's partition table, wherever the partition starts, on a
// GPT card and at sector 0 of a card without a table, and ends with the
// status of the program it ran, named when it is not 0.
#include <gtest/gtest.h>

#include "images/fat_image.h"
#include "tests/support/command.h"

namespace cardlog {
namespace {

TEST(RunScript, ListsTheVolumeWhereThePartitionTableSaysItStarts) {
    test::FatImage card({.fat_bits = 12, .image_mib = 4, .start_sector = 100});
    card.put("file1.txt", "This is my 1st file.");
    const auto run = test::run_command(
        {"/bin/sh", CARDLOG_SOURCE_DIR "/tools/run-sim.sh", "/bin/true", "--image", card.path()}, "/");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("This is my 1st file."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("volume at byte 51200"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("file1    txt        20"), std::string::npos) << run.out;

    const auto failed = test::run_command(
        {"/bin/sh", CARDLOG_SOURCE_DIR "/tools/run-sim.sh", "/bin/false", "--image", card.path()}, "/");
    EXPECT_EQ(failed.exit_code, 1) << "the program's status is the script's";
    // make exits 2 for any failed recipe: the last line names the status.
    EXPECT_TRUE(failed.err.ends_with("false: exit status 1 (the simulation itself failed)\n")) << failed.err;
    EXPECT_EQ(run.err.find("exit status"), std::string::npos) << "a run that succeeded says nothing more";
}

TEST(RunScript, ListsTheVolumeOfACardWithoutATableAndOfAGptCard) {
    struct Case {
        test::FatImageRecipe recipe;
        const char* at;
    };
    const Case cases[] = {
        {{.fat_bits = 12, .image_mib = 4, .start_sector = 0, .layout = test::Layout::WholeCard}, "volume at byte 0)"},
        {{.fat_bits = 12, .image_mib = 8, .layout = test::Layout::GptSgdisk}, "volume at byte 1048576)"},
    };
    for (const Case& c : cases) {
        test::FatImage card(c.recipe);
        card.put("file1.txt", "This is my 1st file.");
        const auto run = test::run_command(
            {"/bin/sh", CARDLOG_SOURCE_DIR "/tools/run-sim.sh", "/bin/true", "--image", card.path()}, "/");
        EXPECT_NE(run.out.find("This is my 1st file."), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.at), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace cardlog
