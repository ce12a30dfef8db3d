// Register-level models of the board's system blocks on the PSoC 4100/4200
// map: supervisory flash (factory trims), CPU subsystem, clock sources,
// clock dividers, I/O matrix, GPIO ports 0 and 3 and the interrupt
// controller in the Cortex-M0 system control space. Configuration values
// other than the board's are logged as violations.
#pragma once
#include <cstdint>
#include <functional>

#include "bus.h"
#include "register_block.h"

namespace cardlog::emu {

// Called before a block changes what the SPI bus sees (lines, divider), so
// that bytes already on the wire finish under the old state.
using BeforeBusChange = std::function<void()>;

// Read-only factory trims of the IMO, one byte per frequency; the values
// are this model's, plausible for a part.
class SupervisoryFlash : public RegisterBlock {
public:
    explicit SupervisoryFlash(ViolationLog& log);
    static std::uint8_t imo_trim(std::uint32_t mhz);    // for CLK_IMO_TRIM1
    static std::uint8_t imo_tctrim(std::uint32_t mhz);  // for CLK_IMO_TRIM3

protected:
    void on_write(const RegisterDef& reg, std::uint32_t value) override;
};

class CpuSubsystem : public RegisterBlock {
public:
    explicit CpuSubsystem(ViolationLog& log);
    bool vectors_in_ram() const;
    // Flash wait states the firmware configured (CPUSS_FLASH_CTL FLASH_WS).
    std::uint32_t flash_wait_states() const;

protected:
    void on_write(const RegisterDef& reg, std::uint32_t value) override;
};

class ClockSources : public RegisterBlock {
public:
    explicit ClockSources(ViolationLog& log);
    // HFCLK = SYSCLK = the IMO at its 24 MHz step with the factory trims.
    bool at_24mhz() const { return holds_board_values(); }
};

class ClockDividers : public RegisterBlock {
public:
    ClockDividers(ViolationLog& log, sim::Bus& bus, BeforeBusChange before);
    // The SPI block's clock runs: its divider is enabled and selected for it.
    bool spi_clock_running() const;

protected:
    void on_write(const RegisterDef& reg, std::uint32_t value) override;

private:
    sim::Bus& bus_;
    BeforeBusChange before_;
    bool enabled_once_ = false;
};

class IoMatrix : public RegisterBlock {
public:
    explicit IoMatrix(ViolationLog& log);
    bool spi_pins_routed() const { return holds_board_values(); }
};

class GpioPorts : public RegisterBlock {
public:
    GpioPorts(ViolationLog& log, sim::Bus& bus, BeforeBusChange before);
    bool drive_modes_set() const { return holds_board_values(); }

protected:
    std::uint32_t on_read(const RegisterDef& reg, std::uint32_t stored) override;
    void on_write(const RegisterDef& reg, std::uint32_t value) override;

private:
    sim::Bus& bus_;
    BeforeBusChange before_;
};

class InterruptController : public RegisterBlock {
public:
    explicit InterruptController(ViolationLog& log);
    bool line_enabled(std::uint32_t line) const { return (enabled_ >> line & 1u) != 0; }
    std::uint32_t priority(std::uint32_t line) const;

protected:
    std::uint32_t on_read(const RegisterDef& reg, std::uint32_t stored) override;
    void on_write(const RegisterDef& reg, std::uint32_t value) override;

private:
    std::uint32_t enabled_ = 0;
    std::uint32_t pending_ = 0;
};

}  // namespace cardlog::emu
