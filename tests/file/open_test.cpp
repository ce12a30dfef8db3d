// Opening files and the two handles: which mode strings and names open a
// file, which are refused without a byte on the wire, how handles are
// handed out and kept, what the stream calls refuse and what a close
// writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "Generated_Source/PSoC4/SDCard_File.h"  // the file layer and every layer below it
#include "tests/file/file_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

// Thirteen bytes, well inside one sector, so a kept file shows size 13 and an append starts at
// offset 13.
const std::string kExisting = "existing text";

// ---- Mode strings ------------------------------------------------------------------

struct ModeCase {
    const char* name;
    const char* mode;
    bool accepted;
    // Rows that are refused hold 0 here, and the final content check relies on it: with no write
    // bit set it expects the old text.
    std::uint8_t bits;  // low nibble of the mode byte when accepted
};

// The bits add up: r is 1, w is 2, a is 4 and a plus sign adds 8, so "w+" gives 0x0A. The plus may
// stand before the letter and a b changes nothing, but no letter at all, or two of r, w and a, is
// refused.
const ModeCase kModes[] = {
    {"R", "r", true, 0x01},      {"W", "w", true, 0x02},      {"A", "a", true, 0x04},      {"RPlus", "r+", true, 0x09},
    {"WPlus", "w+", true, 0x0A}, {"APlus", "a+", true, 0x0C}, {"PlusA", "+a", true, 0x0C}, {"WB", "wb", true, 0x02},
    {"Empty", "", false, 0},     {"PlusOnly", "+", false, 0}, {"RW", "rw", false, 0},      {"WW", "ww", false, 0},
    {"X", "x", false, 0},
};

class OpenMode : public FileTest, public ::testing::WithParamInterface<ModeCase> {};

// Each mode string is tried on a file that already has text, so that truncating, appending and
// plain opening leave different sizes and offsets. The checks on the image after the session show
// what the open alone did, as the accepted path makes no close call.
TEST_P(OpenMode, NeedsExactlyOneOfReadWriteAppend) {
    const ModeCase& c = GetParam();
    make_image(kFat16Cluster1);
    image().put("file1.txt", kExisting);
    const std::vector<std::uint8_t> before = metadata(image());
    fresh([&c](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        // Marked after the bring-up, so that the byte count covers the open alone.
        const WireMark wire(d.session());
        const std::uint8_t fp = d.open("file1.txt", c.mode);
        if (c.accepted) {
            ASSERT_EQ(fp, 0u);
            EXPECT_EQ(SDCard_FileMode[0] & 0x0Fu, c.bits);
            // With the 13 bytes of kExisting, "w" must give size 0 and offset 0, "a" size 13 and
            // offset 13, and "r+" size 13 and offset 0.
            const bool truncated = (c.bits & SDCard_MODE_WRITE) != 0;
            const bool at_end = (c.bits & SDCard_MODE_APPEND) != 0;
            EXPECT_EQ(SDCard_CurSize[0], truncated ? 0u : kExisting.size());
            EXPECT_EQ(SDCard_CurOffset[0], at_end ? kExisting.size() : 0u);
            // This leaves only the lambda; the image checks below still run for accepted modes.
            return;
        }
        // The handles are 0 and 1, so 2 is the value that means no handle was given.
        EXPECT_EQ(fp, 2u);
        EXPECT_EQ(SDCard_FileMode[0], 0u);
        EXPECT_EQ(SDCard_FileError[0], 0u);
        EXPECT_EQ(wire.bytes(), 0u) << "a refused mode reaches the card";
        // Mode "r" is used here because the refused cases compare the metadata afterwards, and a
        // writing open would change it.
        EXPECT_EQ(d.open("file1.txt", "r"), 0u) << "the handle stays free";
    });
    if (!c.accepted) {
        EXPECT_EQ(metadata(image()), before);
    }
    // An empty file is expected for the w modes even though nothing closed the handle, so the
    // truncation has to reach the card during the open.
    EXPECT_EQ(image().type("file1.txt"), (c.bits & SDCard_MODE_WRITE) != 0 ? "" : kExisting);
}

INSTANTIATE_TEST_SUITE_P(File, OpenMode, ::testing::ValuesIn(kModes), CaseName());

// ---- Names that are refused ----------------------------------------------------------

struct NameCase {
    // These are std::string and not const char* because most cases are put together at run time;
    // name only labels the trace, file is what is passed to open.
    std::string name;
    std::string file;
};

// The characters the FAT standard does not allow in any byte of a short
// name: every value below 0x20 (0x00 ends the text here) and these.
struct ForbiddenChar {
    std::uint8_t code;
    const char* what;
};

const ForbiddenChar kFatForbidden[] = {
    {0x22, "double quote"}, {0x2A, "asterisk"},    {0x2B, "plus sign"},     {0x2C, "comma"},
    {0x2E, "full stop"},    {0x2F, "slash"},       {0x3A, "colon"},         {0x3B, "semicolon"},
    {0x3C, "less-than"},    {0x3D, "equals sign"}, {0x3E, "greater-than"},  {0x3F, "question mark"},
    {0x5B, "left bracket"}, {0x5C, "backslash"},   {0x5D, "right bracket"}, {0x7C, "vertical bar"},
};

// Builds 13 hand-picked names plus two for each forbidden character. The table has 16 characters
// and the loop adds 31 control characters, so the result is 13 + 2 * 47 = 107 names.
std::vector<NameCase> refused_names() {
    // Some names isolate one rule: "abcdefghi.tx" has 12 characters, as many as the longest valid
    // name, so only its nine-character base can get it refused, and "file.text" fails only by its
    // extension.
    std::vector<NameCase> cases = {
        {"ThirteenChars", "abcdefgh.txtx"},
        {"FortyChars", std::string(40, 'a')},
        {"Empty", ""},
        {"DigitFirst", "1abc.txt"},
        {"UnderscoreFirst", "_abc.txt"},
        {"DotFirst", ".txt"},
        {"TwoDots", "a.b.c"},
        {"NineCharName", "abcdefghi.tx"},
        {"FourCharExtension", "file.text"},
        {"ControlChar", "ab\x01.txt"},
        {"ControlCharInExtension", "ab.t\x1ft"},
        {"SpaceFirst", " abc.txt"},
        {"Delete", "ab\x7f.txt"},
    };
    std::vector<ForbiddenChar> forbidden(std::begin(kFatForbidden), std::end(kFatForbidden));
    for (std::uint8_t control = 0x01; control < 0x20; ++control) forbidden.push_back({control, "control character"});
    // Each of them inside the name and in the extension.
    for (const ForbiddenChar& bad : forbidden) {
        // Two hex digits and the terminator fit easily. For 0x2B the two cases become "Char2B
        // (plus sign)" with the file "ab+c.txt" and "Char2BInExtension (plus sign)" with "abc.t+".
        char code[8];
        std::snprintf(code, sizeof code, "%02X", unsigned{bad.code});
        const std::string c(1, static_cast<char>(bad.code));
        // The bad character is put third, so that a rule about the first character cannot be what
        // refuses the name. For the full stop this gives "ab.c.txt", and "abc.t." in the
        // extension: both are refused for a second dot, since a single trailing dot is accepted.
        cases.push_back({std::string("Char") + code + " (" + bad.what + ")", "ab" + c + "c.txt"});
        cases.push_back({std::string("Char") + code + "InExtension (" + bad.what + ")", "abc.t" + c});
    }
    return cases;
}

// Every refused name in one session: none may open a handle, set an error
// bit or put a byte on the wire, so none can change what the next one meets.
TEST_F(FileTest, RefusedNamesOpenNothingAndSendNothing) {
    make_image(kFat16Cluster1);
    const FatGeometry g = geometry();
    const std::vector<std::uint8_t> before = metadata(image());
    fresh([&](Driver& d) {
        ASSERT_NE(d.bring_up() & SDCard_TYPE_MASK, 0u);
        for (const NameCase& c : refused_names()) {
            SCOPED_TRACE("refused name " + c.name);
            // A new mark for each name, so that traffic is blamed on the name that caused it.
            const WireMark wire(d.session());
            // Mode "w" is the one that would create a missing file, so a name that slips through
            // also shows up as a new directory entry.
            EXPECT_EQ(d.open(c.file, "w"), 2u);
            EXPECT_EQ(SDCard_FileMode[0], 0u);
            EXPECT_EQ(SDCard_FileError[0], 0u);
            EXPECT_EQ(wire.bytes(), 0u) << "the name was refused after card traffic";
        }
        // This must come before the last open, which does add an entry. It reads the card of the
        // running session, with the geometry taken from the image beforehand.
        EXPECT_EQ(metadata(d.session(), g), before) << "an entry was made";
        EXPECT_EQ(d.open("file1.txt", "w"), 0u) << "after them a valid name opens the first handle";
    });
}

// ---- Names that are accepted -------------------------------------------------------

struct AcceptedNameCase {
    const char* name;
    const char* file;
    // Eight characters of name and three of extension, each padded with spaces, in upper case and
    // without the dot.
    const char* name11;  // the directory form the entry gets
};

// The rows cover the edges of the 8.3 form: "abcdefgh.txt" fills all 11 places, "q" leaves ten
// spaces, and "file." counts as a name with an empty extension.
const AcceptedNameCase kAcceptedNames[] = {
    {"TwelveChars", "abcdefgh.txt", "ABCDEFGHTXT"},
    {"OneLetter", "q", "Q          "},
    {"TrailingDot", "file.", "FILE       "},
    {"MixedCase", "Data1.Log", "DATA1   LOG"},
    {"TildeAndDollar", "a~1.t$t", "A~1     T$T"},
    // The standard allows a space anywhere but first.
    {"SpaceInside", "ab c.t x", "AB C    T X"},
};

class AcceptedName : public FileTest, public ::testing::WithParamInterface<AcceptedNameCase> {};

TEST_P(AcceptedName, MakesTheEntryTheToolsAccept) {
    const AcceptedNameCase& c = GetParam();
    make_image(kFat16Cluster1);
    fresh([&c](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open(c.file, "w");
        ASSERT_EQ(fp, 0u);
        // One byte is written so that the entry has a size and a cluster when the image is
        // checked, unlike a file closed empty.
        EXPECT_EQ(d.put_string("x", fp), 0u);
        EXPECT_EQ(d.close(fp), 0u);
    });
    const std::vector<DirEntry> entries = image().root_entries();
    // The comparison is exact, so wrong padding or a letter left in lower case gives a count of 0,
    // and a doubled entry gives 2.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [&c](const DirEntry& e) { return e.name11() == c.name11; }),
              1);
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, AcceptedName, ::testing::ValuesIn(kAcceptedNames), CaseName());

// The other characters the FAT standard allows in short names besides
// letters and digits, inside the name and in the extension, in one session.
TEST_F(FileTest, EveryCharacterTheStandardAllowsOpensAFile) {
    // Sixteen characters, each tried behind a leading letter. The underscore belongs here although
    // "_abc.txt" is refused above: it is only barred from the first place.
    const std::string allowed = "$%'-_@~`!(){}^#&";
    make_image(kFat16Cluster1);
    fresh([&allowed](Driver& d) {
        ASSERT_NE(d.bring_up() & SDCard_TYPE_MASK, 0u);
        for (const char c : allowed) {
            const std::string file = std::string("a") + c + "b.t" + c;
            const std::uint8_t fp = d.open(file, "w");
            EXPECT_EQ(fp, 0u) << file;
            // A refused name is reported and the loop goes on to the next character; closing is
            // skipped, as there is no handle to close.
            if (fp == 0u) {
                EXPECT_EQ(d.close(fp), 0u) << file;
            }
        }
    });
    const std::vector<DirEntry> entries = image().root_entries();
    for (const char c : allowed) {
        // For the dollar sign the file is "a$b.t$" and the expected entry is "A$B", five spaces,
        // "T$" and one space, 11 characters in all.
        const std::string name11 = std::string("A") + c + "B     T" + c + " ";
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [&name11](const DirEntry& e) { return e.name11() == name11; }),
                  1)
            << name11;
    }
    expect_sound(image());
}

// ---- Any letter case, one entry ----------------------------------------------------

struct SpellingCase {
    const char* name;
    const char* existing;
    // Each row needs exactly three spellings, because the final content "0abc" holds one letter
    // for each of them.
    std::vector<std::string> spellings;
};

const SpellingCase kSpellings[] = {
    {"WithExtension", "file1.txt", {"FILE1.TXT", "file1.txt", "FiLe1.tXt"}},
    {"WithoutExtension", "readme", {"README", "readme.", "ReadMe"}},
};

class Spelling : public FileTest, public ::testing::WithParamInterface<SpellingCase> {};

// Each spelling appends its own letter to the same file. A spelling that missed the entry would
// create a second one, and its letter would be absent from the first.
TEST_P(Spelling, EverySpellingOpensTheSameEntry) {
    const SpellingCase& c = GetParam();
    make_image(kFat16Cluster1);
    image().put(c.existing, "0");
    // The byte position of the entry in the image, to be compared with the position the driver
    // remembers.
    const std::uint64_t entry_offset = image().root_entry(c.existing)->offset;
    fresh([&c, entry_offset](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        for (std::size_t i = 0; i < c.spellings.size(); ++i) {
            // Append keeps what the earlier spellings wrote; "w" would empty the file on each pass
            // and only the last letter would be left.
            const std::uint8_t fp = d.open(c.spellings[i], "a");
            ASSERT_EQ(fp, 0u) << c.spellings[i];
            // SDCard_CurDir counts sectors of 512 bytes and SDCard_CurDirOffset is the byte within
            // the sector, so together they give the same unit as entry_offset.
            EXPECT_EQ(SDCard_CurDir[0] * 512u + SDCard_CurDirOffset[0], entry_offset) << c.spellings[i];
            EXPECT_EQ(d.put(static_cast<std::uint8_t>('a' + i), fp), 0u);
            EXPECT_EQ(d.close(fp), 0u);
        }
    });
    EXPECT_EQ(image().type(c.existing), "0abc");
    const std::vector<DirEntry> entries = image().root_entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [&c](const DirEntry& e) { return !e.deleted() && e.name11() == short_name(c.existing); }),
              1);
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, Spelling, ::testing::ValuesIn(kSpellings), CaseName());

// ---- Both handles taken ----------------------------------------------------------

struct OpenCall {
    const char* file;
    const char* mode;
};

// Shared by two suites: one opens two different files to fill both handles, the other opens the
// same entry twice.
struct TwoOpensCase {
    const char* name;
    OpenCall first, second;
};

// one.txt and two.txt exist (with clusters); new.txt does not.
const TwoOpensCase kBothTaken[] = {
    {"ReadAndAppend", {"one.txt", "r"}, {"two.txt", "a"}},
    {"ReadAndCreated", {"one.txt", "r"}, {"new.txt", "w"}},
    {"CreatedAndUpdate", {"new.txt", "w"}, {"two.txt", "r+"}},
};

class BothTaken : public FileTest, public ::testing::WithParamInterface<TwoOpensCase> {};

// Fills handles 0 and 1, checks that a third open leaves both as they were, then closes handle 0
// and expects the same open to succeed there.
TEST_P(BothTaken, AThirdOpenIsRefusedUntilOneCloses) {
    const TwoOpensCase& c = GetParam();
    make_image(kFat16Cluster1);
    image().put("one.txt", "first file");
    image().put("two.txt", "second file");
    fresh([&c](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        ASSERT_EQ(d.open(c.first.file, c.first.mode), 0u);
        // A file just created has no cluster yet, so a handle cannot be taken for free because its
        // start cluster is 0. In CreatedAndUpdate that would hand out handle 0 twice.
        ASSERT_EQ(d.open(c.second.file, c.second.mode), 1u) << "an open file without a cluster keeps its handle";
        const std::uint8_t modes[2] = {SDCard_FileMode[0], SDCard_FileMode[1]};
        const WireMark wire(d.session());
        EXPECT_EQ(d.open("three.txt", "w"), 2u);
        EXPECT_EQ(wire.bytes(), 0u);
        EXPECT_EQ(SDCard_FileMode[0], modes[0]);
        EXPECT_EQ(SDCard_FileMode[1], modes[1]);
        EXPECT_EQ(d.close(0), 0u);
        EXPECT_EQ(d.open("three.txt", "w"), 0u) << "the closed handle is free again";
        EXPECT_EQ(d.close(0), 0u);
        EXPECT_EQ(d.close(1), 0u);
    });
    EXPECT_TRUE(image().root_entry("three.txt").has_value());
    // The append and update opens wrote nothing, so both texts must come through their closes
    // unchanged.
    EXPECT_EQ(image().type("one.txt"), "first file");
    EXPECT_EQ(image().type("two.txt"), "second file");
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, BothTaken, ::testing::ValuesIn(kBothTaken), CaseName());

// ---- One entry, one handle -------------------------------------------------------

// file1.txt exists and spans two clusters; new.txt does not exist.
const TwoOpensCase kSameEntry[] = {
    {"ReadThenWrite", {"file1.txt", "r"}, {"file1.txt", "w"}},
    {"AppendThenWrite", {"file1.txt", "a"}, {"FILE1.TXT", "w"}},
    {"ReadThenRead", {"file1.txt", "r"}, {"File1.Txt", "r"}},
    {"UpdateThenAppend", {"file1.txt", "r+"}, {"file1.txt", "a"}},
    {"CreatedThenAppend", {"new.txt", "w"}, {"NEW.TXT", "a"}},
};

class SameEntry : public FileTest, public ::testing::WithParamInterface<TwoOpensCase> {};

// The first open on handle 0, then on handle 1 with handle 0 free again (a
// reader of other.txt held it), so the second open takes either handle.
TEST_P(SameEntry, SecondOpenIsRefusedAndChangesNothing) {
    const TwoOpensCase& c = GetParam();
    make_image(kFat16Cluster1);
    // With 512-byte clusters 700 bytes take two, so the chain compared at the end has a link that
    // a wrongful truncation would break.
    const std::string content = pattern(700, 1);
    image().put("file1.txt", content);
    image().put("other.txt", "other file");
    const std::vector<std::uint32_t> chain = image().clusters_of("file1.txt");
    fresh([&c](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        for (const std::uint8_t first : {std::uint8_t{0}, std::uint8_t{1}}) {
            SCOPED_TRACE(first == 0 ? "the first open on handle 0" : "the first open on handle 1");
            const std::uint8_t free = static_cast<std::uint8_t>(1 - first);  // the handle the second open takes
            if (first == 1) {
                // Handle 0 must be busy before the first open for that open to get handle 1; the
                // close further down then frees it for the refused one.
                ASSERT_EQ(d.open("other.txt", "r"), 0u);
            }
            ASSERT_EQ(d.open(c.first.file, c.first.mode), first);
            if (first == 1) {
                ASSERT_EQ(d.close(0), 0u);
            }
            const std::uint32_t size = SDCard_CurSize[first], start = SDCard_CurStart[first],
                                offset = SDCard_CurOffset[first];
            const WireMark wire(d.session());
            EXPECT_EQ(d.open(c.second.file, c.second.mode), 2u);
            // Only writes are ruled out, not all traffic as for a bad mode or name: the entry may
            // have to be looked up on the card before the clash can be seen.
            EXPECT_TRUE(wire.writes().empty()) << "the refused open wrote to the card";
            EXPECT_EQ(SDCard_FileMode[free], 0u);
            EXPECT_EQ(SDCard_FileError[free], 0u);
            // Size, start and offset of the handle already open are compared because a second open
            // with "w" would otherwise empty the file under it.
            EXPECT_EQ(SDCard_CurSize[first], size);
            EXPECT_EQ(SDCard_CurStart[first], start);
            EXPECT_EQ(SDCard_CurOffset[first], offset);
            EXPECT_EQ(d.close(first), 0u);
        }
    });
    EXPECT_EQ(image().type("file1.txt"), content);
    // The same content in other clusters would mean that the file had been freed and written
    // again, so the chain is compared too.
    EXPECT_EQ(image().clusters_of("file1.txt"), chain);
    const std::vector<DirEntry> entries = image().root_entries();
    // One entry is expected in the case that creates new.txt, even after two passes, and none in
    // the others.
    EXPECT_EQ(
        std::count_if(entries.begin(), entries.end(), [](const DirEntry& e) { return e.name11() == "NEW     TXT"; }),
        std::string(c.first.file) == "new.txt" ? 1 : 0);
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, SameEntry, ::testing::ValuesIn(kSameEntry), CaseName());

// ---- Writes the stream calls refuse ----------------------------------------------

struct RefusedWriteCase {
    const char* name;
    const char* mode;     // of file1.txt on handle 0; "w" leaves 5 bytes pending in the buffer
    std::uint8_t handle;  // the handle written to
    const char* text;     // written with fputcs; nullptr: one fputc
};

// Three reasons to refuse, each tried with both calls: a handle number out of range, a handle not
// open, and a file open for reading. The last row is a valid writer given an empty string, which
// counts as a failure as well.
const RefusedWriteCase kRefusedWrites[] = {
    {"FputcHandle2", "w", 2, nullptr}, {"FputcNeverOpenedHandle", "w", 1, nullptr}, {"FputcReadOnly", "r", 0, nullptr},
    {"FputcsHandle2", "w", 2, "abc"},  {"FputcsNeverOpenedHandle", "w", 1, "abc"},  {"FputcsReadOnly", "r", 0, "abc"},
    {"FputcsEmptyString", "w", 0, ""},
};

class RefusedWrite : public FileTest, public ::testing::WithParamInterface<RefusedWriteCase> {};

TEST_P(RefusedWrite, Returns0xAAWithoutTouchingCardOrHandle) {
    const RefusedWriteCase& c = GetParam();
    // Compared as a std::string, since comparing the two pointers would compare addresses and not
    // the text.
    const bool writer = std::string(c.mode) == "w";
    make_image(kFat16Cluster1);
    image().put("file1.txt", kExisting);
    fresh([&c, writer](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        ASSERT_EQ(d.open("file1.txt", c.mode), 0u);
        if (writer) {
            // Leaves a sector pending, so that a refused call that flushed or dropped the buffer
            // would show in the dirty flag or the byte count.
            ASSERT_EQ(d.write("12345", 0), 5u);
        }
        const std::uint8_t dirty = SDCard_DirtyFlag;
        const std::uint32_t size = SDCard_CurSize[0], offset = SDCard_CurOffset[0];
        const WireMark wire(d.session());
        // A null text selects the single-character call; the empty string is not null and so goes
        // to put_string.
        const std::uint8_t result = c.text != nullptr ? d.put_string(c.text, c.handle) : d.put('x', c.handle);
        EXPECT_EQ(result, SDCard_FAIL);
        EXPECT_EQ(wire.bytes(), 0u);
        EXPECT_EQ(SDCard_DirtyFlag, dirty);
        EXPECT_EQ(SDCard_CurSize[0], size);
        EXPECT_EQ(SDCard_CurOffset[0], offset);
        EXPECT_EQ(SDCard_FileMode[1], 0u) << "the write opened the other handle";
        EXPECT_EQ(d.close(0), 0u);
    });
    // The close writes the five pending bytes over the truncated file, so an x or abc that slipped
    // into the buffer would appear here.
    EXPECT_EQ(image().type("file1.txt"), writer ? "12345" : kExisting);
}

INSTANTIATE_TEST_SUITE_P(File, RefusedWrite, ::testing::ValuesIn(kRefusedWrites), CaseName());

// ---- Closes that write nothing -------------------------------------------------

struct QuietCloseCase {
    const char* name;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing.
    std::uint8_t (*setup)(Driver&);  // opens what the case needs; the handle to close
    std::uint8_t result;
};

// Leaves seven unwritten bytes on handle 0 and hands back the number the test should close
// instead, so a close of a bad handle meets a buffer it must not touch.
std::uint8_t writer_then(Driver& d, std::uint8_t closed) {
    EXPECT_EQ(d.open("log.txt", "w"), 0u);
    EXPECT_EQ(d.write("pending", 0), 7u);
    return closed;
}

// Handles 2 and 255 are out of range and must give 0xA0; the valid handles give 0. In the last row
// the open has already written the entry, so the close has nothing to add.
const QuietCloseCase kQuietCloses[] = {
    {"Handle2WhileABufferIsPending", [](Driver& d) { return writer_then(d, 2); }, 0xA0},
    {"Handle255WhileABufferIsPending", [](Driver& d) { return writer_then(d, 255); }, 0xA0},
    {"ReadOnly", [](Driver& d) { return d.open("file1.txt", "r"); }, 0},
    {"ReadOnlyWhileTheOtherHandleIsPending",
     [](Driver& d) {
         // The order of the opens fixes the handles: the reader gets 0 and the writer 1. Closing
         // the reader must leave the other handle's pending sector alone.
         EXPECT_EQ(d.open("file1.txt", "r"), 0u);
         EXPECT_EQ(d.open("log.txt", "w"), 1u);
         EXPECT_EQ(d.write("pending", 1), 7u);
         return std::uint8_t{0};
     },
     0},
    {"CreatedWithoutAByte", [](Driver& d) { return d.open("new.txt", "w"); }, 0},
};

class QuietClose : public FileTest, public ::testing::WithParamInterface<QuietCloseCase> {};

TEST_P(QuietClose, SendsNothingToTheCard) {
    const QuietCloseCase& c = GetParam();
    make_image(kFat16Cluster1);
    image().put("file1.txt", kExisting);
    fresh([&c](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = c.setup(d);
        // A failed open also returns 2, which would then be closed as if it were a bad-handle
        // case. A number of 2 or more is therefore let through only where 0xA0 is expected.
        ASSERT_TRUE(fp < 2 || c.result == 0xA0) << "setup failed";
        const std::uint8_t dirty = SDCard_DirtyFlag;
        const WireMark wire(d.session());
        EXPECT_EQ(d.close(fp), c.result);
        EXPECT_EQ(wire.bytes(), 0u);
        EXPECT_EQ(SDCard_DirtyFlag, dirty) << "a pending sector was written back or dropped";
        // The per-handle arrays have places 0 and 1 only, so the bad handles must not index them.
        if (fp < 2) {
            EXPECT_EQ(SDCard_FileMode[fp], 0u);
            EXPECT_EQ(SDCard_CurStart[fp], 0u);
        }
        // Closes a writer that is still open, so that its pending bytes reach the card; the check
        // of log.txt after the session depends on this.
        for (std::uint8_t h = 0; h < 2; ++h) {
            if (SDCard_FileMode[h] != 0) {
                EXPECT_EQ(d.close(h), 0u) << "handle " << int{h};
            }
        }
    });
    EXPECT_EQ(image().type("file1.txt"), kExisting);
    if (image().root_entry("log.txt")) {
        EXPECT_EQ(image().type("log.txt"), "pending") << "the pending bytes were lost";
    }
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, QuietClose, ::testing::ValuesIn(kQuietCloses), CaseName());

// ---- The entry of a file closed without a byte -----------------------------------

struct UnwrittenCase {
    const char* name;
    std::size_t existing;  // bytes of file1.txt before the run; 0: no file
};

const UnwrittenCase kUnwritten[] = {
    {"Created", 0},
    {"TruncatedOverThreeClusters", 1300},
};

class Unwritten : public FileTest, public ::testing::WithParamInterface<UnwrittenCase> {};

// Opens with "w" and closes at once, on a missing file and on one with old content; both must end
// as the same empty entry.
TEST_P(Unwritten, KeepsAttribute20SizeAndClusterZero) {
    const UnwrittenCase& c = GetParam();
    make_image(kFat16Cluster1);
    if (c.existing != 0) image().put("file1.txt", pattern(c.existing, 2));
    // Counted after the old file is in place, so its clusters are still in use here and must be
    // free in addition afterwards.
    const std::uint32_t free_before = image().fat().free_count();
    fresh([](Driver& d) {
        ASSERT_NE(d.bring_up(), 0u);
        const std::uint8_t fp = d.open("file1.txt", "w");
        ASSERT_EQ(fp, 0u);
        EXPECT_EQ(d.close(fp), 0u);
    });
    const std::optional<DirEntry> entry = image().root_entry("file1.txt");
    ASSERT_TRUE(entry.has_value());
    // 0x20 is the archive attribute, the usual mark of an ordinary file.
    EXPECT_EQ(entry->attr(), 0x20);
    EXPECT_EQ(entry->size(), 0u);
    EXPECT_EQ(entry->first_cluster(), 0u);
    // Rounds up to whole 512-byte clusters: 1300 bytes give 1811 / 512 = 3 clusters returned, and
    // 0 bytes give 511 / 512 = 0, so creating an empty file takes none.
    EXPECT_EQ(image().fat().free_count(), free_before + (c.existing + 511) / 512) << "the old chain is not free";
    expect_sound(image());
}

INSTANTIATE_TEST_SUITE_P(File, Unwritten, ::testing::ValuesIn(kUnwritten), CaseName());

}  // namespace
}  // namespace cardlog::test
