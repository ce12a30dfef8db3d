// Register-level models of the board's system blocks: CPU subsystem, clock
// sources, clock dividers, I/O matrix, GPIO ports 0 and 3 and the interrupt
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

class CpuSubsystem : public RegisterBlock {
public:
    explicit CpuSubsystem(ViolationLog& log);
    bool vectors_in_ram() const;

protected:
    void on_write(const RegisterDef& reg, std::uint32_t value) override;
};

class ClockSources : public RegisterBlock {
public:
    explicit ClockSources(ViolationLog& log);

protected:
    void on_write(const RegisterDef& reg, std::uint32_t value) override;
};

class ClockDividers : public RegisterBlock {
public:
    ClockDividers(ViolationLog& log, sim::Bus& bus, BeforeBusChange before);
    // The SPI block's clock runs: its divider is enabled and routed to it.
    bool spi_clock_running() const;

protected:
    std::uint32_t on_read(const RegisterDef& reg, std::uint32_t stored) override;
    void on_write(const RegisterDef& reg, std::uint32_t value) override;

private:
    void command(std::uint32_t value);
    sim::Bus& bus_;
    BeforeBusChange before_;
    bool enabled_ = false;
    bool enabled_once_ = false;
};

class IoMatrix : public RegisterBlock {
public:
    explicit IoMatrix(ViolationLog& log);
    bool spi_pins_routed() const;

protected:
    void on_write(const RegisterDef& reg, std::uint32_t value) override;
};

class GpioPorts : public RegisterBlock {
public:
    GpioPorts(ViolationLog& log, sim::Bus& bus, BeforeBusChange before);
    bool drive_modes_set() const;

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
