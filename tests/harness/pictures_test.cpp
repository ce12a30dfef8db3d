// `make pictures` as a reader of docs/ trusts it: the timing diagram in
// docs/pictures is the one a run of this build draws now, byte for byte
// (its times and bytes are read off the run's VCD, so a change to the main
// sequence shows here). The PulseView screenshot beside it is not compared:
// it depends on PulseView's version, the fonts and the moment of the grab.
#include <gtest/gtest.h>

#include <sstream>

#include "images/temp_dir.h"
#include "tests/support/command.h"

namespace cardlog {
namespace {

// The first line where two texts differ, both sides, for the message.
std::string first_difference(const std::string& drawn, const std::string& committed) {
    std::istringstream a(drawn), b(committed);
    for (int number = 1;; ++number) {
        std::string l = "(the end)", r = "(the end)";
        const bool more_a = static_cast<bool>(std::getline(a, l));
        const bool more_b = static_cast<bool>(std::getline(b, r));
        if (!more_a && !more_b) return "no line differs";
        if (l != r) return "line " + std::to_string(number) + ":\n  drawn:     " + l + "\n  committed: " + r;
    }
}

TEST(Pictures, TheCommittedTimingDiagramIsTheOneThisBuildDraws) {
    const test::TempDir dir;
    const auto run = test::run_command({"/bin/sh", CARDLOG_SOURCE_DIR "/tools/make-pictures.sh", CARDLOG_SIM_PATH,
                                        dir.path().string(), "--diagram-only"},
                                       dir.path().string());
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string drawn = test::read_file(dir.file("cmd17-cmd24.svg"));
    const std::string committed = test::read_file(CARDLOG_SOURCE_DIR "/docs/pictures/cmd17-cmd24.svg");
    EXPECT_TRUE(drawn == committed) << "docs/pictures/cmd17-cmd24.svg is not what `make pictures` draws now (run it): "
                                    << first_difference(drawn, committed);
}

}  // namespace
}  // namespace cardlog
