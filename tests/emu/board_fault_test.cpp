// The emulated board catches the faults a real board would not survive.
// Each case patches one word of the board image's flash (a register
// address, a configuration value, a pointer) and expects the violation the
// patched image must produce.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "images/temp_dir.h"
#include "tests/support/card_images.h"
#include "tools/elf/elf_image.h"
#include "tools/emu/emulated_board.h"

namespace cardlog {
namespace {

using harness::RunEnd;

// Flash words of the patched image: address -> new word.
using Patch = std::map<std::uint32_t, std::uint32_t>;

const elf::ElfImage& board_image() {
    static const elf::ElfImage image = elf::ElfImage::load(CARDLOG_BOARD_ELF);
    return image;
}

// Copies the ELF file with the patch applied to its loadable flash words;
// returns how many words changed.
unsigned write_patched(const std::string& from_path, const std::string& to_path, const Patch& patch) {
    const auto image = elf::ElfImage::load(from_path);
    std::ifstream in(from_path, std::ios::binary);
    std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    unsigned changed = 0;
    for (const auto& seg : image.segments()) {
        if (seg.type != PT_LOAD || seg.paddr >= 0x20000000u) continue;
        for (std::uint32_t at = 0; at + 4 <= seg.filesz; at += 4) {
            const auto word = patch.find(seg.paddr + at);
            if (word == patch.end() || image.load_word(word->first) == word->second) continue;
            for (unsigned b = 0; b < 4; ++b) file[seg.offset + at + b] = static_cast<char>(word->second >> (8 * b));
            ++changed;
        }
    }
    std::ofstream(to_path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
    return changed;
}

// Every aligned flash word equal to `from` becomes `to`.
Patch every(std::uint32_t from, std::uint32_t to) {
    Patch patch;
    for (const auto& seg : board_image().segments()) {
        if (seg.type != PT_LOAD || seg.paddr >= 0x20000000u) continue;
        for (std::uint32_t at = seg.paddr; at + 4 <= seg.paddr + seg.filesz; at += 4) {
            if (board_image().load_word(at) == from) patch[at] = to;
        }
    }
    return patch;
}

std::uint32_t symbol_address(const char* name) {
    const auto sym = board_image().symbol(name);
    if (!sym) throw std::runtime_error(std::string{"no symbol "} + name);
    return sym->address();
}

// The start-up table: entries of an address word (its two low bits the
// entry's kind) and a value word.
elf::Symbol hardware_table() {
    for (const auto& sym : board_image().symbols()) {
        if (sym.name.ends_with("cardlog_hardware")) return sym;
    }
    throw std::runtime_error("the board image has no start-up table");
}

// Flash address of the first start-up entry whose address word is `address_word`.
std::uint32_t entry(std::uint32_t address_word) {
    const elf::Symbol table = hardware_table();
    for (std::uint32_t at = table.address(); at + 8 <= table.address() + table.size; at += 8) {
        if (board_image().load_word(at) == address_word) return at;
    }
    throw std::runtime_error("no start-up entry for " + emu::hex(address_word));
}
Patch entry_address(std::uint32_t address_word, std::uint32_t to) { return {{entry(address_word), to}}; }
Patch entry_value(std::uint32_t address_word, std::uint32_t to) { return {{entry(address_word) + 4, to}}; }

constexpr std::uint32_t kFromByte = 1, kFromBand = 2, kStepDown = 3;  // kinds of a start-up entry
constexpr std::uint32_t kClkSelect = 0x400B0100, kBgTrim4 = 0x400BFF1C, kBgTrim5 = 0x400BFF20;
constexpr std::uint32_t kTrim1 = 0x400BFF28, kTrim2 = 0x400BFF2C, kTrim3 = 0x400BFF30;
constexpr std::uint32_t kHalfEn = 1u << 18;

// The start-up table of the board's first image, as it stood before the
// start-up followed the die: flash wait states in a register this die does
// not have, trims from the wrong bytes and TRIM3, the SWD pins taken, SCB1
// left without a clock (clock select 01). Padded with its last entry.
Patch first_start_up_table() {
    const std::pair<std::uint32_t, std::uint32_t> old[] = {
        {0x40000030, 1},
        {kTrim1 | kFromByte, 0x0FFFF141},
        {kTrim3 | kFromByte, 0x0FFFF16F},
        {kTrim2, 0x19},
        {kClkSelect, 0},
        {0x40040000, 0x3},
        {0x40040008, 0xD80036},
        {0x40010000, 0xFF000000},
        {0x40040300, 0},
        {0x40040308, 0x600E},
        {0x4001000C, 0xFF},
        {0x40020000, 0x800002ED},
        {0x40020204, 0x10},
    };
    const elf::Symbol table = hardware_table();
    Patch patch;
    std::size_t i = 0;
    for (std::uint32_t at = table.address(); at + 8 <= table.address() + table.size; at += 8, ++i) {
        const auto& [address, value] = old[std::min(i, std::size(old) - 1)];
        patch[at] = address;
        patch[at + 4] = value;
    }
    return patch;
}

// The image a build for an HFCLK of 48 MHz makes: TRIM1 from 48 MHz's
// factory byte, the band-gap trims of its band, its step, twice the
// settle passes and the delay calibration of 48 MHz.
Patch hfclk_48_mhz() {
    Patch patch = every(0x0FFFF1E5u, 0x0FFFF1E5u + 24u);
    for (const std::uint32_t trim : {kBgTrim4 | kFromBand, kBgTrim5 | kFromBand}) {
        patch[entry(trim) + 4] = (*board_image().load_word(entry(trim) + 4) & ~0xFFu) | 48u;
    }
    patch[entry(kTrim2) + 4] = 0x31;
    patch[entry(kTrim2 | kStepDown) + 4] = 0x31;
    patch[entry(0u) + 4] = 2 * *board_image().load_word(entry(0u) + 4);
    patch.merge(every(24000u, 48000u));
    return patch;
}

struct Case {
    const char* name;
    std::function<Patch()> patch;
    std::vector<const char*> violations;  // each in one of the run's violations
    bool stops;                           // the fault ends the run (the core cannot go on)
    bool fails = false;                   // the run does not reach the idle loop (the card is never identified)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"ConfigurationValue",
     [] { return every(0x01000005u, 0x01000004u); },
     {"configuration register SCB1_CTRL written with a value other than the board's"},
     false},
    // Port 0's pin routing moved to where other PSoC 4 maps have their CPU subsystem.
    {"WriteOutsideTheMap", [] { return entry_address(0x40010000u, 0x40100000u); }, {emu::kNotARegister}, true},
    // The clock select moved to a power-system register inside the same block.
    {"UnusedAddressInABlock", [] { return every(kClkSelect, 0x400B0028u); }, {emu::kNotARegister, "0x400b0028"}, false},
    // The flash wait state written where other PSoC 4 families have a flash control register.
    {"FlashControlRegister",
     [] { return entry_address(kClkSelect, 0x40000030u); },
     {emu::kNotARegister, "0x40000030", "IMO retrimmed with CLK_SELECT HALF_EN clear"},
     false},
    {"HalfEnNotSet",
     [] { return entry_value(kClkSelect, 0u); },
     {"IMO retrimmed with CLK_SELECT HALF_EN clear", "CLK_IMO_TRIM1 = "},
     false},
    // The IMO trimmed with the factory trim of another frequency, and from a byte that holds none.
    {"TrimOfAnotherFrequency",
     [] { return every(0x0FFFF1E5u, 0x0FFFF1E5u + 24u); },
     {"CLK_IMO_TRIM1 loaded with a value other than the factory trim for 24 MHz", "SFLASH_IMO_TRIM21 (0x0ffff1e5)"},
     false},
    {"TrimFromNoFactoryByte",
     [] { return every(0x0FFFF1E5u, 0x0FFFF141u); },
     {emu::kNotARegister, "0x0ffff141", "CLK_IMO_TRIM1 loaded with a value other than the factory trim"},
     false},
    // The band-gap trims from the band of 48 MHz (band 4), and one of them never set.
    {"BandGapTrimOfAnotherBand",
     [] { return entry_value(kBgTrim4 | kFromBand, 48u); },
     {"PWR_BG_TRIM4 loaded with a value other than the factory trim for 24 MHz", "SFLASH_IMO_ABS2"},
     false},
    {"BandGapTrimNotSet",
     [] { return entry_address(kBgTrim4 | kFromBand, kBgTrim5 | kFromBand); },
     {"start-up left the clocks other than the IMO trimmed to 24 MHz",
      "PWR_BG_TRIM4 = 0x00000000, not SFLASH_IMO_ABS2"},
     false},
    {"Trim3Written",
     [] { return entry_address(kBgTrim5 | kFromBand, kTrim3 | kFromBand); },
     {"CLK_IMO_TRIM3 written: its bits 3..0 are TRIM_CLK36"},
     false},
    // No time for the trims to settle before the step goes up (from the model's lower reset step).
    {"NoSettleTime", [] { return entry_value(0u, 1u); }, {"CLK_IMO_TRIM2 raised before the trims settled 5 us"}, false},
    {"StepRaisedFirst",
     [] { return entry_address(kTrim2 | kStepDown, kTrim2); },
     {"CLK_IMO_TRIM2 raised before TRIM1 and the band-gap trims were loaded"},
     false},
    // SCB1's clock selected in clock select 01 (the SAR pump): the first byte would hang the board.
    {"Scb1ClockInSelect01",
     [] { return entry_address(0x4002020Cu, 0x40020204u); },
     {emu::kScb1Unclocked, "CLK_SELECT03 (SCB1) DIVIDER_ABC = 0 selects no divider", "access to CLK_SELECT01"},
     true},
    // ---- Mutants of the board's configuration: each named by the register and field it breaks.
    // SCB1's clock from divider B0, which nothing enables.
    {"WrongClockSelect",
     [] { return entry_value(0x4002020Cu, 0x20u); },
     {emu::kScb1Unclocked,
      "CLK_SELECT03 (SCB1) DIVIDER_ABC = 2, DIVIDER_N = 0 selects CLK_DIVIDER_B00, whose ENABLE_B is 0"},
     true},
    {"SpiMode3",
     [] { return every(0x80000011u, 0x8000001Du); },
     {"SCB1_SPI_CTRL CPOL = 1, CPHA = 1 (SPI mode 3)"},
     false},
    // The card gets every byte's bits in reverse: no command is ever recognised.
    {"LsbFirst",
     [] { return every(0x80000107u, 0x80000007u); },
     {"SCB1_TX_CTRL MSB_FIRST = 0", "SCB1_RX_CTRL MSB_FIRST = 0"},
     false,
     true},
    {"UartOnTheDataPins",
     [] { return entry_value(0x4001000Cu, 0xEE99u); },
     {"no pin carries SCB1 SPI MOSI: HSIOM_PORT_SEL3 IO0_SEL = 9 (ACT_1: SCB1 UART RX)",
      "no pin carries SCB1 SPI MISO: HSIOM_PORT_SEL3 IO1_SEL = 9 (ACT_1: SCB1 UART TX)"},
     false,
     true},
    // What a board build for a 48 MHz HFCLK holds: the trims and the step of 48 MHz, the delays' calibration.
    {"Hfclk48Mhz",
     hfclk_48_mhz,
     {"CLK_IMO_TRIM1 loaded with a value other than the factory trim for 24 MHz",
      "the factory trim of 48 MHz (SFLASH_IMO_TRIM45)",
      "HFCLK 48 MHz (CLK_IMO_TRIM2 FREQ = 0x00000031), not the board's 24 MHz, above the PSoC 4100's 24 MHz"},
     false},
    {"StartUpDivider74",
     [] { return entry_value(0x40020000u, 0x80000000u | 74u); },
     {"CLK_DIVIDER_A00 DIVIDER_A = 74: SCLK 53.333 kHz, the board's start-up SCLK is 5.333 kHz (749)"},
     false},
    {"SwdPinsRoutedAway",
     [] { return entry_value(0x4001000Cu, 0xFFu); },
     {emu::kSwdPinsTaken, "HSIOM_PORT_SEL3 = 0x000000ff routes IO2_SEL (P3.2 SWDIO) = 0, IO3_SEL (P3.3 SWDCLK) = 0"},
     false},
    {"SwdPinsUndriven",
     [] { return entry_value(0x40040308u, 0x600Eu); },
     {emu::kSwdPinsTaken, "PRT3_PC = 0x0000600e sets drive modes DM2 (P3.2 SWDIO) = 0, DM3 (P3.3 SWDCLK) = 0"},
     false},
    {"FirstStartUpTable",
     first_start_up_table,
     {emu::kNotARegister, "0x40000030", "CLK_IMO_TRIM1 loaded with a value other than the factory trim",
      "CLK_IMO_TRIM3 written", "IMO retrimmed with CLK_SELECT HALF_EN clear", emu::kSwdPinsTaken, emu::kScb1Unclocked},
     true},
    {"StackBelowItsReserve",
     [] {
         return Patch{{0u, symbol_address("__StackLimit") + 32}};
     },  // the initial stack pointer
     {"stack grows below the 1 KB reserved for it"},
     false},
    {"WriteToFlash", [] { return every(symbol_address("CyRamVectors"), 0x00000100u); }, {"write to flash"}, true},
    // The RAM vector table's address: start-up fills the table word by word.
    {"UnalignedWord",
     [] { return every(symbol_address("CyRamVectors"), symbol_address("CyRamVectors") + 2); },
     {"unaligned word or halfword access"},
     true},
};

class BoardFaults : public ::testing::TestWithParam<Case> {};

TEST_P(BoardFaults, PatchedImageIsFlagged) {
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
    if (GetParam().fails) {
        EXPECT_NE(result.end, RunEnd::Idle) << result.stop_reason;
    }
    for (const char* expected : GetParam().violations) {
        const bool found = std::any_of(result.violations.begin(), result.violations.end(),
                                       [&](const std::string& v) { return v.find(expected) != std::string::npos; });
        EXPECT_TRUE(found) << "no violation with \"" << expected
                           << "\"; violations: " << ::testing::PrintToString(result.violations)
                           << "\nend: " << result.stop_reason;
    }
}

INSTANTIATE_TEST_SUITE_P(Patches, BoardFaults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string{info.param.name}; });

// The unpatched image on the same card: no violation, and a stack far
// inside its reserve (the figure the size report states statically).
TEST(BoardFaults, UnpatchedImageRunsCleanWithinItsStack) {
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

// Start-up from whatever step the IMO has at reset, below 24 MHz's, at it or
// above it: the retrim keeps the part's order in each (a lower step first,
// a higher one last) and leaves the IMO at 24 MHz. The run ends early: the
// start-up is checked when main starts.
class StartUp : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(StartUp, RetrimsTheImoInThePartsOrderFromAnyResetStep) {
    const test::TempDir dir;
    harness::RunOptions options;
    options.image_path = dir.file("card.img");
    options.time_limit_s = 1;
    test::make_fat16_card(options.image_path);
    emu::EmulatedBoard board(board_image(), options, {.imo_step_at_reset = GetParam()});
    const auto result = board.run();
    EXPECT_EQ(result.end, RunEnd::TimeLimit) << result.stop_reason;
    EXPECT_TRUE(result.violations.empty()) << ::testing::PrintToString(result.violations);
    EXPECT_EQ(board.flash_wait_states(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ResetSteps, StartUp, ::testing::Values(0x00u, 0x0Du, 0x18u, 0x19u, 0x1Au, 0x3Fu),
                         [](const auto& info) { return "Step" + std::to_string(info.param); });

}  // namespace
}  // namespace cardlog
