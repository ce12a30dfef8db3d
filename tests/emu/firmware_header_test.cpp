// The firmware's register header (platform/board/psoc4_regs.h) against the
// emulator's own table of the part (tools/emu/part_map.cpp): every address
// and field the firmware names exists in the part with the same meaning,
// and every value it writes into a field means there what the firmware
// means by it. The two are written apart, from the facts of the part, so a
// guess in either shows here.
#include <gtest/gtest.h>

#include "platform/board/psoc4_regs.h"
#include "tests/support/named_case.h"
#include "tools/emu/part_map.h"

namespace cardlog {
namespace {

using emu::part::reg;
using test::PrintTo;

// Holds the firmware's constants against the part's register map by way of two tables and one
// plain test. gtest makes a test from each row of kAddresses and kFields, so that a mismatch is
// reported under the row it belongs to. Both kinds look their register up by name through reg();
// the field tests go on to the named field and its mask. Constants that are neither an address nor
// a mask are compared one by one in the last test. The tests share no state and can run in any
// order.
struct AddressCase {
    const char* name;  // the part's register
    std::uint32_t firmware;
};

// The indexed helpers are called with the firmware's own indexes, so these rows check the formula
// and the index together. The part numbers the IMO trims from the first frequency: TRIM00 is 3
// MHz, 24 MHz is 24 - 3 = 21, and 48 MHz is 45. The + 1 in the ABS0 and TMPCO0 rows steps over the
// MAXF byte of the same band; band 4 has no such byte, so its rows go without it.
const AddressCase kAddresses[] = {
    {"CPUSS_CONFIG", psoc4::CPUSS_CONFIG},
    {"HSIOM_PORT_SEL0", psoc4::HSIOM_PORT_SEL(0)},
    {"HSIOM_PORT_SEL3", psoc4::HSIOM_PORT_SEL(3)},
    {"CLK_DIVIDER_A00", psoc4::CLK_DIVIDER_A(psoc4::SD_CLOCK_DIV)},
    {"CLK_DIVIDER_FRAC_A00", psoc4::CLK_DIVIDER_FRAC_A(psoc4::SD_CLOCK_DIV)},
    {"CLK_SELECT03", psoc4::CLK_SELECT(psoc4::CLK_SELECT_SCB1)},
    {"PRT0_DR", psoc4::GPIO_PRT(0) + psoc4::GPIO_PRT_DR},
    {"PRT0_PS", psoc4::GPIO_PRT(0) + psoc4::GPIO_PRT_PS},
    {"PRT0_PC", psoc4::GPIO_PRT(0) + psoc4::GPIO_PRT_PC},
    {"PRT3_DR", psoc4::GPIO_PRT(3) + psoc4::GPIO_PRT_DR},
    {"PRT3_PC", psoc4::GPIO_PRT(3) + psoc4::GPIO_PRT_PC},
    {"SCB1_CTRL", psoc4::SCB1_BASE + psoc4::SCB_CTRL},
    {"SCB1_SPI_CTRL", psoc4::SCB1_BASE + psoc4::SCB_SPI_CTRL},
    {"SCB1_TX_CTRL", psoc4::SCB1_BASE + psoc4::SCB_TX_CTRL},
    {"SCB1_TX_FIFO_CTRL", psoc4::SCB1_BASE + psoc4::SCB_TX_FIFO_CTRL},
    {"SCB1_TX_FIFO_STATUS", psoc4::SCB1_BASE + psoc4::SCB_TX_FIFO_STATUS},
    {"SCB1_TX_FIFO_WR", psoc4::SCB1_BASE + psoc4::SCB_TX_FIFO_WR},
    {"SCB1_RX_CTRL", psoc4::SCB1_BASE + psoc4::SCB_RX_CTRL},
    {"SCB1_RX_FIFO_CTRL", psoc4::SCB1_BASE + psoc4::SCB_RX_FIFO_CTRL},
    {"SCB1_RX_FIFO_STATUS", psoc4::SCB1_BASE + psoc4::SCB_RX_FIFO_STATUS},
    {"SCB1_RX_FIFO_RD", psoc4::SCB1_BASE + psoc4::SCB_RX_FIFO_RD},
    {"SCB1_INTR_SPI_EC_MASK", psoc4::SCB1_BASE + psoc4::SCB_INTR_SPI_EC_MASK},
    {"SCB1_INTR_M_MASK", psoc4::SCB1_BASE + psoc4::SCB_INTR_M_MASK},
    {"SCB1_INTR_S_MASK", psoc4::SCB1_BASE + psoc4::SCB_INTR_S_MASK},
    {"SCB1_INTR_TX_MASK", psoc4::SCB1_BASE + psoc4::SCB_INTR_TX_MASK},
    {"SCB1_INTR_RX_MASK", psoc4::SCB1_BASE + psoc4::SCB_INTR_RX_MASK},
    {"CLK_SELECT", psoc4::SRSS_CLK_SELECT},
    {"CLK_IMO_CONFIG", psoc4::SRSS_CLK_IMO_CONFIG},
    {"PWR_BG_TRIM4", psoc4::SRSS_PWR_BG_TRIM4},
    {"PWR_BG_TRIM5", psoc4::SRSS_PWR_BG_TRIM5},
    {"CLK_IMO_TRIM1", psoc4::SRSS_CLK_IMO_TRIM1},
    {"CLK_IMO_TRIM2", psoc4::SRSS_CLK_IMO_TRIM2},
    {"SFLASH_IMO_TRIM00", psoc4::SFLASH_IMO_TRIM(psoc4::SFLASH_IMO_MHZ_FIRST)},
    {"SFLASH_IMO_TRIM21", psoc4::SFLASH_IMO_TRIM(24)},
    {"SFLASH_IMO_TRIM45", psoc4::SFLASH_IMO_TRIM(psoc4::SFLASH_IMO_MHZ_LAST)},
    {"SFLASH_IMO_MAXF0", psoc4::SFLASH_IMO_MAXF0},
    {"SFLASH_IMO_MAXF3", psoc4::SFLASH_IMO_MAXF0 + 3 * psoc4::SFLASH_IMO_BAND_BYTES},
    {"SFLASH_IMO_ABS0", psoc4::SFLASH_IMO_MAXF0 + 1 + psoc4::SFLASH_IMO_ABS_OFFSET},
    {"SFLASH_IMO_TMPCO0", psoc4::SFLASH_IMO_MAXF0 + 1 + psoc4::SFLASH_IMO_TMPCO_OFFSET},
    {"SFLASH_IMO_ABS4", psoc4::SFLASH_IMO_ABS4 + psoc4::SFLASH_IMO_ABS_OFFSET},
    {"SFLASH_IMO_TMPCO4", psoc4::SFLASH_IMO_ABS4 + psoc4::SFLASH_IMO_TMPCO_OFFSET},
    {"NVIC_ISER", psoc4::NVIC_ISER},
    {"NVIC_ICER", psoc4::NVIC_ICER},
    {"NVIC_ISPR", psoc4::NVIC_ISPR},
    {"NVIC_ICPR", psoc4::NVIC_ICPR},
    {"NVIC_IPR2", psoc4::NVIC_IPR(psoc4::SCB1_IRQ / 4)},
};

class HeaderAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(HeaderAddress, IsTheRegisterOfThePart) {
    // The address is streamed again for its hex form, since gtest prints the two compared numbers
    // in decimal.
    EXPECT_EQ(reg(GetParam().name).address, GetParam().firmware) << std::hex << GetParam().firmware;
}

INSTANTIATE_TEST_SUITE_P(Registers, HeaderAddress, ::testing::ValuesIn(kAddresses), test::CaseName{});

struct FieldCase {
    const char* reg;  // of the part
    const char* field;
    // The mask in its place in the register, not shifted down to bit 0.
    std::uint32_t firmware_mask;
};

// Three bits a pin: pin 2 gives 7 << 6 = 0x1C0. Pin 9 is the last whose field fits in 32 bits.
constexpr std::uint32_t drive_field(std::uint32_t pin) { return 7u << (3 * pin); }
// Four bits a pin: pin 3 gives 0xF << 12 = 0xF000. Pin 7 is the last that fits.
constexpr std::uint32_t route_field(std::uint32_t pin) { return 0xFu << (4 * pin); }

// Where the header has only a shift, the row supplies the width: 0xF for four bits, 3 for two. The
// pin rows also tie the SWD pins to their numbers, because IO2_SEL and DM2 match only if
// SWD_PIN_SWDIO is 2. SCB_FIFO_CTRL_CLEAR serves both FIFOs and so is checked against each.
const FieldCase kFields[] = {
    {"CPUSS_CONFIG", "VECS_IN_RAM", psoc4::CPUSS_CONFIG_VECS_IN_RAM},
    {"CLK_DIVIDER_A00", "DIVIDER_A", psoc4::CLK_DIVIDER_MASK},
    {"CLK_DIVIDER_A00", "ENABLE_A", psoc4::CLK_DIVIDER_ENABLE},
    {"CLK_DIVIDER_FRAC_A00", "FRAC_A", psoc4::CLK_FRAC_MASK},
    {"CLK_SELECT03", "DIVIDER_N", 0xFu << psoc4::CLK_SELECT_DIVIDER_N_SHIFT},
    {"CLK_SELECT03", "DIVIDER_ABC", 3u << psoc4::CLK_SELECT_DIVIDER_ABC_SHIFT},
    {"CLK_SELECT", "HALF_EN", psoc4::CLK_SELECT_HALF_EN},
    {"CLK_IMO_CONFIG", "ENABLED", psoc4::CLK_IMO_CONFIG_ENABLED},
    {"CLK_IMO_TRIM2", "FREQ", psoc4::CLK_IMO_TRIM2_FREQ_MASK},
    {"SCB1_CTRL", "ENABLED", psoc4::SCB_CTRL_ENABLED},
    {"SCB1_TX_FIFO_CTRL", "CLEAR", psoc4::SCB_FIFO_CTRL_CLEAR},
    {"SCB1_RX_FIFO_CTRL", "CLEAR", psoc4::SCB_FIFO_CTRL_CLEAR},
    {"SCB1_RX_FIFO_STATUS", "USED", psoc4::SCB_FIFO_STATUS_USED},
    {"HSIOM_PORT_SEL3", "IO2_SEL", route_field(psoc4::SWD_PIN_SWDIO)},
    {"HSIOM_PORT_SEL3", "IO3_SEL", route_field(psoc4::SWD_PIN_SWDCLK)},
    {"PRT3_PC", "DM2", drive_field(psoc4::SWD_PIN_SWDIO)},
    {"PRT3_PC", "DM3", drive_field(psoc4::SWD_PIN_SWDCLK)},
    {"NVIC_IPR2", "PRI_11", 3u << psoc4::NVIC_PRIO_SHIFT(psoc4::SCB1_IRQ)},
};

class HeaderField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(HeaderField, IsTheFieldOfThePart) {
    // Comparing whole masks catches a wrong width as well as a wrong position.
    EXPECT_EQ(reg(GetParam().reg).field(GetParam().field).mask(), GetParam().firmware_mask)
        << std::hex << GetParam().firmware_mask;
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of FieldCase.
// A row prints as CLK_SELECT.HALF_EN.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.reg << '.' << c.field; }

// The register alone would not do as a name: CLK_SELECT03 has two rows, and gtest wants test names
// unique within a suite. It also allows no dot in them, hence the underscore.
INSTANTIATE_TEST_SUITE_P(Fields, HeaderField, ::testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string{info.param.reg} + "_" + info.param.field; });

// Values that mean the same in both: a field value of the part, the memories.
TEST(FirmwareHeader, ValuesMeanWhatThePartMeans) {
    namespace part = emu::part;
    EXPECT_EQ(psoc4::HSIOM_SCB_SPI, part::kHsiomScbSpi);
    EXPECT_EQ(psoc4::HSIOM_SWD, part::kHsiomSwd);
    EXPECT_EQ(psoc4::HSIOM_GPIO, part::kHsiomGpio);
    EXPECT_EQ(psoc4::SWD_PIN_SWDIO, part::kSwdioPin);
    EXPECT_EQ(psoc4::SWD_PIN_SWDCLK, part::kSwdclkPin);
    EXPECT_EQ(psoc4::DRIVE_STRONG, part::kDriveStrong);
    EXPECT_EQ(psoc4::DRIVE_HIGHZ_DIGITAL, part::kDriveHighZDigital);
    EXPECT_EQ(psoc4::CLK_SELECT_SCB1, part::kClockSelectScb1);
    EXPECT_EQ(psoc4::CLK_SELECT_DIVIDER_A, part::kDividerA);
    // SD_CLOCK_SELECT is a whole register value, so this also requires DIVIDER_N to be 0, which
    // agrees with the A00 divider rows above.
    EXPECT_EQ(psoc4::SD_CLOCK_SELECT, part::kDividerA << reg("CLK_SELECT03").field("DIVIDER_ABC").lsb);
    EXPECT_EQ(psoc4::CLK_IMO_TRIM2_FREQ_24MHZ, part::kImoStep24Mhz);
    // The header counts microseconds and the part table nanoseconds: 5 us is 5000 ns.
    EXPECT_EQ(psoc4::IMO_TRIM_SETTLE_US * 1000, part::kTrimSettleNs);
    EXPECT_EQ(psoc4::IMO_STEP_SETTLE_CYCLES, part::kStepSettleCycles);
    EXPECT_EQ(psoc4::SFLASH_BASE, part::kSflashBase);
    EXPECT_EQ(psoc4::SFLASH_IMO_MHZ_FIRST, part::kImoTrimFirstMhz);
    EXPECT_EQ(psoc4::SFLASH_IMO_MHZ_LAST, part::kImoTrimLastMhz);
    // The top band has no IMO_MAXF, so there is one band more than there are limits: 4 + 1 = 5.
    EXPECT_EQ(psoc4::SFLASH_IMO_MAXF_BANDS + 1, part::kImoBands);
    EXPECT_EQ(psoc4::FLASH_BASE, part::kFlashBase);
    EXPECT_EQ(psoc4::FLASH_SIZE, part::kFlashSize);
    EXPECT_EQ(psoc4::SRAM_BASE, part::kSramBase);
    EXPECT_EQ(psoc4::SRAM_SIZE, part::kSramSize);
    EXPECT_EQ(psoc4::VECTOR_COUNT, part::kVectorCount);
    // The header's blocks are the part's.
    for (const std::uint32_t base : {psoc4::SFLASH_BASE, psoc4::CPUSS_BASE, psoc4::HSIOM_BASE, psoc4::CLK_BASE,
                                     psoc4::GPIO_BASE, psoc4::SCB1_BASE, psoc4::SRSS_BASE, psoc4::SCS_BASE}) {
        // Only the lookup is tested, a throw being the failure; the block it returns is not looked
        // at.
        EXPECT_NO_THROW(part::block_at(base)) << std::hex << base;
    }
}

}  // namespace
}  // namespace cardlog
