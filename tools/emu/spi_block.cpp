/*
 * Moves SPI bytes from the transmit FIFO through a one-byte shifter to the bus and into the
 * receive FIFO, with no timer of its own. Register accesses drive it: on_read and on_write call
 * settle first, so both FIFOs match the simulated time before the access acts on them. A write to
 * the transmit register goes through queue and start_next, and settle later completes the
 * exchange. Status polls of an empty receive FIFO end in the wait hook while a byte is shifting,
 * and otherwise count towards the hang hook.
 */
#include "spi_block.h"

#include "board_facts.h"

namespace cardlog::emu {

namespace {

// Behaviour of the block's registers; kConfig (the default) is a
// configuration register that must not change while the block is enabled.
enum Handler : int { kConfig, kControl, kTxFifoCtrl, kRxFifoCtrl, kTxWrite, kTxStatus, kRxStatus, kRxRead };

constexpr std::uint32_t kScb1Base = 0x40070000;
const std::uint32_t kEnabled = part::reg("SCB1_CTRL").field("ENABLED").mask();
// on_write tests the receive FIFO's control register with this mask too, so CLEAR has to be the
// same bit in both registers.
const std::uint32_t kFifoClear = part::reg("SCB1_TX_FIFO_CTRL").field("CLEAR").mask();

std::vector<RegisterDef> scb_registers()
{
    // Entries without a handler get 0, which is kConfig. The ignored bits let the same board value
    // pass with the block enabled or not, and with a FIFO being cleared or not.
    return {{.name = "SCB1_CTRL", .handler = kControl, .board = kSpimCtrl, .ignored = kEnabled},
            {.name = "SCB1_SPI_CTRL", .board = kSpimSpiCtrl},
            {.name = "SCB1_TX_CTRL", .board = kSpimRxTxCtrl},
            {.name = "SCB1_TX_FIFO_CTRL", .handler = kTxFifoCtrl, .board = kSpimTxFifoCtrl, .ignored = kFifoClear},
            {.name = "SCB1_TX_FIFO_STATUS", .handler = kTxStatus},
            {.name = "SCB1_TX_FIFO_WR", .handler = kTxWrite},
            {.name = "SCB1_RX_CTRL", .board = kSpimRxTxCtrl},
            {.name = "SCB1_RX_FIFO_CTRL", .handler = kRxFifoCtrl, .board = kSpimRxFifoCtrl, .ignored = kFifoClear},
            {.name = "SCB1_RX_FIFO_STATUS", .handler = kRxStatus},
            {.name = "SCB1_RX_FIFO_RD", .handler = kRxRead},
            {.name = "SCB1_INTR_SPI_EC_MASK", .board = 0u},
            {.name = "SCB1_INTR_M_MASK", .board = 0u},
            {.name = "SCB1_INTR_S_MASK", .board = 0u},
            {.name = "SCB1_INTR_TX_MASK", .board = 0u},
            {.name = "SCB1_INTR_RX_MASK", .board = 0u}};
}

}  // namespace

SpiBlock::SpiBlock(ViolationLog& log, sim::Bus& bus, const sim::SimClock& clock, ClockProblem clock_problem,
                   HangHook hang, WaitHook wait)
    : RegisterBlock(kScb1Base, scb_registers(), log),
      bus_(bus),
      clock_(clock),
      clock_problem_(std::move(clock_problem)),
      hang_(std::move(hang)),
      wait_(std::move(wait))
{
}

bool SpiBlock::enabled() const { return (value("SCB1_CTRL") & kEnabled) != 0; }

void SpiBlock::settle()
{
    // One late call catches up on several bytes. With a byte time of 1000 ns and two bytes queued
    // at 0, a call at 2500 exchanges both, as completed at 1000 and 2000.
    while (shifting_ && done_ns_ <= clock_.now_ns()) {
        const std::uint8_t miso = bus_.exchange(*shifting_);
        shifting_.reset();
        if (rx_.size() == board_facts::SPI_FIFO_DEPTH) {
            // The bus has already seen the exchange; only the received byte is lost.
            log().add(board_facts::MISUSE_RX_OVERFLOW);
        } else {
            rx_.push_back(miso);
        }
        // Starts from the previous byte's end rather than from now, or a late settle would stretch
        // the transfer.
        start_next(done_ns_);
    }
}

void SpiBlock::start_next(std::uint64_t at_ns)
{
    if (shifting_ || tx_.empty()) return;
    shifting_ = tx_.front();
    tx_.pop_front();
    // The byte time is taken once, here, so a later divider change does not move the end of a byte
    // already started.
    done_ns_ = at_ns + bus_.byte_time_ns();
}

void SpiBlock::queue(std::uint32_t data)
{
    if (!enabled()) {
        log().add(board_facts::MISUSE_WRITE_WHILE_STOPPED);
        return;
    }
    if (!configured()) log().add("byte written to the SPI block before its configuration was complete");
    if (const std::string problem = clock_problem_(); !problem.empty()) {
        log().add(kScb1Unclocked, problem);
        hang_(std::string{kScb1Unclocked} + " (" + problem + ")");
        return;
    }
    if ((data & ~0xFFu) != 0) log().add("transmit FIFO written with bits above the 8-bit frame", hex(data));
    // The shifter is separate from the FIFO: from idle the first byte leaves at once, so eight
    // more fit and the tenth is refused.
    if (tx_.size() == board_facts::SPI_FIFO_DEPTH) {
        log().add("byte written to the transmit FIFO while it is full");
        return;
    }
    tx_.push_back(static_cast<std::uint8_t>(data));
    start_next(clock_.now_ns());
}

std::uint32_t SpiBlock::pop_rx()
{
    if (rx_.empty()) {
        log().add(board_facts::MISUSE_RX_READ_EMPTY);
        return 0;
    }
    const std::uint8_t byte = rx_.front();
    rx_.pop_front();
    return byte;
}

std::uint32_t SpiBlock::rx_status()
{
    if (!rx_.empty() || shifting_) {
        empty_polls_ = 0;
        // settle has just run, so a byte still shifting ends after now and the subtraction cannot
        // wrap.
        if (rx_.empty()) wait_(done_ns_ - clock_.now_ns());
        return static_cast<std::uint32_t>(rx_.size());
    }
    if (++empty_polls_ >= board_facts::EMPTY_POLL_LIMIT) {
        hang_(enabled() ? board_facts::HANG_NOTHING_IN_FLIGHT : board_facts::HANG_BLOCK_STOPPED);
    }
    return 0;
}

std::uint32_t SpiBlock::on_read(const ModelledRegister& reg, std::uint32_t stored)
{
    settle();
    switch (reg.handler) {
        // The one read that does not call note_activity here: rx_status has to count consecutive
        // empty polls.
        case kRxStatus: return rx_status();
        case kTxStatus:
            note_activity();
            // Bit 15 reports a busy shifter above the entry count, so two queued bytes and one
            // shifting read as 0x8002.
            return static_cast<std::uint32_t>(tx_.size()) | (shifting_ ? 1u << 15 : 0u);
        case kRxRead: note_activity(); return pop_rx();
        default: note_activity(); return stored;
    }
}

void SpiBlock::on_write(const ModelledRegister& reg, std::uint32_t value)
{
    settle();
    note_activity();
    if (reg.handler == kTxWrite) {
        queue(value);
        return;
    }
    check_board_value(reg, value);
    switch (reg.handler) {
        case kConfig:
            // The new value is stored only at the end, so enabled() still gives the state before
            // this write.
            if (enabled()) log().add("SPI block configured while it is enabled", reg.name());
            break;
        case kControl:
            if ((value & kEnabled) == 0 && shifting_) {
                log().add("SPI block disabled while a byte was on the wire");
                shifting_.reset();
            }
            break;
        case kTxFifoCtrl:
            // A byte already in the shifter is not affected and still completes.
            if ((value & kFifoClear) != 0) tx_.clear();
            break;
        case kRxFifoCtrl:
            if ((value & kFifoClear) != 0) rx_.clear();
            break;
        default: break;
    }
    store(reg.address(), value);
}

}  // namespace cardlog::emu
