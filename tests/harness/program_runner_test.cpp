// The program runner the tools and the tests share: where a program's input
// comes from and its output goes, the folder it runs in, and how it ended.
#include <gtest/gtest.h>

#include <filesystem>

#include "images/temp_dir.h"
#include "tools/common/process.h"

namespace cardlog::tools {
namespace {

struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string stdin_text;
    bool in_folder;      // runs in a fresh temporary folder
    int exit_code;       // -1: killed by a signal
    std::string out;     // exactly; "<folder>" stands for the folder's path
    std::string in_err;  // contained in its standard error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"OutputAndStatus", {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, "", false, 3, "out\n", "err"},
    {"StandardInput", {"/bin/cat"}, "line one\nline two\n", false, 0, "line one\nline two\n", ""},
    {"NoInputIsEndOfFile", {"/bin/cat"}, "", false, 0, "", ""},
    {"Folder", {"/bin/sh", "-c", "pwd -P"}, "", true, 0, "<folder>\n", ""},
    {"NotAProgram", {"/nonexistent/program"}, "", false, 127, "", "cannot run /nonexistent/program"},
    {"KilledBySignal", {"/bin/sh", "-c", "kill -9 $$"}, "", false, -1, "", ""},
};

class ProgramRunner : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramRunner, CapturedRun) {
    const Case& c = GetParam();
    const test::TempDir dir;
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    const ProgramRun run = run_program(
        c.argv, {.stdin_text = c.stdin_text, .folder = c.in_folder ? folder : "", .output = ProgramOutput::Captured});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.describe();
    EXPECT_EQ(run.exited, c.exit_code >= 0);
    EXPECT_EQ(run.out, c.out == "<folder>\n" ? folder + "\n" : c.out);
    EXPECT_NE(run.err.find(c.in_err), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramRunner, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string{info.param.name}; });

TEST(ProgramRunnerFolder, AFolderThatCannotBeEnteredIsReported) {
    const ProgramRun run = run_program(
        {"/bin/true"}, {.stdin_text = "", .folder = "/nonexistent/folder", .output = ProgramOutput::Captured});
    EXPECT_EQ(run.exit_code, 127);
    EXPECT_NE(run.err.find("cannot enter /nonexistent/folder"), std::string::npos) << run.err;
}

// A tool's own standard output stays its own: the program's goes elsewhere.
TEST(ProgramRunnerOutput, UncapturedOutputIsNotCollected) {
    const ProgramRun run = run_program({"/bin/sh", "-c", "echo to-stderr"});
    EXPECT_TRUE(run.ok());
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(run.err.empty());
}

}  // namespace
}  // namespace cardlog::tools
