// The record of an image's sources: what counts as a change of code (and
// of the flags in the build files), what does not (comments, blanks), and
// how a tree that differs from its record is told apart.
#include <gtest/gtest.h>

#include <fstream>

#include "images/temp_dir.h"
#include "tests/support/named_case.h"
#include "tools/emu/source_record.h"

namespace cardlog {
namespace {

using test::PrintTo;

struct SameCode {
    const char* name;
    const char* before;
    const char* after;
    bool build_file;
    bool same;
};

const SameCode kEdits[] = {
    {"LineComment", "int a; // one\nint b;\n", "int a; // two, longer\nint b;\n", false, true},
    {"BlockCommentAcrossLines", "int a; /* one */\n", "int a; /* one\n   and more\n */\n", false, true},
    {"CommentAdded", "int a;\n", "/* new */\n\nint a;\n", false, true},
    {"Blanks", "int  a ;\n", "\tint a ;  \n\n", false, true},
    {"CodeChanged", "int a = 1; // x\n", "int a = 2; // x\n", false, false},
    // Comment markers inside literals are code.
    {"SlashesInAString", "const char* s = \"a//b\";\n", "const char* s = \"a//c\";\n", false, false},
    {"StarInACharacter", "char c = '/'; int x = 1; /* y */\n", "char c = '/'; int x = 2; /* y */\n", false, false},
    {"BuildFileComment", "set(X -Os) # size\n", "# why\nset(X -Os) # size, measured\n", true, true},
    {"BuildFileFlag", "set(X -Os)\n", "set(X -O2)\n", true, false},
    {"HashInAQuotedArgument", "set(X \"a#b\")\n", "set(X \"a#c\")\n", true, false},
};

class RecordedCode : public ::testing::TestWithParam<SameCode> {};

TEST_P(RecordedCode, CommentsAndBlanksAreNoChange) {
    const SameCode& c = GetParam();
    EXPECT_EQ(emu::code_of(c.before, c.build_file) == emu::code_of(c.after, c.build_file), c.same)
        << emu::code_of(c.before, c.build_file) << "--\n"
        << emu::code_of(c.after, c.build_file);
}

INSTANTIATE_TEST_SUITE_P(Edits, RecordedCode, ::testing::ValuesIn(kEdits), test::CaseName{});

// A tree held against its record: a changed, a vanished and a new input are
// each named; a comment edit is not.
TEST(SourceRecord, TreeDiffersFromItsRecordByEachChangedInput) {
    const test::TempDir dir;
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir.file(name), std::ios::binary) << text;
    };
    write("main.cpp", "int main() { return 0; }\n");
    write("flags.cmake", "set(OPT -Os)\n");
    write("gone.h", "#define X 1\n");
    std::vector<emu::RecordedFile> record;
    for (const char* name : {"main.cpp", "flags.cmake", "gone.h"})
        record.push_back({name, *emu::code_digest(dir.file(name))});
    const auto parsed = emu::parse_record(emu::record_text(record));
    ASSERT_TRUE(parsed.has_value());
    const std::vector<std::string> inputs{"main.cpp", "flags.cmake", "gone.h"};
    EXPECT_TRUE(emu::record_differences(dir.path(), *parsed, inputs).empty());

    write("main.cpp", "// the entry point\nint main() { return 0; }  /* nothing to do */\n");
    EXPECT_TRUE(emu::record_differences(dir.path(), *parsed, inputs).empty());

    write("flags.cmake", "set(OPT -O2)\n");
    std::filesystem::remove(dir.file("gone.h"));
    write("new.cpp", "int x;\n");
    EXPECT_EQ(emu::record_differences(dir.path(), *parsed, {"main.cpp", "flags.cmake", "new.cpp"}),
              (std::vector<std::string>{"flags.cmake changed", "gone.h is gone", "new.cpp is new"}));
    EXPECT_FALSE(emu::parse_record("not a record\n").has_value());
}

}  // namespace
}  // namespace cardlog
