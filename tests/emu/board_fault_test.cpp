// The emulated board catches the faults a real board would not survive.
// Each case patches one word of the board image's flash (a register
// address, a configuration value, a pointer) and expects the violation the
// patched image must produce.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "elf_image.h"
#include "emulated_board.h"
#include "psoc4_regs.h"
#include "card_images.h"
#include "temp_dir.h"

namespace cardlog {
namespace {

using harness::RunEnd;

struct Patch {
    std::uint32_t from, to;
    std::optional<std::uint32_t> only_at;  // flash address; empty = every aligned word equal to `from`
};

// Copies the ELF file with the patch applied to its loadable flash words;
// returns how many words changed.
unsigned write_patched(const std::string& from_path, const std::string& to_path, const Patch& patch)
{
    const auto image = elf::ElfImage::load(from_path);
    std::ifstream in(from_path, std::ios::binary);
    std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    unsigned changed = 0;
    for (const auto& seg : image.segments()) {
        if (seg.type != PT_LOAD || seg.paddr >= 0x20000000u) continue;
        for (std::uint32_t at = 0; at + 4 <= seg.filesz; at += 4) {
            const std::uint32_t address = seg.paddr + at;
            if (image.load_word(address) != patch.from || (patch.only_at && *patch.only_at != address)) continue;
            for (unsigned b = 0; b < 4; ++b) file[seg.offset + at + b] = static_cast<char>(patch.to >> (8 * b));
            ++changed;
        }
    }
    std::ofstream(to_path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
    return changed;
}

std::uint32_t symbol_address(const char* name)
{
    const auto sym = elf::ElfImage::load(CARDLOG_BOARD_ELF).symbol(name);
    if (!sym) throw std::runtime_error(std::string{"no symbol "} + name);
    return sym->address();
}

struct Case {
    const char* name;
    std::function<Patch()> patch;
    const char* violation;  // expected in one of the violations
    bool stops;             // the fault ends the run (the core cannot go on)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"ConfigurationValue", [] { return Patch{0x01000005u, 0x01000004u, {}}; },
     "configuration register SCB1_CTRL written with a value other than the board's", false},
    // CPUSS_FLASH_CTL moved to where other PSoC 4 maps have their CPU subsystem.
    {"WriteOutsideTheMap", [] { return Patch{psoc4::CPUSS_FLASH_CTL, 0x40100000u, {}}; }, emu::kNotARegister, true},
    // The clock select moved to a power-system register inside the same block.
    {"UnusedAddressInABlock", [] { return Patch{psoc4::SRSS_CLK_SELECT, 0x400B0028u, {}}; }, emu::kNotARegister, false},
    // The IMO trimmed with the factory trim of another frequency.
    {"TrimOfAnotherFrequency", [] { return Patch{psoc4::SFLASH_IMO_TRIM(24), psoc4::SFLASH_IMO_TRIM(48), {}}; },
     "configuration register CLK_IMO_TRIM1 written with a value other than the board's", false},
    {"StackBelowItsReserve", [] { return Patch{symbol_address("__StackTop"), symbol_address("__StackLimit") + 32, 0u}; },
     "stack grows below the 1 KB reserved for it", false},
    {"WriteToFlash", [] { return Patch{symbol_address("CyRamVectors"), 0x00000100u, {}}; }, "write to flash", true},
    // The RAM vector table's address: start-up fills the table word by word.
    {"UnalignedWord",
     [] { return Patch{symbol_address("CyRamVectors"), symbol_address("CyRamVectors") + 2, {}}; },
     "unaligned word or halfword access", true},
};

class BoardFaults : public ::testing::TestWithParam<Case> {};

TEST_P(BoardFaults, PatchedImageIsFlagged)
{
    const test::TempDir dir;
    const std::string elf_path = dir.file("patched.elf");
    ASSERT_GT(write_patched(CARDLOG_BOARD_ELF, elf_path, GetParam().patch()), 0u) << "nothing to patch";
    harness::RunOptions options;
    options.image_path = dir.file("card.img");
    options.time_limit_s = 30;
    test::make_fat16_card(options.image_path);

    emu::EmulatedBoard board(elf::ElfImage::load(elf_path), options);
    const auto result = board.run();

    if (GetParam().stops) {
        EXPECT_EQ(result.end, RunEnd::Hang) << result.stop_reason;
    }
    const bool found = std::any_of(result.violations.begin(), result.violations.end(), [](const std::string& v) {
        return v.find(GetParam().violation) != std::string::npos;
    });
    EXPECT_TRUE(found) << "violations: " << ::testing::PrintToString(result.violations) << "\nend: " << result.stop_reason;
}

INSTANTIATE_TEST_SUITE_P(Patches, BoardFaults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string{info.param.name}; });

// The unpatched image on the same card: no violation, and a stack far
// inside its reserve (the figure the size report states statically).
TEST(BoardFaults, UnpatchedImageRunsCleanWithinItsStack)
{
    const test::TempDir dir;
    harness::RunOptions options;
    options.image_path = dir.file("card.img");
    test::make_fat16_card(options.image_path);
    emu::EmulatedBoard board(elf::ElfImage::load(CARDLOG_BOARD_ELF), options);
    const auto result = board.run();
    ASSERT_EQ(result.end, RunEnd::Idle) << result.stop_reason;
    EXPECT_TRUE(result.violations.empty()) << ::testing::PrintToString(result.violations);
    EXPECT_GT(board.stack_peak(), 0u);
    EXPECT_LE(board.stack_peak(), 512u);
}

}  // namespace
}  // namespace cardlog
