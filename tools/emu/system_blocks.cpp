#include "system_blocks.h"

#include "psoc4_regs.h"

namespace cardlog::emu {

using namespace psoc4;

namespace {

constexpr std::uint32_t offset_in(std::uint32_t base, std::uint32_t address) { return address - base; }

constexpr std::uint32_t drive(std::uint32_t pin, std::uint32_t mode) { return mode << (3 * pin); }
constexpr std::uint32_t route(std::uint32_t pin, std::uint32_t function) { return function << (4 * pin); }

// The board's pin configuration.
constexpr std::uint32_t kPort0Drive = drive(0, DRIVE_STRONG) | drive(1, DRIVE_STRONG) | drive(6, DRIVE_STRONG) |
                                      drive(7, DRIVE_STRONG);
constexpr std::uint32_t kPort3Drive = drive(0, DRIVE_STRONG) | drive(1, DRIVE_HIGHZ_DIGITAL) | drive(4, DRIVE_STRONG);
constexpr std::uint32_t kPort0Route = route(6, HSIOM_SCB_SPI) | route(7, HSIOM_SCB_SPI);
constexpr std::uint32_t kPort3Route = route(0, HSIOM_SCB_SPI) | route(1, HSIOM_SCB_SPI);
constexpr std::uint32_t kDividerAtStartUp = 749;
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
        trims.push_back({offset_in(SFLASH_BASE, SFLASH_IMO_TRIM(mhz)), "SFLASH_IMO_TRIM_" + at,
                         SupervisoryFlash::imo_trim(mhz), 1});
        trims.push_back({offset_in(SFLASH_BASE, SFLASH_IMO_TCTRIM(mhz)), "SFLASH_IMO_TCTRIM_" + at,
                         SupervisoryFlash::imo_tctrim(mhz), 1});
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

CpuSubsystem::CpuSubsystem(ViolationLog& log)
    : RegisterBlock(CPUSS_BASE,
                    {{offset_in(CPUSS_BASE, CPUSS_CONFIG), "CPUSS_CONFIG"},
                     {offset_in(CPUSS_BASE, CPUSS_FLASH_CTL), "CPUSS_FLASH_CTL"}},
                    log)
{
}

bool CpuSubsystem::vectors_in_ram() const { return (value(CPUSS_CONFIG) & CPUSS_CONFIG_VECS_IN_RAM) != 0; }

std::uint32_t CpuSubsystem::flash_wait_states() const { return value(CPUSS_FLASH_CTL) & CPUSS_FLASH_WS_MASK; }

void CpuSubsystem::on_write(const RegisterDef& reg, std::uint32_t value)
{
    if (reg.name == "CPUSS_CONFIG" && (value & ~CPUSS_CONFIG_VECS_IN_RAM) != 0) {
        log().add("write to CPUSS_CONFIG bits that are not modelled", hex(value));
    }
    if (reg.name == "CPUSS_FLASH_CTL") {
        expect(reg, value, CPUSS_FLASH_WS_24MHZ);
    }
    RegisterBlock::on_write(reg, value);
}

// ---- Clock sources -------------------------------------------------------------

ClockSources::ClockSources(ViolationLog& log)
    : RegisterBlock(SRSS_BASE,
                    {{offset_in(SRSS_BASE, SRSS_CLK_SELECT), "CLK_SELECT"},
                     {offset_in(SRSS_BASE, SRSS_CLK_IMO_CONFIG), "CLK_IMO_CONFIG", CLK_IMO_CONFIG_ENABLED},
                     {offset_in(SRSS_BASE, SRSS_CLK_IMO_TRIM1), "CLK_IMO_TRIM1"},
                     {offset_in(SRSS_BASE, SRSS_CLK_IMO_TRIM2), "CLK_IMO_TRIM2"},
                     {offset_in(SRSS_BASE, SRSS_CLK_IMO_TRIM3), "CLK_IMO_TRIM3"}},
                    log)
{
}

bool ClockSources::at_24mhz() const
{
    return value(SRSS_CLK_SELECT) == CLK_SELECT_HFCLK_IMO_SYSCLK_DIV1 &&
           value(SRSS_CLK_IMO_CONFIG) == CLK_IMO_CONFIG_ENABLED &&
           value(SRSS_CLK_IMO_TRIM1) == SupervisoryFlash::imo_trim(24) &&
           value(SRSS_CLK_IMO_TRIM2) == CLK_IMO_TRIM2_FREQ_24MHZ &&
           value(SRSS_CLK_IMO_TRIM3) == SupervisoryFlash::imo_tctrim(24);
}

void ClockSources::on_write(const RegisterDef& reg, std::uint32_t value)
{
    if (reg.name == "CLK_SELECT") expect(reg, value, CLK_SELECT_HFCLK_IMO_SYSCLK_DIV1);
    if (reg.name == "CLK_IMO_CONFIG") expect(reg, value, CLK_IMO_CONFIG_ENABLED);
    if (reg.name == "CLK_IMO_TRIM1") expect(reg, value, SupervisoryFlash::imo_trim(24));
    if (reg.name == "CLK_IMO_TRIM2") expect(reg, value, CLK_IMO_TRIM2_FREQ_24MHZ);
    if (reg.name == "CLK_IMO_TRIM3") expect(reg, value, SupervisoryFlash::imo_tctrim(24));
    RegisterBlock::on_write(reg, value);
}

// ---- Clock dividers --------------------------------------------------------------

ClockDividers::ClockDividers(ViolationLog& log, sim::Bus& bus, BeforeBusChange before)
    : RegisterBlock(CLK_BASE,
                    {{offset_in(CLK_BASE, CLK_DIVIDER_A(SD_CLOCK_DIV)), "CLK_DIVIDER_A00"},
                     {offset_in(CLK_BASE, CLK_DIVIDER_FRAC_A(SD_CLOCK_DIV)), "CLK_DIVIDER_FRAC_A00"},
                     {offset_in(CLK_BASE, CLK_SELECT(CLK_SELECT_SCB1)), "CLK_SELECT01"}},
                    log),
      bus_(bus),
      before_(std::move(before))
{
}

bool ClockDividers::spi_clock_running() const
{
    return (value(CLK_DIVIDER_A(SD_CLOCK_DIV)) & CLK_DIVIDER_ENABLE) != 0 &&
           value(CLK_SELECT(CLK_SELECT_SCB1)) == SD_CLOCK_SELECT;
}

void ClockDividers::on_write(const RegisterDef& reg, std::uint32_t value)
{
    if (reg.name == "CLK_SELECT01") expect(reg, value, SD_CLOCK_SELECT);
    if (reg.name == "CLK_DIVIDER_FRAC_A00") {
        // The bus clocks whole divider values only; the driver never asks for a fraction.
        if (value != 0) log().add("fractional SPI clock divider, which is not modelled", hex(value));
    }
    if (reg.name == "CLK_DIVIDER_A00") {
        if ((value & ~(CLK_DIVIDER_MASK | CLK_DIVIDER_ENABLE)) != 0) {
            log().add("write to CLK_DIVIDER_A00 bits that are not modelled", hex(value));
        }
        const bool enable = (value & CLK_DIVIDER_ENABLE) != 0;
        const auto divider = static_cast<std::uint16_t>(value & CLK_DIVIDER_MASK);
        if (enable && !enabled_once_ && divider != kDividerAtStartUp) {
            log().add("SPI clock divider enabled at a value other than the board's",
                      std::to_string(divider) + ", expected " + std::to_string(kDividerAtStartUp));
        }
        enabled_once_ = enabled_once_ || enable;
        before_();
        bus_.set_divider(divider);
    }
    RegisterBlock::on_write(reg, value);
}

// ---- I/O matrix --------------------------------------------------------------------

IoMatrix::IoMatrix(ViolationLog& log)
    : RegisterBlock(HSIOM_BASE,
                    {{offset_in(HSIOM_BASE, HSIOM_PORT_SEL(0)), "HSIOM_PORT_SEL0"},
                     {offset_in(HSIOM_BASE, HSIOM_PORT_SEL(3)), "HSIOM_PORT_SEL3"}},
                    log)
{
}

bool IoMatrix::spi_pins_routed() const
{
    return value(HSIOM_PORT_SEL(0)) == kPort0Route && value(HSIOM_PORT_SEL(3)) == kPort3Route;
}

void IoMatrix::on_write(const RegisterDef& reg, std::uint32_t value)
{
    expect(reg, value, reg.name == "HSIOM_PORT_SEL0" ? kPort0Route : kPort3Route);
    RegisterBlock::on_write(reg, value);
}

// ---- GPIO ports 0 and 3 -------------------------------------------------------------

GpioPorts::GpioPorts(ViolationLog& log, sim::Bus& bus, BeforeBusChange before)
    : RegisterBlock(GPIO_BASE,
                    {{offset_in(GPIO_BASE, GPIO_PRT(0) + GPIO_PRT_DR), "GPIO_PRT0_DR"},
                     {offset_in(GPIO_BASE, GPIO_PRT(0) + GPIO_PRT_PS), "GPIO_PRT0_PS"},
                     {offset_in(GPIO_BASE, GPIO_PRT(0) + GPIO_PRT_PC), "GPIO_PRT0_PC"},
                     {offset_in(GPIO_BASE, GPIO_PRT(3) + GPIO_PRT_DR), "GPIO_PRT3_DR"},
                     {offset_in(GPIO_BASE, GPIO_PRT(3) + GPIO_PRT_PS), "GPIO_PRT3_PS"},
                     {offset_in(GPIO_BASE, GPIO_PRT(3) + GPIO_PRT_PC), "GPIO_PRT3_PC"}},
                    log),
      bus_(bus),
      before_(std::move(before))
{
}

bool GpioPorts::drive_modes_set() const
{
    return value(GPIO_PRT(0) + GPIO_PRT_PC) == kPort0Drive && value(GPIO_PRT(3) + GPIO_PRT_PC) == kPort3Drive;
}

std::uint32_t GpioPorts::on_read(const RegisterDef& reg, std::uint32_t stored)
{
    if (reg.name == "GPIO_PRT0_PS") return value(GPIO_PRT(0) + GPIO_PRT_DR) & kPort0Outputs;
    if (reg.name == "GPIO_PRT3_PS") return value(GPIO_PRT(3) + GPIO_PRT_DR) & kPort3Outputs;
    return stored;
}

void GpioPorts::on_write(const RegisterDef& reg, std::uint32_t value)
{
    if (reg.name == "GPIO_PRT0_PS" || reg.name == "GPIO_PRT3_PS") {
        log().add("write to a read-only pin state register", reg.name);
        return;
    }
    if (reg.name == "GPIO_PRT0_PC") expect(reg, value, kPort0Drive);
    if (reg.name == "GPIO_PRT3_PC") expect(reg, value, kPort3Drive);
    if (reg.name == "GPIO_PRT0_DR" || reg.name == "GPIO_PRT3_DR") {
        const bool port0 = reg.name == "GPIO_PRT0_DR";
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
    }
    RegisterBlock::on_write(reg, value);
}

// ---- Interrupt controller --------------------------------------------------------------

namespace {

std::vector<RegisterDef> nvic_registers()
{
    std::vector<RegisterDef> regs{{offset_in(SCS_BASE, NVIC_ISER), "NVIC_ISER"},
                                   {offset_in(SCS_BASE, NVIC_ICER), "NVIC_ICER"},
                                   {offset_in(SCS_BASE, NVIC_ISPR), "NVIC_ISPR"},
                                   {offset_in(SCS_BASE, NVIC_ICPR), "NVIC_ICPR"}};
    for (std::uint32_t n = 0; n < 8; ++n) regs.push_back({offset_in(SCS_BASE, NVIC_IPR(n)), "NVIC_IPR" + std::to_string(n)});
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
    if (reg.name == "NVIC_ISER" || reg.name == "NVIC_ICER") return enabled_;
    if (reg.name == "NVIC_ISPR" || reg.name == "NVIC_ICPR") return pending_;
    return stored;
}

void InterruptController::on_write(const RegisterDef& reg, std::uint32_t value)
{
    if (reg.name == "NVIC_ISER") {
        if ((value & ~(1u << SCB1_IRQ)) != 0) log().add("interrupt line other than the SPI block's enabled", hex(value));
        if ((value >> SCB1_IRQ & 1u) != 0 && priority(SCB1_IRQ) != SCB1_IRQ_PRIORITY) {
            log().add("SPI block interrupt enabled at a priority other than the board's",
                      std::to_string(priority(SCB1_IRQ)));
        }
        enabled_ |= value;
    } else if (reg.name == "NVIC_ICER") {
        enabled_ &= ~value;
    } else if (reg.name == "NVIC_ISPR") {
        log().add("interrupt set pending by software", hex(value));
    } else if (reg.name == "NVIC_ICPR") {
        pending_ &= ~value;
    } else {
        RegisterBlock::on_write(reg, value & 0xC0C0C0C0u);
        if ((value & ~0xC0C0C0C0u) != 0) log().add("write to priority bits the part does not have", reg.name);
    }
}

}  // namespace cardlog::emu
