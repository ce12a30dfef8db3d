#include "system_blocks.h"

#include "psoc4_regs.h"

namespace cardlog::emu {

using namespace psoc4;

namespace {

constexpr std::uint32_t page_of(std::uint32_t address) { return address & ~(RegisterBlock::kPageSize - 1); }
constexpr std::uint32_t in_page(std::uint32_t address) { return address & (RegisterBlock::kPageSize - 1); }

constexpr std::uint32_t drive(std::uint32_t pin, std::uint32_t mode) { return mode << (3 * pin); }
constexpr std::uint32_t route(std::uint32_t pin, std::uint32_t function) { return function << (4 * pin); }

// The board's pin configuration.
constexpr std::uint32_t kPort0Drive = drive(0, DRIVE_STRONG) | drive(1, DRIVE_STRONG) | drive(6, DRIVE_STRONG) |
                                      drive(7, DRIVE_STRONG);
constexpr std::uint32_t kPort3Drive = drive(0, DRIVE_STRONG) | drive(1, DRIVE_HIGHZ_DIGITAL) | drive(4, DRIVE_STRONG);
constexpr std::uint32_t kPort0Route = route(6, HSIOM_SCB_SPI) | route(7, HSIOM_SCB_SPI);
constexpr std::uint32_t kPort3Route = route(0, HSIOM_SCB_SPI) | route(1, HSIOM_SCB_SPI);
constexpr std::uint32_t kScbClock = (DIV_TYPE_16 << DIV_CMD_SEL_TYPE_SHIFT) | (SD_CLOCK_DIV << DIV_CMD_SEL_DIV_SHIFT);
constexpr std::uint32_t kDividerAtStartUp = 749;
// Output pins each port drives from its data register.
constexpr std::uint32_t kPort0Outputs = (1u << 0) | (1u << 1);
constexpr std::uint32_t kPort3Outputs = 1u << 4;

}  // namespace

// ---- CPU subsystem ----------------------------------------------------------

CpuSubsystem::CpuSubsystem(ViolationLog& log)
    : RegisterBlock(CPUSS_BASE,
                    {{in_page(CPUSS_CONFIG), "CPUSS_CONFIG"}, {in_page(CPUSS_FLASH_CTL), "CPUSS_FLASH_CTL"}}, log)
{
}

bool CpuSubsystem::vectors_in_ram() const { return (value(CPUSS_CONFIG) & CPUSS_CONFIG_VECS_IN_RAM) != 0; }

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
                    {{in_page(SRSS_CLK_SELECT), "CLK_SELECT"},
                     {in_page(SRSS_CLK_IMO_CONFIG), "CLK_IMO_CONFIG", CLK_IMO_CONFIG_ENABLED},
                     {in_page(SRSS_CLK_IMO_SELECT), "CLK_IMO_SELECT"}},
                    log)
{
}

void ClockSources::on_write(const RegisterDef& reg, std::uint32_t value)
{
    if (reg.name == "CLK_SELECT") expect(reg, value, CLK_SELECT_HFCLK_IMO_SYSCLK_DIV1);
    if (reg.name == "CLK_IMO_CONFIG") expect(reg, value, CLK_IMO_CONFIG_ENABLED);
    if (reg.name == "CLK_IMO_SELECT") expect(reg, value, CLK_IMO_SELECT_24MHZ);
    RegisterBlock::on_write(reg, value);
}

// ---- Clock dividers --------------------------------------------------------------

ClockDividers::ClockDividers(ViolationLog& log, sim::Bus& bus, BeforeBusChange before)
    : RegisterBlock(PERI_BASE,
                    {{in_page(PERI_DIV_CMD), "PERI_DIV_CMD"},
                     {in_page(PERI_PCLK_CTL(PCLK_SCB1_CLOCK)), "PERI_PCLK_CTL1"},
                     {in_page(PERI_DIV_16_CTL(SD_CLOCK_DIV)), "PERI_DIV_16_CTL0", kDividerAtStartUp << DIV_16_CTL_INT16_SHIFT}},
                    log),
      bus_(bus),
      before_(std::move(before))
{
}

bool ClockDividers::spi_clock_running() const
{
    return enabled_ && value(PERI_PCLK_CTL(PCLK_SCB1_CLOCK)) == kScbClock;
}

std::uint32_t ClockDividers::on_read(const RegisterDef& reg, std::uint32_t stored)
{
    if (reg.name == "PERI_DIV_16_CTL0") return stored | (enabled_ ? DIV_16_CTL_EN : 0u);
    return stored;
}

void ClockDividers::on_write(const RegisterDef& reg, std::uint32_t value)
{
    if (reg.name == "PERI_DIV_CMD") {
        command(value);
        return;
    }
    if (reg.name == "PERI_PCLK_CTL1") expect(reg, value, kScbClock);
    if (reg.name == "PERI_DIV_16_CTL0") {
        if ((value & ~(DIV_16_CTL_INT16_MASK | DIV_16_CTL_EN)) != 0) {
            log().add("write to PERI_DIV_16_CTL0 bits that are not modelled", hex(value));
        }
        value &= DIV_16_CTL_INT16_MASK;
        before_();
        bus_.set_divider(static_cast<std::uint16_t>(value >> DIV_16_CTL_INT16_SHIFT));
    }
    RegisterBlock::on_write(reg, value);
}

void ClockDividers::command(std::uint32_t value)
{
    const std::uint32_t target = value & 0xFFu;
    const std::uint32_t no_phase_align = (63u << DIV_CMD_PA_SEL_DIV_SHIFT) | (3u << DIV_CMD_PA_SEL_TYPE_SHIFT);
    const bool enable = (value & DIV_CMD_ENABLE) != 0, disable = (value & DIV_CMD_DISABLE) != 0;
    if (target != kScbClock || enable == disable || (value & 0xFF00u) != no_phase_align) {
        log().add("divider command that is not modelled", hex(value));
        return;
    }
    before_();
    enabled_ = enable;
    if (enable && bus_.divider() != kDividerAtStartUp && !enabled_once_) {
        log().add("SPI clock divider enabled at a value other than the board's",
                  std::to_string(bus_.divider()) + ", expected " + std::to_string(kDividerAtStartUp));
    }
    enabled_once_ = enabled_once_ || enable;
}

// ---- I/O matrix --------------------------------------------------------------------

IoMatrix::IoMatrix(ViolationLog& log)
    : RegisterBlock(HSIOM_BASE,
                    {{in_page(HSIOM_PORT_SEL(0)), "HSIOM_PORT_SEL0"}, {in_page(HSIOM_PORT_SEL(3)), "HSIOM_PORT_SEL3"}},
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
                    {{in_page(GPIO_PRT(0) + GPIO_PRT_DR), "GPIO_PRT0_DR"},
                     {in_page(GPIO_PRT(0) + GPIO_PRT_PS), "GPIO_PRT0_PS"},
                     {in_page(GPIO_PRT(0) + GPIO_PRT_PC), "GPIO_PRT0_PC"},
                     {in_page(GPIO_PRT(3) + GPIO_PRT_DR), "GPIO_PRT3_DR"},
                     {in_page(GPIO_PRT(3) + GPIO_PRT_PS), "GPIO_PRT3_PS"},
                     {in_page(GPIO_PRT(3) + GPIO_PRT_PC), "GPIO_PRT3_PC"}},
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
    std::vector<RegisterDef> regs{{in_page(NVIC_ISER), "NVIC_ISER"},
                                   {in_page(NVIC_ICER), "NVIC_ICER"},
                                   {in_page(NVIC_ISPR), "NVIC_ISPR"},
                                   {in_page(NVIC_ICPR), "NVIC_ICPR"}};
    for (std::uint32_t n = 0; n < 8; ++n) regs.push_back({in_page(NVIC_IPR(n)), "NVIC_IPR" + std::to_string(n)});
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
