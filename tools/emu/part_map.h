// The PSoC 4100/4200 die as the emulator knows it: its memories, the blocks
// of its register map, each register with its datasheet name, address,
// reset value and fields, and the factory trims of its supervisory flash.
//
// Written from the facts of the part (the die's device header and the
// start-up configuration generated for it, the family's register
// reference, the core's architecture), never from the firmware's register
// header: the firmware is checked against this table, and a test holds the
// firmware's header against it. Where the facts give no reset value the
// table says which value the model chose; the factory trims are made up for
// the emulated part (each byte distinct, so that a trim read from the wrong
// byte shows).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cardlog::emu::part {

// ---- Memories ---------------------------------------------------------------------
inline constexpr std::uint32_t kFlashBase = 0x00000000;  // 32 KB code flash
inline constexpr std::uint32_t kFlashSize = 0x00008000;
inline constexpr std::uint32_t kSramBase = 0x20000000;  // 4 KB SRAM
inline constexpr std::uint32_t kSramSize = 0x00001000;
inline constexpr std::uint32_t kVectorCount = 48;  // 16 core exceptions + 32 interrupt lines

// ---- Values of fields ---------------------------------------------------------------
inline constexpr std::uint32_t kHsiomGpio = 0;          // HSIOM: pin driven by its port's data register
inline constexpr std::uint32_t kHsiomSwd = 14;          // HSIOM: the debug port (P3.2 SWDIO, P3.3 SWDCLK)
inline constexpr std::uint32_t kHsiomScbSpi = 15;       // HSIOM: deep-sleep function 1, SCB SPI signals
inline constexpr std::uint32_t kDriveHighZDigital = 1;  // PRTn_PC drive mode
inline constexpr std::uint32_t kDriveStrong = 6;
inline constexpr std::uint32_t kSwdioPin = 2, kSwdclkPin = 3;  // of port 3
inline constexpr std::uint32_t kPorts = 5;                     // ports 0 to 4: HSIOM_PORT_SELn, PRTn_*
inline constexpr std::uint32_t kDividerOff = 0, kDividerA = 1, kDividerB = 2,
                               kDividerC = 3;                            // CLK_SELECTnn DIVIDER_ABC
inline constexpr std::uint32_t kDividerKinds = 3, kDividersPerKind = 3;  // A00..A02, B00..B02, C00..C02
inline constexpr std::uint32_t kFracSteps = 32;  // FRAC_x: 5 bits, in 1/32 of a step; the 00 dividers only
constexpr char divider_letter(std::uint32_t abc) { return static_cast<char>('A' + (abc - kDividerA)); }
inline constexpr std::uint32_t kClockSelectScb1 = 3;  // CLK_SELECT03 clocks SCB1 (01 is the SAR pump)
inline constexpr std::uint32_t kImoStep24Mhz = 0x19;  // CLK_IMO_TRIM2 FREQ of 24 MHz; the step rises with the frequency

// ---- Clock tree ------------------------------------------------------------------------
// CLK_SELECT: DIRECT_SEL 0 is the IMO, HFCLK_SEL 0 takes the direct clock,
// SYSCLK = HFCLK / 2^SYSCLK_DIV. The IMO runs at the frequency its step
// (CLK_IMO_TRIM2 FREQ) selects, accurate with the factory trims of that
// frequency in TRIM1 and the band-gap trims. A PSoC 4100 runs to 24 MHz
// (the 4200 of the same die to 48 MHz).
inline constexpr std::uint32_t kDirectSelImo = 0, kHfclkSelDirect = 0;
inline constexpr std::uint32_t kMaxHfclkMhz = 24;
// The emulated part's step of each whole frequency from 3 to 48 MHz (made
// up but for 24 MHz's 0x19, and rising with the frequency as the part's
// does): the frequency + 1.
constexpr std::uint32_t imo_step_of(std::uint32_t mhz) { return mhz + 1; }
// The frequency a step selects; 0 for a step no frequency has.
constexpr std::uint32_t imo_mhz_of_step(std::uint32_t step) {
    return step >= imo_step_of(3) && step <= imo_step_of(48) ? step - 1 : 0;
}
static_assert(imo_step_of(24) == kImoStep24Mhz);

// ---- SCB1 ---------------------------------------------------------------------------------
inline constexpr std::uint32_t kScbFifoDepth = 8;  // entries of the transmit and of the receive FIFO
inline constexpr std::uint32_t kScbModeSpi = 1;    // SCB1_CTRL MODE: 0 I2C, 1 SPI, 2 UART
inline constexpr std::uint32_t kSpiMotorola = 0;   // SCB1_SPI_CTRL MODE: 0 Motorola, 1 TI, 2 National

// ---- Pin functions ------------------------------------------------------------------------
// What a pin carries at each HSIOM value, for the pins the board uses. The
// values' names (HSIOM_PORT_SELn): 0 GPIO .. 11 ACT_3, 12 LCD_COM, 13
// LCD_SEG, 14 and 15 the deep-sleep functions DS_0 and DS_1.
enum class Signal : std::uint8_t { None, Gpio, SpiClock, SpiSelect0, SpiMosi, SpiMiso, UartRx, UartTx, Swdio, Swdclk };
const char* signal_name(Signal signal);
const char* hsiom_value_name(std::uint32_t value);
// What pin `port`.`pin` carries at HSIOM `value`: Gpio at 0, None where
// the facts name no signal. SCB1's SPI signals at 15 (DS_1): SCLK on P0.6
// and select 0 on P0.7 (confirmed), MOSI and MISO on P3.0 and P3.1 (as the
// board wires them; not confirmed on the part); its UART RX and TX on P3.0
// and P3.1 at 9 (ACT_1); SWDIO and SWDCLK on P3.2 and P3.3 at 14 (DS_0).
Signal pin_signal(std::uint32_t port, std::uint32_t pin, std::uint32_t value);
inline constexpr std::uint32_t kTrimSettleNs = 5000;   // after TRIM1 and the band-gap trims
inline constexpr std::uint32_t kStepSettleCycles = 5;  // after each TRIM2 write

// ---- Supervisory flash: factory trims of the IMO ------------------------------------
inline constexpr std::uint32_t kSflashBase = 0x0FFFF000;
inline constexpr std::uint32_t kImoTrimFirstMhz = 3, kImoTrimLastMhz = 48;
inline constexpr std::uint32_t kImoBands = 5;  // bands 0..3 have an IMO_MAXF, band 4 none
// SFLASH_IMO_TRIMnn: TRIM1's factory value for (nn + 3) MHz.
constexpr std::uint32_t imo_trim_address(std::uint32_t mhz) { return kSflashBase + 0x1D0 + (mhz - kImoTrimFirstMhz); }
constexpr std::uint32_t imo_maxf_address(std::uint32_t band) { return kSflashBase + 0x1C0 + 3 * band; }  // bands 0..3
constexpr std::uint32_t imo_abs_address(std::uint32_t band) {
    return band < 4 ? imo_maxf_address(band) + 1 : kSflashBase + 0x1CC;
}
constexpr std::uint32_t imo_tmpco_address(std::uint32_t band) { return imo_abs_address(band) + 1; }

// The emulated part's factory trims (made up).
std::uint8_t factory_imo_trim(std::uint32_t mhz);
std::uint8_t factory_imo_maxf(std::uint32_t band);  // MHz; bands 0..3
std::uint8_t factory_imo_abs(std::uint32_t band);
std::uint8_t factory_imo_tmpco(std::uint32_t band);
// The band whose trims PWR_BG_TRIM4/5 take for `mhz`: the first of 0..3
// whose IMO_MAXF is >= mhz, otherwise 4.
std::uint32_t imo_band_of(std::uint32_t mhz);

// ---- Registers -------------------------------------------------------------------------
struct Field {
    std::string name;
    unsigned lsb = 0, width = 32;
    std::uint32_t mask() const { return (width >= 32 ? ~0u : (1u << width) - 1u) << lsb; }
    std::uint32_t get(std::uint32_t value) const { return (value & mask()) >> lsb; }
};

enum class Access : std::uint8_t { ReadWrite, ReadOnly, WriteOnly };

struct Register {
    std::uint32_t address = 0;
    std::string name;
    std::uint32_t reset = 0;
    std::vector<Field> fields;  // the fields the facts name
    // The fields are all the register has: a write of any other bit is to
    // bits the part does not have. False where the facts name only some.
    bool complete = false;
    Access access = Access::ReadWrite;
    unsigned width = 4;  // bytes: registers are words, factory trims bytes

    const Field& field(std::string_view name) const;  // throws std::out_of_range
    // Bits set in `value` that no field of a complete register holds.
    std::uint32_t unknown_bits(std::uint32_t value) const;
};

struct Block {
    std::uint32_t base, size;
    const char* name;
};

// The blocks of the map the board's models serve, and every register the
// table knows in them.
const std::vector<Block>& blocks();
const std::vector<Register>& registers();
const Block& block_at(std::uint32_t base);           // throws std::out_of_range
const Register& reg(std::string_view name);          // throws std::out_of_range
const Register* register_at(std::uint32_t address);  // null when no register is there

}  // namespace cardlog::emu::part
