#include "system_blocks.h"

#include "board_facts.h"
#include "board_spi_clock.h"
#include "psoc4_regs.h"

namespace cardlog::emu {

using namespace psoc4;

namespace {

constexpr std::uint32_t drive(std::uint32_t pin, std::uint32_t mode) { return mode << (3 * pin); }
constexpr std::uint32_t route(std::uint32_t pin, std::uint32_t function) { return function << (4 * pin); }

// The board's pin configuration.
constexpr std::uint32_t kPort0Drive = drive(0, DRIVE_STRONG) | drive(1, DRIVE_STRONG) | drive(6, DRIVE_STRONG) |
                                      drive(7, DRIVE_STRONG);
constexpr std::uint32_t kPort3Drive = drive(0, DRIVE_STRONG) | drive(1, DRIVE_HIGHZ_DIGITAL) | drive(4, DRIVE_STRONG);
constexpr std::uint32_t kPort0Route = route(6, HSIOM_SCB_SPI) | route(7, HSIOM_SCB_SPI);
constexpr std::uint32_t kPort3Route = route(0, HSIOM_SCB_SPI) | route(1, HSIOM_SCB_SPI);
// Output pins each port drives from its data register.
constexpr std::uint32_t kPort0Outputs = (1u << 0) | (1u << 1);
constexpr std::uint32_t kPort3Outputs = 1u << 4;

}  // namespace

// ---- Supervisory flash -------------------------------------------------------

std::uint8_t SupervisoryFlash::imo_trim(std::uint32_t mhz) { return static_cast<std::uint8_t>(0x40 + 3 * mhz); }

std::uint8_t SupervisoryFlash::imo_tctrim(std::uint32_t mhz) { return static_cast<std::uint8_t>(0x90 - mhz); }

namespace {

std::vector<RegisterDef> sflash_trims()
{
    std::vector<RegisterDef> trims;
    for (std::uint32_t mhz = SFLASH_IMO_MHZ_FIRST; mhz <= SFLASH_IMO_MHZ_LAST; ++mhz) {
        const std::string at = std::to_string(mhz) + "MHZ";
        trims.push_back({.address = SFLASH_IMO_TRIM(mhz), .name = "SFLASH_IMO_TRIM_" + at,
                         .reset = SupervisoryFlash::imo_trim(mhz), .width = 1});
        trims.push_back({.address = SFLASH_IMO_TCTRIM(mhz), .name = "SFLASH_IMO_TCTRIM_" + at,
                         .reset = SupervisoryFlash::imo_tctrim(mhz), .width = 1});
    }
    return trims;
}

}  // namespace

SupervisoryFlash::SupervisoryFlash(ViolationLog& log) : RegisterBlock(SFLASH_BASE, sflash_trims(), log) {}

void SupervisoryFlash::on_write(const RegisterDef& reg, std::uint32_t value)
{
    log().add("write to the supervisory flash", reg.name + " = " + hex(value));
}

// ---- CPU subsystem ----------------------------------------------------------

namespace {
enum CpuHandler : int { kStored, kConfig };
}  // namespace

CpuSubsystem::CpuSubsystem(ViolationLog& log)
    : RegisterBlock(CPUSS_BASE,
                    {{.address = CPUSS_CONFIG, .name = "CPUSS_CONFIG", .handler = kConfig},
                     {.address = CPUSS_FLASH_CTL, .name = "CPUSS_FLASH_CTL", .board = CPUSS_FLASH_WS_24MHZ}},
                    log)
{
}

bool CpuSubsystem::vectors_in_ram() const { return (value(CPUSS_CONFIG) & CPUSS_CONFIG_VECS_IN_RAM) != 0; }

std::uint32_t CpuSubsystem::flash_wait_states() const { return value(CPUSS_FLASH_CTL) & CPUSS_FLASH_WS_MASK; }

void CpuSubsystem::on_write(const RegisterDef& reg, std::uint32_t value)
{
    if (reg.handler == kConfig && (value & ~CPUSS_CONFIG_VECS_IN_RAM) != 0) {
        log().add("write to CPUSS_CONFIG bits that are not modelled", hex(value));
    }
    RegisterBlock::on_write(reg, value);
}

// ---- Clock sources -------------------------------------------------------------

ClockSources::ClockSources(ViolationLog& log)
    : RegisterBlock(SRSS_BASE,
                    {{.address = SRSS_CLK_SELECT, .name = "CLK_SELECT", .board = CLK_SELECT_HFCLK_IMO_SYSCLK_DIV1},
                     {.address = SRSS_CLK_IMO_CONFIG,
                      .name = "CLK_IMO_CONFIG",
                      .reset = CLK_IMO_CONFIG_ENABLED,
                      .board = CLK_IMO_CONFIG_ENABLED},
                     {.address = SRSS_CLK_IMO_TRIM1, .name = "CLK_IMO_TRIM1", .board = SupervisoryFlash::imo_trim(24)},
                     {.address = SRSS_CLK_IMO_TRIM2, .name = "CLK_IMO_TRIM2", .board = CLK_IMO_TRIM2_FREQ_24MHZ},
                     {.address = SRSS_CLK_IMO_TRIM3, .name = "CLK_IMO_TRIM3", .board = SupervisoryFlash::imo_tctrim(24)}},
                    log)
{
}

// ---- Clock dividers --------------------------------------------------------------

namespace {
enum DividerHandler : int { kSelect, kDivider, kFraction };
}  // namespace

ClockDividers::ClockDividers(ViolationLog& log, sim::Bus& bus, BeforeBusChange before)
    : RegisterBlock(CLK_BASE,
                    {{.address = CLK_DIVIDER_A(SD_CLOCK_DIV), .name = "CLK_DIVIDER_A00", .handler = kDivider},
                     {.address = CLK_DIVIDER_FRAC_A(SD_CLOCK_DIV), .name = "CLK_DIVIDER_FRAC_A00", .handler = kFraction},
                     {.address = CLK_SELECT(CLK_SELECT_SCB1), .name = "CLK_SELECT01", .board = SD_CLOCK_SELECT}},
                    log),
      bus_(bus),
      before_(std::move(before))
{
}

bool ClockDividers::spi_clock_running() const
{
    return (value(CLK_DIVIDER_A(SD_CLOCK_DIV)) & CLK_DIVIDER_ENABLE) != 0 && holds_board_values();
}

void ClockDividers::on_write(const RegisterDef& reg, std::uint32_t value)
{
    if (reg.handler == kFraction && value != 0) {
        // The bus clocks whole divider values only; the driver never asks for a fraction.
        log().add("fractional SPI clock divider, which is not modelled", hex(value));
    }
    if (reg.handler == kDivider) {
        if ((value & ~(CLK_DIVIDER_MASK | CLK_DIVIDER_ENABLE)) != 0) {
            log().add("write to CLK_DIVIDER_A00 bits that are not modelled", hex(value));
        }
        const bool enable = (value & CLK_DIVIDER_ENABLE) != 0;
        const auto divider = static_cast<std::uint16_t>(value & CLK_DIVIDER_MASK);
        if (enable && !enabled_once_ && divider != board_facts::SD_CLOCK_DIVIDER_AT_START_UP) {
            log().add("SPI clock divider enabled at a value other than the board's",
                      std::to_string(divider) + ", expected " +
                          std::to_string(board_facts::SD_CLOCK_DIVIDER_AT_START_UP));
        }
        enabled_once_ = enabled_once_ || enable;
        before_();
        bus_.set_clock(board_facts::spi_clock(divider));
    }
    RegisterBlock::on_write(reg, value);
}

// ---- I/O matrix --------------------------------------------------------------------

IoMatrix::IoMatrix(ViolationLog& log)
    : RegisterBlock(HSIOM_BASE,
                    {{.address = HSIOM_PORT_SEL(0), .name = "HSIOM_PORT_SEL0", .board = kPort0Route},
                     {.address = HSIOM_PORT_SEL(3), .name = "HSIOM_PORT_SEL3", .board = kPort3Route}},
                    log)
{
}

// ---- GPIO ports 0 and 3 -------------------------------------------------------------

namespace {
enum GpioHandler : int { kDriveMode, kPort0Data, kPort3Data, kPort0State, kPort3State };
}  // namespace

GpioPorts::GpioPorts(ViolationLog& log, sim::Bus& bus, BeforeBusChange before)
    : RegisterBlock(GPIO_BASE,
                    {{.address = GPIO_PRT(0) + GPIO_PRT_DR, .name = "GPIO_PRT0_DR", .handler = kPort0Data},
                     {.address = GPIO_PRT(0) + GPIO_PRT_PS, .name = "GPIO_PRT0_PS", .handler = kPort0State},
                     {.address = GPIO_PRT(0) + GPIO_PRT_PC, .name = "GPIO_PRT0_PC", .board = kPort0Drive},
                     {.address = GPIO_PRT(3) + GPIO_PRT_DR, .name = "GPIO_PRT3_DR", .handler = kPort3Data},
                     {.address = GPIO_PRT(3) + GPIO_PRT_PS, .name = "GPIO_PRT3_PS", .handler = kPort3State},
                     {.address = GPIO_PRT(3) + GPIO_PRT_PC, .name = "GPIO_PRT3_PC", .board = kPort3Drive}},
                    log),
      bus_(bus),
      before_(std::move(before))
{
}

std::uint32_t GpioPorts::on_read(const RegisterDef& reg, std::uint32_t stored)
{
    switch (reg.handler) {
        case kPort0State: return value(GPIO_PRT(0) + GPIO_PRT_DR) & kPort0Outputs;
        case kPort3State: return value(GPIO_PRT(3) + GPIO_PRT_DR) & kPort3Outputs;
        default: return stored;
    }
}

void GpioPorts::on_write(const RegisterDef& reg, std::uint32_t value)
{
    switch (reg.handler) {
        case kPort0State:
        case kPort3State: log().add("write to a read-only pin state register", reg.name); return;
        case kPort0Data:
        case kPort3Data: {
            const bool port0 = reg.handler == kPort0Data;
            if ((value & ~(port0 ? kPort0Outputs : kPort3Outputs)) != 0) {
                log().add("port data bits set for pins that are not outputs", reg.name + " = " + hex(value));
            }
            before_();
            if (port0) {
                bus_.set_line(sim::Line::CardCs, (value & 1u) != 0);
                bus_.set_line(sim::Line::CardPwr, (value & 2u) != 0);
            } else {
                bus_.set_line(sim::Line::EthCs, (value & (1u << 4)) != 0);
            }
            break;
        }
        default: break;
    }
    RegisterBlock::on_write(reg, value);
}

// ---- Interrupt controller --------------------------------------------------------------

namespace {

enum NvicHandler : int { kPriorities, kSetEnable, kClearEnable, kSetPending, kClearPending };

std::vector<RegisterDef> nvic_registers()
{
    std::vector<RegisterDef> regs{{.address = NVIC_ISER, .name = "NVIC_ISER", .handler = kSetEnable},
                                   {.address = NVIC_ICER, .name = "NVIC_ICER", .handler = kClearEnable},
                                   {.address = NVIC_ISPR, .name = "NVIC_ISPR", .handler = kSetPending},
                                   {.address = NVIC_ICPR, .name = "NVIC_ICPR", .handler = kClearPending}};
    for (std::uint32_t n = 0; n < 8; ++n) {
        regs.push_back({.address = NVIC_IPR(n), .name = "NVIC_IPR" + std::to_string(n), .handler = kPriorities});
    }
    return regs;
}

}  // namespace

InterruptController::InterruptController(ViolationLog& log) : RegisterBlock(SCS_BASE, nvic_registers(), log) {}

std::uint32_t InterruptController::priority(std::uint32_t line) const
{
    return value(NVIC_IPR(line / 4)) >> NVIC_PRIO_SHIFT(line) & 3u;
}

std::uint32_t InterruptController::on_read(const RegisterDef& reg, std::uint32_t stored)
{
    switch (reg.handler) {
        case kSetEnable:
        case kClearEnable: return enabled_;
        case kSetPending:
        case kClearPending: return pending_;
        default: return stored;
    }
}

void InterruptController::on_write(const RegisterDef& reg, std::uint32_t value)
{
    switch (reg.handler) {
        case kSetEnable:
            if ((value & ~(1u << SCB1_IRQ)) != 0) {
                log().add("interrupt line other than the SPI block's enabled", hex(value));
            }
            if ((value >> SCB1_IRQ & 1u) != 0 && priority(SCB1_IRQ) != SCB1_IRQ_PRIORITY) {
                log().add("SPI block interrupt enabled at a priority other than the board's",
                          std::to_string(priority(SCB1_IRQ)));
            }
            enabled_ |= value;
            break;
        case kClearEnable: enabled_ &= ~value; break;
        case kSetPending: log().add("interrupt set pending by software", hex(value)); break;
        case kClearPending: pending_ &= ~value; break;
        default:
            RegisterBlock::on_write(reg, value & 0xC0C0C0C0u);
            if ((value & ~0xC0C0C0C0u) != 0) log().add("write to priority bits the part does not have", reg.name);
    }
}

}  // namespace cardlog::emu
