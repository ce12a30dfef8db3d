#include "spi_block.h"

#include "board_facts.h"
#include "psoc4_regs.h"

namespace cardlog::emu {

using namespace psoc4;

namespace {

// Behaviour of the block's registers; kConfig (the default) is a
// configuration register that must not change while the block is enabled.
enum Handler : int { kConfig, kControl, kTxFifoCtrl, kRxFifoCtrl, kTxWrite, kTxStatus, kRxStatus, kRxRead, kRxPeek };

std::vector<RegisterDef> scb_registers()
{
    auto at = [](std::uint32_t offset) { return SCB1_BASE + offset; };
    return {{.address = at(SCB_CTRL), .name = "SCB1_CTRL", .handler = kControl, .board = SPIM_CTRL_CONFIG,
             .ignored = SCB_CTRL_ENABLED},
            {.address = at(SCB_SPI_CTRL), .name = "SCB1_SPI_CTRL", .board = SPIM_SPI_CTRL_CONFIG},
            {.address = at(SCB_TX_CTRL), .name = "SCB1_TX_CTRL", .board = SPIM_TX_CTRL_CONFIG},
            {.address = at(SCB_TX_FIFO_CTRL), .name = "SCB1_TX_FIFO_CTRL", .handler = kTxFifoCtrl,
             .board = SPIM_TX_FIFO_CTRL_CONFIG, .ignored = SCB_FIFO_CTRL_CLEAR},
            {.address = at(SCB_TX_FIFO_STATUS), .name = "SCB1_TX_FIFO_STATUS", .handler = kTxStatus},
            {.address = at(SCB_TX_FIFO_WR), .name = "SCB1_TX_FIFO_WR", .handler = kTxWrite},
            {.address = at(SCB_RX_CTRL), .name = "SCB1_RX_CTRL", .board = SPIM_RX_CTRL_CONFIG},
            {.address = at(SCB_RX_FIFO_CTRL), .name = "SCB1_RX_FIFO_CTRL", .handler = kRxFifoCtrl,
             .board = SPIM_RX_FIFO_CTRL_CONFIG, .ignored = SCB_FIFO_CTRL_CLEAR},
            {.address = at(SCB_RX_FIFO_STATUS), .name = "SCB1_RX_FIFO_STATUS", .handler = kRxStatus},
            {.address = at(SCB_RX_FIFO_RD), .name = "SCB1_RX_FIFO_RD", .handler = kRxRead},
            {.address = at(SCB_RX_FIFO_RD_SILENT), .name = "SCB1_RX_FIFO_RD_SILENT", .handler = kRxPeek},
            {.address = at(SCB_INTR_SPI_EC_MASK), .name = "SCB1_INTR_SPI_EC_MASK", .board = 0u},
            {.address = at(SCB_INTR_M_MASK), .name = "SCB1_INTR_M_MASK", .board = 0u},
            {.address = at(SCB_INTR_S_MASK), .name = "SCB1_INTR_S_MASK", .board = 0u},
            {.address = at(SCB_INTR_TX_MASK), .name = "SCB1_INTR_TX_MASK", .board = 0u},
            {.address = at(SCB_INTR_RX_MASK), .name = "SCB1_INTR_RX_MASK", .board = 0u}};
}

}  // namespace

SpiBlock::SpiBlock(ViolationLog& log, sim::Bus& bus, const sim::SimClock& clock, ClockRunning clock_running,
                   HangHook hang, WaitHook wait)
    : RegisterBlock(SCB1_BASE, scb_registers(), log),
      bus_(bus),
      clock_(clock),
      clock_running_(std::move(clock_running)),
      hang_(std::move(hang)),
      wait_(std::move(wait))
{
}

bool SpiBlock::enabled() const { return (value(SCB1_BASE + SCB_CTRL) & SCB_CTRL_ENABLED) != 0; }

void SpiBlock::settle()
{
    while (shifting_ && done_ns_ <= clock_.now_ns()) {
        const std::uint8_t miso = bus_.exchange(*shifting_);
        shifting_.reset();
        if (rx_.size() == SCB_FIFO_DEPTH) {
            log().add(board_facts::MISUSE_RX_OVERFLOW);
        } else {
            rx_.push_back(miso);
        }
        start_next(done_ns_);
    }
}

void SpiBlock::start_next(std::uint64_t at_ns)
{
    if (shifting_ || tx_.empty()) return;
    shifting_ = tx_.front();
    tx_.pop_front();
    done_ns_ = at_ns + bus_.byte_time_ns();
}

void SpiBlock::queue(std::uint32_t data)
{
    if (!enabled()) {
        log().add(board_facts::MISUSE_WRITE_WHILE_STOPPED);
        return;
    }
    if (!configured()) log().add("byte written to the SPI block before its configuration was complete");
    if (!clock_running_()) log().add("byte written to the SPI block while its clock is stopped");
    if ((data & ~0xFFu) != 0) log().add("transmit FIFO written with bits above the 8-bit frame", hex(data));
    if (tx_.size() == SCB_FIFO_DEPTH) {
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
        if (rx_.empty()) wait_(done_ns_ - clock_.now_ns());
        return static_cast<std::uint32_t>(rx_.size());
    }
    if (++empty_polls_ >= board_facts::EMPTY_POLL_LIMIT) {
        hang_(enabled() ? board_facts::HANG_NOTHING_IN_FLIGHT : board_facts::HANG_BLOCK_STOPPED);
    }
    return 0;
}

std::uint32_t SpiBlock::on_read(const RegisterDef& reg, std::uint32_t stored)
{
    settle();
    switch (reg.handler) {
        case kRxStatus: return rx_status();
        case kTxStatus:
            note_activity();
            return static_cast<std::uint32_t>(tx_.size()) | (shifting_ ? 1u << 15 : 0u);
        case kRxRead: note_activity(); return pop_rx();
        case kRxPeek: note_activity(); return rx_.empty() ? 0u : rx_.front();
        case kTxWrite: log().add("read of the write-only " + reg.name); return 0;
        default: note_activity(); return stored;
    }
}

void SpiBlock::on_write(const RegisterDef& reg, std::uint32_t value)
{
    settle();
    note_activity();
    switch (reg.handler) {
        case kTxWrite: queue(value); return;
        case kTxStatus:
        case kRxStatus:
        case kRxRead:
        case kRxPeek: log().add("write to the read-only " + reg.name); return;
        default: break;
    }
    check_board_value(reg, value);
    switch (reg.handler) {
        case kConfig:
            if (enabled()) log().add("SPI block configured while it is enabled", reg.name);
            break;
        case kControl:
            if ((value & SCB_CTRL_ENABLED) == 0 && shifting_) {
                log().add("SPI block disabled while a byte was on the wire");
                shifting_.reset();
            }
            break;
        case kTxFifoCtrl:
            if ((value & SCB_FIFO_CTRL_CLEAR) != 0) tx_.clear();
            break;
        case kRxFifoCtrl:
            if ((value & SCB_FIFO_CTRL_CLEAR) != 0) rx_.clear();
            break;
        default: break;
    }
    store(reg.address, value);
}

}  // namespace cardlog::emu
