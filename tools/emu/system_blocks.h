// Register-level models of the board's system blocks on the PSoC 4100/4200
// map: supervisory flash (factory trims), CPU subsystem, system resources
// (clock selection, the IMO and its trims: the HFCLK they give), clock
// dividers (SCB1's divider as its clock select names it), I/O matrix (what
// each pin the board uses carries), GPIO ports 0 and 3 and the interrupt
// controller in the Cortex-M0 system control space. Configuration values other than the board's, and steps
// the part would not survive (a retrim out of order, the debug port's pins
// taken), are logged as violations.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/bus.h"
#include "tools/emu/register_block.h"

namespace cardlog::emu {

// Called before a block changes what the SPI bus sees (lines, divider), so
// that bytes already on the wire finish under the old state.
using BeforeBusChange = std::function<void()>;

// Read-only factory trims of the IMO (part_map.h).
class SupervisoryFlash : public RegisterBlock {
public:
    explicit SupervisoryFlash(ViolationLog& log);
};

class CpuSubsystem : public RegisterBlock {
public:
    explicit CpuSubsystem(ViolationLog& log);
    bool vectors_in_ram() const;

protected:
    void on_write(const ModelledRegister& reg, std::uint32_t value) override;
};

// Clock selection, the IMO and its trims. A retrim of the IMO must follow
// the part's order: HALF_EN (one flash wait state) set throughout; a lower
// step first; TRIM1 and the band-gap trims from the factory bytes of the
// board's 24 MHz, then 5 us to settle; a higher step last; 5 cycles after
// each step written. CLK_IMO_TRIM3 (TRIM_CLK36) is never written.
class SystemResources : public RegisterBlock {
public:
    using Cycles = std::function<std::uint64_t()>;     // core clock cycles at the access
    using WaitStates = std::function<void(unsigned)>;  // the flash's wait states changed

    SystemResources(ViolationLog& log, Cycles now, WaitStates wait_states);
    // Flash wait states: one while CLK_SELECT HALF_EN is set.
    unsigned flash_wait_states() const;
    // What differs from the IMO trimmed to 24 MHz with HFCLK = SYSCLK = IMO
    // and HALF_EN clear; empty when nothing does.
    std::string clock_problems() const;
    // HFCLK as CLK_SELECT and the IMO's step give it, or why there is none.
    struct Hfclk {
        std::uint32_t hz = 0;  // 0: none
        std::string problem;
    };
    Hfclk hfclk() const;

protected:
    void on_write(const ModelledRegister& reg, std::uint32_t value) override;

private:
    void check_step_settled(const ModelledRegister& reg, std::uint64_t now);
    void check_trim_write(const ModelledRegister& reg, std::uint32_t value, std::uint64_t now);
    void check_step_write(std::uint32_t value, std::uint64_t now);
    void check_half_en_cleared(std::uint64_t now);
    std::string trims_problem() const;  // TRIM1 and band-gap trims other than 24 MHz's factory bytes

    Cycles now_;
    WaitStates wait_states_;
    // The retrim under way: from its first trim or step written until
    // HALF_EN is cleared.
    bool retrimming_ = false;
    bool trims_written_ = false;            // in this retrim
    std::uint64_t trims_at_ = 0;            // the last of TRIM1, PWR_BG_TRIM4/5 written
    std::optional<std::uint64_t> step_at_;  // TRIM2 written, until the next write of this block
};

class ClockDividers : public RegisterBlock {
public:
    explicit ClockDividers(ViolationLog& log);
    // The divider CLK_SELECT03 gives SCB1, or why it has none.
    struct Selected {
        std::string name;            // "CLK_DIVIDER_A00"; empty: none
        std::uint16_t divider = 0;   // DIVIDER_x
        std::uint32_t fraction = 0;  // FRAC_x (00 dividers), in 1/32
        std::string problem;
    };
    Selected scb1_divider() const;
};

// Pin functions. The debug port's pins P3.2/P3.3 keep their SWD function.
class IoMatrix : public RegisterBlock {
public:
    explicit IoMatrix(ViolationLog& log);
    bool spi_pins_routed() const { return holds_board_values(); }
    // Why the pin the board wires `signal` to does not carry it; empty when it does.
    std::string routing_problem(part::Signal signal) const;

protected:
    void on_write(const ModelledRegister& reg, std::uint32_t value) override;
};

class GpioPorts : public RegisterBlock {
public:
    GpioPorts(ViolationLog& log, sim::Bus& bus, BeforeBusChange before);
    bool drive_modes_set() const { return holds_board_values(); }

protected:
    std::uint32_t on_read(const ModelledRegister& reg, std::uint32_t stored) override;
    void on_write(const ModelledRegister& reg, std::uint32_t value) override;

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
    std::uint32_t on_read(const ModelledRegister& reg, std::uint32_t stored) override;
    void on_write(const ModelledRegister& reg, std::uint32_t value) override;

private:
    std::uint32_t enabled_ = 0;
    std::uint32_t pending_ = 0;
};

// The SWD pins' complaint, shared by the I/O matrix and the port model.
inline constexpr const char* kSwdPinsTaken = "SWD pins P3.2/P3.3 taken from the debugger";

}  // namespace cardlog::emu
