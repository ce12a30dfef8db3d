// Register-level model of serial communication block 1 in SPI master mode:
// configuration registers checked against the board's values, an 8-entry
// transmit FIFO feeding the shifter, an 8-entry receive FIFO. A queued byte
// is exchanged on the bus when its time on the wire (at the divider in
// force when it started) has passed on the simulated clock.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "bus.h"
#include "register_block.h"
#include "sim_clock.h"

namespace cardlog::emu {

class SpiBlock : public RegisterBlock {
public:
    using HangHook = std::function<void(const std::string& reason)>;
    // The receive FIFO was polled empty while a byte is on the wire; the
    // argument is the time until that byte is complete.
    using WaitHook = std::function<void(std::uint64_t remaining_ns)>;
    // The block's clock: its divider enabled and routed to the block.
    using ClockRunning = std::function<bool()>;

    SpiBlock(ViolationLog& log, sim::Bus& bus, const sim::SimClock& clock, ClockRunning clock_running, HangHook hang,
             WaitHook wait);

    // Exchanges every byte whose time on the wire has passed.
    void settle();
    // Something other than polling an empty receive FIFO happened.
    void note_activity() { empty_polls_ = 0; }

    bool enabled() const;
    bool configured() const { return holds_board_values(); }

protected:
    std::uint32_t on_read(const RegisterDef& reg, std::uint32_t stored) override;
    void on_write(const RegisterDef& reg, std::uint32_t value) override;

private:
    void queue(std::uint32_t data);
    void start_next(std::uint64_t at_ns);
    std::uint32_t pop_rx();
    std::uint32_t rx_status();

    sim::Bus& bus_;
    const sim::SimClock& clock_;
    ClockRunning clock_running_;
    HangHook hang_;
    WaitHook wait_;
    std::deque<std::uint8_t> tx_, rx_;
    std::optional<std::uint8_t> shifting_;
    std::uint64_t done_ns_ = 0;  // when the byte in the shifter is complete
    unsigned empty_polls_ = 0;
};

}  // namespace cardlog::emu
