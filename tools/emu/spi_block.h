// Register-level model of serial communication block 1 in SPI master mode:
// configuration registers checked against the board's values, an 8-entry
// transmit FIFO feeding the shifter, an 8-entry receive FIFO. A queued byte
// is exchanged on the bus when its time on the wire (at the divider in
// force when it started) has passed on the simulated clock. A byte sent
// while the block has no clock is never shifted: the run stops there.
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

// The violation of a byte sent with no clock.
inline constexpr const char* kScb1Unclocked =
    "SCB1 has no clock when a byte is sent: the byte is never shifted out, and the wait for its answer never ends";

// The board's configuration of the block as an SPI master (mode 0, 8-bit
// MSB first, 6 block clocks per bit, late MISO sampling; FIFO trigger
// levels): the values the board writes.
inline constexpr std::uint32_t kSpimCtrl = 0x01000005;  // enable bit added on start
inline constexpr std::uint32_t kSpimSpiCtrl = 0x80000011;
inline constexpr std::uint32_t kSpimRxTxCtrl = 0x80000107;
inline constexpr std::uint32_t kSpimRxFifoCtrl = 7;
inline constexpr std::uint32_t kSpimTxFifoCtrl = 0;

class SpiBlock : public RegisterBlock {
public:
    using HangHook = std::function<void(const std::string& reason)>;
    // The receive FIFO was polled empty while a byte is on the wire; the
    // argument is the time until that byte is complete.
    using WaitHook = std::function<void(std::uint64_t remaining_ns)>;
    // Why the block has no clock (its divider not enabled or not selected
    // for it); empty when it has one.
    using ClockProblem = std::function<std::string()>;

    SpiBlock(ViolationLog& log, sim::Bus& bus, const sim::SimClock& clock, ClockProblem clock_problem, HangHook hang,
             WaitHook wait);

    // Exchanges every byte whose time on the wire has passed.
    void settle();
    // Something other than polling an empty receive FIFO happened.
    void note_activity() { empty_polls_ = 0; }

    bool enabled() const;
    bool configured() const { return holds_board_values(); }

protected:
    std::uint32_t on_read(const ModelledRegister& reg, std::uint32_t stored) override;
    void on_write(const ModelledRegister& reg, std::uint32_t value) override;

private:
    void queue(std::uint32_t data);
    void start_next(std::uint64_t at_ns);
    std::uint32_t pop_rx();
    std::uint32_t rx_status();

    sim::Bus& bus_;
    const sim::SimClock& clock_;
    ClockProblem clock_problem_;
    HangHook hang_;
    WaitHook wait_;
    std::deque<std::uint8_t> tx_, rx_;
    std::optional<std::uint8_t> shifting_;
    std::uint64_t done_ns_ = 0;  // when the byte in the shifter is complete
    unsigned empty_polls_ = 0;
};

}  // namespace cardlog::emu
