/*
 * Builds the emulated chip's register table and answers questions about it: which register has a
 * name or sits at an address, which bits of a value no field covers, and which signal a pin
 * setting selects. One builder per hardware block appends its registers to a shared vector;
 * build() runs them all once, on the first call of registers(), and the table is constant from
 * then on. The lookups search that one table in order, so the references and pointers they return
 * stay good until the program's static objects are destroyed. The factory trim functions have two
 * roles: they fill the supervisory flash entries, and imo_band_of() applies the same band limits,
 * so table and band search cannot disagree.
 */
#include "tools/emu/part_map.h"

#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace cardlog::emu::part {

// ---- Factory trims of the emulated part -------------------------------------------
// Made up, each byte distinct. The IMO_MAXF bands put 24 MHz in band 2,
// whose IMO_MAXF is exactly 24: a search that stops at the first band
// above the frequency, or takes band 0 or 4, reads other bytes.

std::uint8_t factory_imo_trim(std::uint32_t mhz) { return static_cast<std::uint8_t>(0x80 + mhz); }

// The highest frequency of a band, in MHz. Only bands 0 to 3 have one and the index is not
// checked, so callers must leave out the last band, as imo_band_of() and supervisory_flash() do by
// stopping at kImoBands - 1.
std::uint8_t factory_imo_maxf(std::uint32_t band) {
    constexpr std::uint8_t kMaxf[4] = {12, 16, 24, 36};
    return kMaxf[band];
}

// Unlike the band limit, this byte exists for the last band too. Band 2 gives 0x52, where
// factory_imo_tmpco() gives 0x62, so a mixed-up read shows in the value.
std::uint8_t factory_imo_abs(std::uint32_t band) { return static_cast<std::uint8_t>(0x50 + band); }

std::uint8_t factory_imo_tmpco(std::uint32_t band) { return static_cast<std::uint8_t>(0x60 + band); }

// The first band whose limit is at or above the frequency. For 24 MHz the limits 12 and 16 are too
// low and 24 matches, so the band is 2; 25 MHz goes on to band 3.
std::uint32_t imo_band_of(std::uint32_t mhz) {
    for (std::uint32_t band = 0; band < kImoBands - 1; ++band) {
        // The comparison must include equality: with a plain "greater than", 24 MHz would land in
        // band 3 and its trims would be looked up in the wrong entries.
        if (factory_imo_maxf(band) >= mhz) return band;
    }
    // Above 36 MHz no listed limit fits, and the last band takes whatever is left.
    return kImoBands - 1;
}

// ---- Pin functions ------------------------------------------------------------------------

const char* signal_name(Signal signal) {
    // There is no default label, so a compiler can warn when a new Signal is added without a name.
    // None leaves the switch and shares the text below with values outside the enumeration.
    switch (signal) {
        case Signal::Gpio: return "GPIO";
        case Signal::SpiClock: return "SCB1 SPI clock";
        case Signal::SpiSelect0: return "SCB1 SPI select 0";
        case Signal::SpiMosi: return "SCB1 SPI MOSI";
        case Signal::SpiMiso: return "SCB1 SPI MISO";
        case Signal::UartRx: return "SCB1 UART RX";
        case Signal::UartTx: return "SCB1 UART TX";
        case Signal::Swdio: return "SWDIO";
        case Signal::Swdclk: return "SWDCLK";
        case Signal::None: break;
    }
    return "no signal the board uses";
}

// Names the 4-bit function code held in a pin's field of HSIOM_PORT_SEL. The position in the array
// is the code, so the order of the names matters: 9 gives "ACT_1".
const char* hsiom_value_name(std::uint32_t value) {
    static const char* const kNames[16] = {"GPIO",    "GPIO_DSI", "DSI_DSI", "DSI_GPIO", "CSD_SENSE", "CSD_SHIELD",
                                           "AMUXA",   "AMUXB",    "ACT_0",   "ACT_1",    "ACT_2",     "ACT_3",
                                           "LCD_COM", "LCD_SEG",  "DS_0",    "DS_1"};
    // The field cannot hold more than 15, but the parameter can; larger numbers get "?" instead of
    // a read past the array.
    return value < 16 ? kNames[value] : "?";
}

// Finds the signal by an exact match of port, pin and function code. The same pin can carry
// different signals: P3.0 is SPI MOSI with kHsiomScbSpi and UART RX with 9. A function that is not
// in the list gives None, even if the code itself has a name in hsiom_value_name().
Signal pin_signal(std::uint32_t port, std::uint32_t pin, std::uint32_t value) {
    struct PinFunction {
        std::uint32_t port, pin, value;
        Signal signal;
    };
    static constexpr PinFunction kFunctions[] = {
        {0, 6, kHsiomScbSpi, Signal::SpiClock},
        {0, 7, kHsiomScbSpi, Signal::SpiSelect0},
        {3, 0, kHsiomScbSpi, Signal::SpiMosi},
        {3, 1, kHsiomScbSpi, Signal::SpiMiso},
        {3, 0, 9, Signal::UartRx},
        {3, 1, 9, Signal::UartTx},
        {3, kSwdioPin, kHsiomSwd, Signal::Swdio},
        {3, kSwdclkPin, kHsiomSwd, Signal::Swdclk},
    };
    // GPIO is answered before the search because it applies to every pin and has no rows in the
    // list. Port and pin are not checked on this path.
    if (value == kHsiomGpio) return Signal::Gpio;
    for (const auto& f : kFunctions) {
        if (f.port == port && f.pin == pin && f.value == value) return f.signal;
    }
    return Signal::None;
}

// ---- The table -----------------------------------------------------------------------

namespace {

// Appends n padded with zeros to at least `digits` places: ("CLK_SELECT", 7, 2) gives
// "CLK_SELECT07". A longer number is not cut.
std::string numbered(const std::string& prefix, std::uint32_t n, int digits) {
    std::ostringstream out;
    // The width set by setw holds only for the next item written, so it has to come after the
    // prefix and before the number.
    out << prefix << std::setw(digits) << std::setfill('0') << n;
    return out.str();
}

// Fields NAME0..NAME<count - 1> of `width` bits each, every `stride` bits from `first`.
std::vector<Field> repeated(const std::string& name, unsigned count, unsigned width, unsigned stride,
                            unsigned first = 0) {
    std::vector<Field> fields;
    // With name "DM", count 8, width 3 and stride 3, DM0 starts at bit 0 and DM7 at bit 21. A
    // stride larger than the width would leave gaps between the fields.
    for (unsigned i = 0; i < count; ++i) fields.push_back({name + std::to_string(i), first + i * stride, width});
    return fields;
}

// The base of all table entries; access, reset value and width keep the defaults of Register until
// a caller changes them. Pass complete = true only when the fields cover every bit that may be
// used, since unknown_bits() then reports all others.
Register word(std::uint32_t address, std::string name, std::vector<Field> fields = {}, bool complete = false) {
    return {.address = address, .name = std::move(name), .fields = std::move(fields), .complete = complete};
}

// Takes the register by value and hands it back, so that it can wrap a freshly built entry inside
// a push_back.
Register with_access(Register reg, Access access) {
    reg.access = access;
    return reg;
}

// One factory trim as a read-only register of its own, a single byte wide. The trim value is
// stored as the reset value.
Register factory_byte(std::uint32_t address, std::string name, std::uint8_t value) {
    Register reg = with_access(word(address, std::move(name), {{"VALUE", 0, 8}}, true), Access::ReadOnly);
    reg.reset = value;
    reg.width = 1;
    return reg;
}

// CPU subsystem: CONFIG to INTR_SELECT, nothing after it (no FLASH_CTL on this die).
void cpu_subsystem(std::vector<Register>& regs) {
    constexpr std::uint32_t kBase = 0x40000000;
    regs.push_back(word(kBase + 0x00, "CPUSS_CONFIG", {{"VECS_IN_RAM", 0, 1}, {"FLASH_ACC_BYPASS", 1, 1}}));
    const char* const others[] = {"CPUSS_SYSREQ",   "CPUSS_SYSARG",     "CPUSS_PROTECTION", "CPUSS_PRIV_ROM",
                                  "CPUSS_PRIV_RAM", "CPUSS_PRIV_FLASH", "CPUSS_WOUNDING",   "CPUSS_INTR_SELECT"};
    // The names above are in address order and each takes the next word, from CPUSS_SYSREQ at 0x04
    // to CPUSS_INTR_SELECT at 0x20. Inserting or dropping a name moves every register after it.
    std::uint32_t offset = 0x04;
    for (const char* name : others) {
        regs.push_back(word(kBase + offset, name));
        offset += 4;
    }
}

// I/O matrix: one select register per port (0 to 4, HSIOM_PORT_SEL4 the
// last), 4 bits per pin. The debug port is enabled from reset: the model
// starts P3.2 and P3.3 at the SWD function (the facts give no other reset
// value; the rest is 0, GPIO).
void io_matrix(std::vector<Register>& regs) {
    for (std::uint32_t port = 0; port < kPorts; ++port) {
        Register sel =
            word(0x40010000 + 4 * port, "HSIOM_PORT_SEL" + std::to_string(port), repeated("IO", 8, 4, 4), true);
        // repeated() puts the number last, so the suffix is added afterwards: IO2 becomes IO2_SEL.
        for (auto& f : sel.fields) f.name += "_SEL";
        // Each pin's code sits at four times its pin number, so the codes of pins 2 and 3 go to
        // bits 8 and 12. gpio_ports() gives the same two pins their drive mode; a change to the
        // debug pins must keep both in step.
        if (port == 3) sel.reset = kHsiomSwd << (4 * kSwdioPin) | kHsiomSwd << (4 * kSwdclkPin);
        regs.push_back(std::move(sel));
    }
}

// Peripheral clock dividers: three 16-bit integer dividers of each kind
// (A00..A02, B00..B02, C00..C02), a fraction for the 00 divider of each
// kind only, and the clock select of each peripheral.
void clock_dividers(std::vector<Register>& regs) {
    constexpr std::uint32_t kBase = 0x40020000;
    for (std::uint32_t k = 0; k < kDividerKinds; ++k) {
        const std::string x(1, divider_letter(k + kDividerA));
        for (std::uint32_t n = 0; n < kDividersPerKind; ++n) {
            // The kinds lie 0x40 apart and the dividers within a kind 4 apart: k = 1 and n = 2
            // give 0x40020048, CLK_DIVIDER_B02.
            regs.push_back(word(kBase + 0x40 * k + 4 * n, numbered("CLK_DIVIDER_" + x, n, 2),
                                {{"DIVIDER_" + x, 0, 16}, {"ENABLE_" + x, 31, 1}}, true));
        }
        // This stands outside the inner loop because only divider 00 of a kind has a fraction. For
        // k = 1 the address is 0x40020140.
        regs.push_back(word(kBase + 0x100 + 0x40 * k, "CLK_DIVIDER_FRAC_" + x + "00", {{"FRAC_" + x, 16, 5}}, true));
    }
    // 01 SAR pump, 02 SCB0, 03 SCB1, 04 LCD, 05/06 CSD, 07 SAR, 08..11 TCPWM0..3, 12..15 UDB0..3.
    for (std::uint32_t n = 0; n < 16; ++n) {
        // The index n is the peripheral's number from the list above: SCB1 is 3, so its select
        // register is CLK_SELECT03 at 0x4002020C.
        regs.push_back(word(kBase + 0x200 + 4 * n, numbered("CLK_SELECT", n, 2),
                            {{"DIVIDER_N", 0, 4}, {"DIVIDER_ABC", 4, 2}}, true));
    }
}

// GPIO ports, 0x100 apart: output data, pin state, drive modes (3 bits per pin).
void gpio_ports(std::vector<Register>& regs) {
    for (std::uint32_t port = 0; port < kPorts; ++port) {
        const std::uint32_t base = 0x40040000 + 0x100 * port;
        const std::string prt = "PRT" + std::to_string(port);
        regs.push_back(word(base + 0x00, prt + "_DR", repeated("DATA", 8, 1, 1), true));
        regs.push_back(with_access(word(base + 0x04, prt + "_PS", repeated("DATA", 8, 1, 1), true), Access::ReadOnly));
        // Eight pins of 3 bits fill bits 0 to 23. The entry is not marked complete, so
        // unknown_bits() reports nothing for the bits above them.
        Register pc = word(base + 0x08, prt + "_PC", repeated("DM", 8, 3, 3));
        // Here a pin's mode starts at three times its number, not four as in the I/O matrix: pins
        // 2 and 3 use bits 6 to 8 and 9 to 11.
        if (port == 3) pc.reset = kDriveStrong << (3 * kSwdioPin) | kDriveStrong << (3 * kSwdclkPin);
        regs.push_back(std::move(pc));
    }
}

// Serial communication block 1: its whole register set. Offsets of the
// registers the board uses from the die's header, the others and every
// field from the family's register reference.
void scb1(std::vector<Register>& regs) {
    constexpr std::uint32_t kBase = 0x40070000;
    const auto ro = [](Register r) { return with_access(std::move(r), Access::ReadOnly); };
    // Adds the block's base and the SCB1_ prefix. In contrast to word(), entries are complete by
    // default, so a field left out of a list below makes its bits count as unknown.
    const auto at = [&](std::uint32_t offset, const std::string& name, std::vector<Field> fields,
                        bool complete = true) {
        return word(kBase + offset, "SCB1_" + name, std::move(fields), complete);
    };
    // The transmit and receive sides have the same FIFO layouts, so these lists are shared by
    // both; an edit here changes both registers.
    const std::vector<Field> fifo_ctrl{{"TRIGGER_LEVEL", 0, 3}, {"CLEAR", 16, 1}, {"FREEZE", 17, 1}};
    const std::vector<Field> fifo_status{{"USED", 0, 4}, {"SR_VALID", 15, 1}, {"RD_PTR", 16, 3}, {"WR_PTR", 24, 3}};
    const std::vector<Field> ez_causes{{"WAKE_UP", 0, 1}, {"EZ_STOP", 1, 1}, {"EZ_WRITE_STOP", 2, 1}};
    // The gaps in these cause lists carry meaning, because the registers are complete: in this one
    // bit 3 and bits 5 to 7 are unknown, and the known bits add up to 0x317.
    const std::vector<Field> master_causes{{"I2C_ARB_LOST", 0, 1}, {"I2C_NACK", 1, 1},      {"I2C_ACK", 2, 1},
                                           {"I2C_STOP", 4, 1},     {"I2C_BUS_ERROR", 8, 1}, {"SPI_DONE", 9, 1}};
    const std::vector<Field> slave_causes{
        {"I2C_ARB_LOST", 0, 1},  {"I2C_NACK", 1, 1},          {"I2C_ACK", 2, 1},        {"I2C_WRITE_STOP", 3, 1},
        {"I2C_STOP", 4, 1},      {"I2C_START", 5, 1},         {"I2C_ADDR_MATCH", 6, 1}, {"I2C_GENERAL", 7, 1},
        {"I2C_BUS_ERROR", 8, 1}, {"SPI_EZ_WRITE_STOP", 9, 1}, {"SPI_EZ_STOP", 10, 1},   {"SPI_BUS_ERROR", 11, 1}};
    const std::vector<Field> tx_causes{{"TRIGGER", 0, 1},   {"NOT_FULL", 1, 1},      {"EMPTY", 4, 1},
                                       {"OVERFLOW", 5, 1},  {"UNDERFLOW", 6, 1},     {"UART_NACK", 8, 1},
                                       {"UART_DONE", 9, 1}, {"UART_ARB_LOST", 10, 1}};
    const std::vector<Field> rx_causes{{"TRIGGER", 0, 1},     {"NOT_EMPTY", 2, 1}, {"FULL", 3, 1},
                                       {"OVERFLOW", 5, 1},    {"UNDERFLOW", 6, 1}, {"FRAME_ERROR", 8, 1},
                                       {"PARITY_ERROR", 9, 1}};
    // An interrupt cause register and its SET, MASK and MASKED companions.
    const auto causes = [&](std::uint32_t offset, const std::string& name, const std::vector<Field>& fields,
                            bool with_set) {
        // The companions keep fixed distances from the cause register: INTR_TX at 0xF80 has SET at
        // 0xF84, MASK at 0xF88 and MASKED at 0xF8C.
        regs.push_back(at(offset, name, fields));
        // Without a SET register the word at +4 stays empty; MASK and MASKED do not move up.
        if (with_set) regs.push_back(at(offset + 4, name + "_SET", fields));
        regs.push_back(at(offset + 8, name + "_MASK", fields));
        regs.push_back(ro(at(offset + 12, name + "_MASKED", fields)));
    };

    regs.push_back(at(0x000, "CTRL",
                      {{"OVS", 0, 4},
                       {"EC_AM_MODE", 8, 1},
                       {"EC_OP_MODE", 9, 1},
                       {"EZ_MODE", 10, 1},
                       {"ADDR_ACCEPT", 16, 1},
                       {"BLOCK", 17, 1},
                       {"MODE", 24, 2},
                       {"ENABLED", 31, 1}}));
    regs.push_back(ro(at(0x004, "STATUS", {{"EC_BUSY", 0, 1}})));
    regs.push_back(at(0x020, "SPI_CTRL",
                      {{"SSEL_CONTINUOUS", 0, 1},
                       {"SELECT_PRECEDE", 1, 1},
                       {"CPHA", 2, 1},
                       {"CPOL", 3, 1},
                       {"LATE_MISO_SAMPLE", 4, 1},
                       {"LOOPBACK", 16, 1},
                       {"MODE", 24, 2},
                       {"SLAVE_SELECT", 26, 2},
                       {"MASTER_MODE", 31, 1}}));
    regs.push_back(ro(at(0x024, "SPI_STATUS", {{"BUS_BUSY", 0, 1}, {"EZ_ADDR", 8, 8}})));
    regs.push_back(at(0x040, "UART_CTRL", {{"LOOPBACK", 16, 1}, {"MODE", 24, 2}}));
    regs.push_back(at(0x044, "UART_TX_CTRL",
                      {{"STOP_BITS", 0, 3}, {"PARITY", 4, 1}, {"PARITY_ENABLED", 5, 1}, {"RETRY_ON_NACK", 8, 1}}));
    regs.push_back(at(0x048, "UART_RX_CTRL",
                      {{"STOP_BITS", 0, 3},
                       {"PARITY", 4, 1},
                       {"PARITY_ENABLED", 5, 1},
                       {"POLARITY", 6, 1},
                       {"DROP_ON_PARITY_ERROR", 8, 1},
                       {"DROP_ON_FRAME_ERROR", 9, 1},
                       {"MP_MODE", 10, 1},
                       {"LIN_MODE", 12, 1},
                       {"SKIP_START", 13, 1},
                       {"BREAK_WIDTH", 16, 4}}));
    regs.push_back(ro(at(0x04C, "UART_RX_STATUS", {{"BR_COUNTER", 0, 12}})));
    // The I2C registers: no field of them matters to an SPI master.
    for (const auto& [offset, name] :
         {std::pair{0x060u, "I2C_CTRL"}, std::pair{0x064u, "I2C_STATUS"}, std::pair{0x068u, "I2C_M_CMD"},
          std::pair{0x06Cu, "I2C_S_CMD"}, std::pair{0x070u, "I2C_CFG"}}) {
        // The false is needed with the empty field list: a complete register without fields would
        // have every set bit reported as unknown.
        regs.push_back(at(offset, name, {}, false));
    }
    regs.push_back(at(0x200, "TX_CTRL", {{"DATA_WIDTH", 0, 4}, {"MSB_FIRST", 8, 1}, {"ENABLED", 31, 1}}));
    regs.push_back(at(0x204, "TX_FIFO_CTRL", fifo_ctrl));
    regs.push_back(ro(at(0x208, "TX_FIFO_STATUS", fifo_status)));
    // Sending and receiving go through separate addresses: this one is write-only, and the two
    // RX_FIFO_RD registers further down are read-only.
    regs.push_back(with_access(at(0x240, "TX_FIFO_WR", {{"DATA", 0, 16}}), Access::WriteOnly));
    regs.push_back(
        at(0x300, "RX_CTRL", {{"DATA_WIDTH", 0, 4}, {"MSB_FIRST", 8, 1}, {"MEDIAN", 9, 1}, {"ENABLED", 31, 1}}));
    regs.push_back(at(0x304, "RX_FIFO_CTRL", fifo_ctrl));
    regs.push_back(ro(at(0x308, "RX_FIFO_STATUS", fifo_status)));
    regs.push_back(at(0x310, "RX_MATCH", {{"ADDR", 0, 8}, {"MASK", 16, 8}}));
    regs.push_back(ro(at(0x340, "RX_FIFO_RD", {{"DATA", 0, 16}})));
    regs.push_back(ro(at(0x344, "RX_FIFO_RD_SILENT", {{"DATA", 0, 16}})));
    for (std::uint32_t n = 0; n < 32; ++n)
        regs.push_back(at(0x400 + 4 * n, "EZ_DATA" + std::to_string(n), {{"EZ_DATA", 0, 8}}));
    // One bit for each of the six cause groups added below, in the order M, S, TX, RX, I2C_EC,
    // SPI_EC.
    regs.push_back(ro(at(0xE00, "INTR_CAUSE",
                         {{"M", 0, 1}, {"S", 1, 1}, {"TX", 2, 1}, {"RX", 3, 1}, {"I2C_EC", 4, 1}, {"SPI_EC", 5, 1}})));
    causes(0xE80, "INTR_I2C_EC", ez_causes, false);
    causes(0xEC0, "INTR_SPI_EC", ez_causes, false);
    causes(0xF00, "INTR_M", master_causes, true);
    causes(0xF40, "INTR_S", slave_causes, true);
    causes(0xF80, "INTR_TX", tx_causes, true);
    causes(0xFC0, "INTR_RX", rx_causes, true);
}

// System resources: clock selection, the IMO, its trims and the band-gap
// trims. The facts give no reset values of the trims: the model starts
// them at 0 and the IMO's step below 24 MHz's (the emulated board can set
// another, EmulatedBoard's PartSetup).
void system_resources(std::vector<Register>& regs) {
    constexpr std::uint32_t kBase = 0x400B0000;
    // This name is a prefix of the peripheral selects CLK_SELECT00 to CLK_SELECT15. reg() compares
    // whole names, so the two do not clash.
    regs.push_back(word(kBase + 0x100, "CLK_SELECT",
                        {{"DIRECT_SEL", 0, 3}, {"HFCLK_SEL", 16, 2}, {"HALF_EN", 18, 1}, {"SYSCLK_DIV", 19, 3}}));
    Register imo_config = word(kBase + 0x108, "CLK_IMO_CONFIG", {{"ENABLED", 31, 1}});
    // The constant must be unsigned, as the bit it sets is the top one of 32.
    imo_config.reset = 1u << 31;  // the IMO clocks the core from reset
    regs.push_back(std::move(imo_config));
    regs.push_back(word(kBase + 0x10C, "CLK_IMO_SPREAD"));
    // The facts give these two no field layout: the model takes the byte.
    regs.push_back(word(kBase + 0xFF1C, "PWR_BG_TRIM4", {{"IMO_ABS", 0, 8}}, true));
    regs.push_back(word(kBase + 0xFF20, "PWR_BG_TRIM5", {{"IMO_TMPCO", 0, 8}}, true));
    regs.push_back(word(kBase + 0xFF28, "CLK_IMO_TRIM1", {{"OFFSET", 0, 8}}, true));
    Register trim2 = word(kBase + 0xFF2C, "CLK_IMO_TRIM2", {{"FREQ", 0, 6}}, true);
    trim2.reset = 0x0D;
    regs.push_back(std::move(trim2));
    regs.push_back(word(kBase + 0xFF30, "CLK_IMO_TRIM3", {{"TRIM_CLK36", 0, 4}}, true));
}

void supervisory_flash(std::vector<Register>& regs) {
    for (std::uint32_t band = 0; band < kImoBands; ++band) {
        const std::string n = std::to_string(band);
        // The last band has no upper limit and so no MAXF byte; this test also keeps
        // factory_imo_maxf() within its four entries.
        if (band < kImoBands - 1) {
            regs.push_back(factory_byte(imo_maxf_address(band), "SFLASH_IMO_MAXF" + n, factory_imo_maxf(band)));
        }
        regs.push_back(factory_byte(imo_abs_address(band), "SFLASH_IMO_ABS" + n, factory_imo_abs(band)));
        regs.push_back(factory_byte(imo_tmpco_address(band), "SFLASH_IMO_TMPCO" + n, factory_imo_tmpco(band)));
    }
    // Both ends are included. The name counts from the first frequency while address and value go
    // by the frequency itself: five above kImoTrimFirstMhz is SFLASH_IMO_TRIM05.
    for (std::uint32_t mhz = kImoTrimFirstMhz; mhz <= kImoTrimLastMhz; ++mhz) {
        regs.push_back(factory_byte(imo_trim_address(mhz), numbered("SFLASH_IMO_TRIM", mhz - kImoTrimFirstMhz, 2),
                                    factory_imo_trim(mhz)));
    }
}

// The Cortex-M0's interrupt controller (the core's architecture): enables,
// pendings, and 2 priority bits at the top of each line's byte.
void interrupt_controller(std::vector<Register>& regs) {
    constexpr std::uint32_t kBase = 0xE000E000;
    // These four hold one bit per interrupt line across the whole word, so they are listed without
    // fields.
    regs.push_back(word(kBase + 0x100, "NVIC_ISER"));
    regs.push_back(word(kBase + 0x180, "NVIC_ICER"));
    regs.push_back(word(kBase + 0x200, "NVIC_ISPR"));
    regs.push_back(word(kBase + 0x280, "NVIC_ICPR"));
    for (std::uint32_t n = 0; n < 8; ++n) {
        std::vector<Field> fields;
        for (unsigned line = 0; line < 4; ++line) {
            fields.push_back({"PRI_" + std::to_string(4 * n + line), 8 * line + 6, 2});
        }
        regs.push_back(word(kBase + 0x400 + 4 * n, "NVIC_IPR" + std::to_string(n), std::move(fields), true));
    }
}

// The order of these calls is the order of the finished table and thus of every search through it.
std::vector<Register> build() {
    std::vector<Register> regs;
    supervisory_flash(regs);
    cpu_subsystem(regs);
    io_matrix(regs);
    clock_dividers(regs);
    gpio_ports(regs);
    scb1(regs);
    system_resources(regs);
    interrupt_controller(regs);
    return regs;
}

}  // namespace

// Looks a field up by its exact name and throws for an unknown one. The reference points into this
// register's own list, so it must not outlive the register.
const Field& Register::field(std::string_view wanted) const {
    for (const auto& f : fields) {
        if (f.name == wanted) return f;
    }
    throw std::out_of_range(name + " has no field " + std::string{wanted});
}

// The bits set in the value that no field covers. CLK_IMO_TRIM2 has one field in bits 0 to 5, so
// 0x4D gives 0x40.
std::uint32_t Register::unknown_bits(std::uint32_t value) const {
    // For an incomplete entry 0 means that nothing can be said, not that every bit is known.
    if (!complete) return 0;
    std::uint32_t known = 0;
    for (const auto& f : fields) known |= f.mask();
    return value & ~known;
}

const std::vector<Block>& blocks() {
    // Start, size in bytes and name of each range. Addresses between the ranges, such as
    // 0x40030000, belong to no block.
    static const std::vector<Block> kBlocks{
        {kSflashBase, 0x1000, "supervisory flash"},
        {0x40000000, 0x10000, "CPU subsystem"},
        {0x40010000, 0x10000, "I/O matrix"},
        {0x40020000, 0x10000, "clock dividers"},
        {0x40040000, 0x10000, "GPIO"},
        {0x40070000, 0x10000, "SCB1"},
        {0x400B0000, 0x10000, "system resources"},
        {0xE000E000, 0x1000, "system control space"},
    };
    return kBlocks;
}

const std::vector<Register>& registers() {
    // Built on the first call, and initialised only once even if several threads arrive together.
    // The vector is never changed afterwards, which is what keeps references and pointers to its
    // elements valid.
    static const std::vector<Register> kRegisters = build();
    return kRegisters;
}

// Takes the start address of a block, not an address inside it: 0x40010000 finds the I/O matrix,
// 0x40010004 throws. The message shows the number in decimal, so that 0x40010000 would read
// 1073807360.
const Block& block_at(std::uint32_t base) {
    for (const auto& block : blocks()) {
        if (block.base == base) return block;
    }
    throw std::out_of_range("no block of the map starts at " + std::to_string(base));
}

// For names that are expected to exist: an unknown one throws, while register_at() reports an
// unknown address with a null pointer.
const Register& reg(std::string_view name) {
    for (const auto& r : registers()) {
        if (r.name == name) return r;
    }
    throw std::out_of_range("the part has no register " + std::string{name});
}

// Matches only a register's first address: 0x40040000 gives PRT0_DR, 0x40040001 gives null.
// Callers must test for null, and must align the address themselves for accesses inside a word.
// Each call walks the table from the start.
const Register* register_at(std::uint32_t address) {
    for (const auto& r : registers()) {
        if (r.address == address) return &r;
    }
    return nullptr;
}

}  // namespace cardlog::emu::part
