// Register-level model of serial communication block 1 in SPI master mode.
// Its behaviour follows its registers: SCB1_CTRL's mode and oversampling,
// SCB1_SPI_CTRL's master mode, frame format and clock mode (CPOL, CPHA),
// the frame width and bit order of SCB1_TX_CTRL and SCB1_RX_CTRL, an
// 8-entry transmit FIFO feeding the shifter and an 8-entry receive FIFO.
// A byte's bits reach the card as the clock mode and bit order put them on
// the wire, through the pins the I/O matrix routes to the block (a signal
// on no pin carries nothing); it is exchanged on the bus when its time on
// the wire (at the SPI clock in force when it started: HFCLK, SCB1's
// divider and the oversampling) has passed on the simulated clock. A byte
// sent while the block has no clock is never shifted: the run stops there.
// The configuration is also checked against the board's values.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "sim/bus.h"
#include "sim/sim_clock.h"
#include "sim/spi_clock.h"
#include "tools/emu/register_block.h"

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

// The block's clock as the clock tree gives it: the clock, or why there is none.
struct BlockClock {
    std::optional<sim::SpiClock> clock;  // at the block's oversampling
    std::string problem;                 // empty when there is a clock
};

class SpiBlock : public RegisterBlock {
public:
    using HangHook = std::function<void(const std::string& reason)>;
    // The receive FIFO was polled empty while a byte is on the wire; the
    // argument is the time until that byte is complete.
    using WaitHook = std::function<void(std::uint64_t remaining_ns)>;
    // The block's clock at an oversampling (block clocks per bit).
    using ClockSource = std::function<BlockClock(std::uint32_t oversampling)>;
    // Why no pin carries one of the block's signals; empty when one does.
    using Routing = std::function<std::string(part::Signal)>;

    SpiBlock(ViolationLog& log, sim::Bus& bus, const sim::SimClock& clock, ClockSource clock_source, Routing routing,
             HangHook hang, WaitHook wait);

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
    void check_frame_format();
    std::uint8_t exchange(std::uint8_t byte);
    std::uint32_t pop_rx();
    std::uint32_t rx_status();
    void flag(const std::string& what, const std::string& detail = {});  // once per text

    sim::Bus& bus_;
    const sim::SimClock& clock_;
    ClockSource clock_source_;
    Routing routing_;
    HangHook hang_;
    WaitHook wait_;
    std::deque<std::uint8_t> tx_, rx_;
    std::optional<std::uint8_t> shifting_;
    std::uint64_t done_ns_ = 0;  // when the byte in the shifter is complete
    unsigned empty_polls_ = 0;
    bool last_mosi_bit_ = true;  // the last bit on MOSI: the line idles high
    // The frame as the configuration registers last written give it (read
    // once per write, not once per byte), and whether it was checked since.
    struct Frame {
        bool tx_msb = true, rx_msb = true, skewed = false, loopback = false;
    } frame_;
    bool frame_checked_ = false;
    std::set<std::string> flagged_;
};

}  // namespace cardlog::emu
