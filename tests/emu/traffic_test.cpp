// The board image under emulation against the host build of the same
// sources: for every scenario both runs must put the same transactions on
// the bus, leave the same bytes on the card and show the same card type and
// listing (the board image's calls are not observable, its state is). A difference means the
// firmware depends on something the host build hides (type widths,
// alignment, initialised data, start-up order).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "harness/harness.h"
#include "images/fat_image.h"
#include "images/temp_dir.h"
#include "tests/support/card_images.h"
#include "tools/elf/elf_image.h"
#include "tools/emu/emulated_board.h"

namespace cardlog {
namespace {

using harness::RunEnd;
using harness::RunOptions;
using harness::RunResult;

std::vector<char> file_bytes(const std::string& path) {
    std::vector<char> bytes(std::filesystem::file_size(path));
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

RunResult emulate(const RunOptions& options) {
    const auto elf = elf::ElfImage::load(CARDLOG_BOARD_ELF);
    emu::EmulatedBoard board(elf, options);
    return board.run();
}

const std::string kOldText(3000, 'x');  // several clusters on every volume here

// A card with one FAT volume holding these root-directory files.
struct CardLayout {
    unsigned fat_bits = 16;
    std::map<std::string, std::string> files;  // name -> contents
};

std::uint64_t image_mib(unsigned fat_bits) { return fat_bits == 12 ? 4 : fat_bits == 16 ? 32 : 64; }

struct Case {
    const char* name;
    sim::CardKind kind;
    unsigned ready_after_polls;
    CardLayout layout;
    const char* profile = "fast";  // card timing
    std::uint64_t seed = 0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"SdFat16New", sim::CardKind::Sd, 2, {16, {}}},
    {"SdFat16Rewrite", sim::CardKind::Sd, 2, {16, {{"file1.txt", kOldText}, {"notes.txt", "kept"}}}},
    {"SdFat12New", sim::CardKind::Sd, 0, {12, {}}},
    {"SdFat12Rewrite", sim::CardKind::Sd, 5, {12, {{"readme.txt", "kept"}, {"file1.txt", kOldText}}}},
    {"SdFat32New", sim::CardKind::Sd, 2, {32, {}}},
    {"SdFat32Rewrite", sim::CardKind::Sd, 1, {32, {{"file1.txt", kOldText}, {"log.txt", "kept"}}}},
    {"MmcFat16New", sim::CardKind::Mmc, 3, {16, {{"data.bin", "kept"}}}},
    {"MmcFat12Rewrite", sim::CardKind::Mmc, 0, {12, {{"file1.txt", kOldText}}}},
    // Slow cards: the card counts its latencies in wire time, which both
    // runs share byte for byte, so the firmware polls as often in both.
    {"SdFat16Envelope", sim::CardKind::Sd, 2, {16, {}}, "envelope"},
    {"SdFat32Envelope", sim::CardKind::Sd, 2, {32, {}}, "envelope"},
    {"SdFat16RandomSeed7", sim::CardKind::Sd, 2, {16, {}}, "random", 7},
    {"SdFat32RandomSeed7", sim::CardKind::Sd, 2, {32, {{"file1.txt", kOldText}}}, "random", 7},
    {"MmcFat12RandomSeed3", sim::CardKind::Mmc, 0, {12, {{"file1.txt", kOldText}}}, "random", 3},
    // Block-addressed and SD v2 cards.
    {"SdhcFat32New", sim::CardKind::Sdhc, 2, {32, {}}},
    {"SdhcFat16Rewrite", sim::CardKind::Sdhc, 1, {16, {{"file1.txt", kOldText}, {"notes.txt", "kept"}}}},
    {"SdhcFat32Envelope", sim::CardKind::Sdhc, 2, {32, {{"file1.txt", kOldText}}}, "envelope"},
    {"Sd2Fat16New", sim::CardKind::Sd2, 2, {16, {}}},
};

class SameTraffic : public ::testing::TestWithParam<Case> {
protected:
    RunOptions options_for(const std::string& image) const {
        RunOptions options;
        options.image_path = image;
        options.card.kind = GetParam().kind;
        options.card.ready_after_polls = GetParam().ready_after_polls;
        options.card.timing = *sim::card_profile(GetParam().profile);
        options.card.timing.seed = GetParam().seed;
        return options;
    }

    test::TempDir dir_;
};

TEST_P(SameTraffic, TraceAndImageEqualTheHostBuild) {
    const CardLayout& layout = GetParam().layout;
    test::FatImage card({.fat_bits = layout.fat_bits, .image_mib = image_mib(layout.fat_bits)});
    for (const auto& [name, contents] : layout.files) card.put(name, contents);
    const std::string host_image = dir_.file("host.img"), board_image = card.path();
    card.save_as(host_image);

    const RunResult host = harness::run_main(options_for(host_image));
    const RunResult board = emulate(options_for(board_image));

    ASSERT_EQ(host.end, RunEnd::Idle) << host.stop_reason;
    ASSERT_EQ(board.end, RunEnd::Idle) << board.stop_reason;
    EXPECT_TRUE(board.violations.empty()) << ::testing::PrintToString(board.violations);
    EXPECT_TRUE(host.violations.empty()) << ::testing::PrintToString(host.violations);
    EXPECT_EQ(board.card_type, host.card_type);
    EXPECT_EQ(board.listed, host.listed);
    EXPECT_EQ(board.file_count, host.file_count);
    EXPECT_EQ(board.files, host.files);
    EXPECT_EQ(board.commands, host.commands);
    EXPECT_EQ(board.spi_bytes, host.spi_bytes);
    EXPECT_EQ(lines(board.trace), lines(host.trace));
    EXPECT_TRUE(file_bytes(board_image) == file_bytes(host_image)) << "the card images differ";
    EXPECT_EQ(card.type("FILE1.TXT"), "This is my 1st file.");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SameTraffic, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string{info.param.name}; });

// With no card both runs stay in identification until their time limits;
// up to where the shorter run stopped they send the same transactions.
TEST(SameTrafficNoCard, BothTimeOutWithTheSameTrafficSoFar) {
    const test::TempDir dir;
    RunOptions options;
    options.card.kind = sim::CardKind::None;
    options.time_limit_s = 4;
    options.image_path = dir.file("host.img");
    test::make_blank_card(options.image_path, 1 << 20);  // never read: there is no card to read it
    test::make_blank_card(dir.file("board.img"), 1 << 20);

    const RunResult host = harness::run_main(options);
    options.image_path = dir.file("board.img");
    const RunResult board = emulate(options);

    ASSERT_EQ(host.end, RunEnd::TimeLimit) << host.stop_reason;
    ASSERT_EQ(board.end, RunEnd::TimeLimit) << board.stop_reason;
    EXPECT_TRUE(board.violations.empty()) << ::testing::PrintToString(board.violations);
    EXPECT_EQ(board.card_type, 0);
    const auto host_lines = lines(host.trace), board_lines = lines(board.trace);
    // The last transaction of either run may have been cut by its limit.
    const std::size_t common = std::min(host_lines.size(), board_lines.size()) - 1;
    ASSERT_GT(common, 5u);
    EXPECT_TRUE(
        std::equal(host_lines.begin(), host_lines.begin() + static_cast<std::ptrdiff_t>(common), board_lines.begin()));
}

}  // namespace
}  // namespace cardlog
