#include "spi_block.h"

#include "psoc4_regs.h"

namespace cardlog::emu {

using namespace psoc4;

namespace {

std::vector<RegisterDef> scb_registers()
{
    return {{SCB_CTRL, "SCB1_CTRL"},
            {SCB_SPI_CTRL, "SCB1_SPI_CTRL"},
            {SCB_TX_CTRL, "SCB1_TX_CTRL"},
            {SCB_TX_FIFO_CTRL, "SCB1_TX_FIFO_CTRL"},
            {SCB_TX_FIFO_STATUS, "SCB1_TX_FIFO_STATUS"},
            {SCB_TX_FIFO_WR, "SCB1_TX_FIFO_WR"},
            {SCB_RX_CTRL, "SCB1_RX_CTRL"},
            {SCB_RX_FIFO_CTRL, "SCB1_RX_FIFO_CTRL"},
            {SCB_RX_FIFO_STATUS, "SCB1_RX_FIFO_STATUS"},
            {SCB_RX_FIFO_RD, "SCB1_RX_FIFO_RD"},
            {SCB_RX_FIFO_RD_SILENT, "SCB1_RX_FIFO_RD_SILENT"},
            {SCB_INTR_SPI_EC_MASK, "SCB1_INTR_SPI_EC_MASK"},
            {SCB_INTR_M_MASK, "SCB1_INTR_M_MASK"},
            {SCB_INTR_S_MASK, "SCB1_INTR_S_MASK"},
            {SCB_INTR_TX_MASK, "SCB1_INTR_TX_MASK"},
            {SCB_INTR_RX_MASK, "SCB1_INTR_RX_MASK"}};
}

struct ConfigValue {
    std::uint32_t offset, value, ignored;  // ignored: bits the check leaves out
};

constexpr ConfigValue kConfiguration[] = {
    {SCB_CTRL, SPIM_CTRL_CONFIG, SCB_CTRL_ENABLED},
    {SCB_SPI_CTRL, SPIM_SPI_CTRL_CONFIG, 0},
    {SCB_TX_CTRL, SPIM_TX_CTRL_CONFIG, 0},
    {SCB_RX_CTRL, SPIM_RX_CTRL_CONFIG, 0},
    {SCB_TX_FIFO_CTRL, SPIM_TX_FIFO_CTRL_CONFIG, SCB_FIFO_CTRL_CLEAR},
    {SCB_RX_FIFO_CTRL, SPIM_RX_FIFO_CTRL_CONFIG, SCB_FIFO_CTRL_CLEAR},
    {SCB_INTR_SPI_EC_MASK, 0, 0},
    {SCB_INTR_M_MASK, 0, 0},
    {SCB_INTR_S_MASK, 0, 0},
    {SCB_INTR_TX_MASK, 0, 0},
    {SCB_INTR_RX_MASK, 0, 0},
};

const ConfigValue* config_of(std::uint32_t offset)
{
    for (const auto& c : kConfiguration) {
        if (c.offset == offset) return &c;
    }
    return nullptr;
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

bool SpiBlock::configured() const
{
    for (const auto& c : kConfiguration) {
        if ((value(SCB1_BASE + c.offset) & ~c.ignored) != c.value) return false;
    }
    return true;
}

void SpiBlock::settle()
{
    while (shifting_ && done_ns_ <= clock_.now_ns()) {
        const std::uint8_t miso = bus_.exchange(*shifting_);
        shifting_.reset();
        if (rx_.size() == SCB_FIFO_DEPTH) {
            log().add("receive FIFO overflow: a received byte was lost");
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
        log().add("byte written to the SPI block while it is stopped: nothing is shifted");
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
        log().add("receive FIFO read while empty");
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
    if (++empty_polls_ >= kEmptyPollLimit) {
        hang_(enabled() ? "the firmware waits for a received byte, but none is in flight"
                        : "the firmware waits for a received byte while the SPI block is stopped");
    }
    return 0;
}

std::uint32_t SpiBlock::on_read(const RegisterDef& reg, std::uint32_t stored)
{
    settle();
    switch (reg.offset) {
        case SCB_RX_FIFO_STATUS: return rx_status();
        case SCB_TX_FIFO_STATUS:
            note_activity();
            return static_cast<std::uint32_t>(tx_.size()) | (shifting_ ? 1u << 15 : 0u);
        case SCB_RX_FIFO_RD: note_activity(); return pop_rx();
        case SCB_RX_FIFO_RD_SILENT: note_activity(); return rx_.empty() ? 0u : rx_.front();
        case SCB_TX_FIFO_WR: log().add("read of the write-only SCB1_TX_FIFO_WR"); return 0;
        default: note_activity(); return stored;
    }
}

void SpiBlock::on_write(const RegisterDef& reg, std::uint32_t value)
{
    settle();
    note_activity();
    switch (reg.offset) {
        case SCB_TX_FIFO_WR: queue(value); return;
        case SCB_TX_FIFO_STATUS:
        case SCB_RX_FIFO_STATUS:
        case SCB_RX_FIFO_RD:
        case SCB_RX_FIFO_RD_SILENT: log().add("write to the read-only " + reg.name); return;
        default: break;
    }
    if (const auto* config = config_of(reg.offset)) expect(reg, value & ~config->ignored, config->value);
    if (reg.offset != SCB_CTRL && reg.offset != SCB_TX_FIFO_CTRL && reg.offset != SCB_RX_FIFO_CTRL && enabled()) {
        log().add("SPI block configured while it is enabled", reg.name);
    }
    if (reg.offset == SCB_CTRL && (value & SCB_CTRL_ENABLED) == 0 && shifting_) {
        log().add("SPI block disabled while a byte was on the wire");
        shifting_.reset();
    }
    if (reg.offset == SCB_TX_FIFO_CTRL && (value & SCB_FIFO_CTRL_CLEAR) != 0) tx_.clear();
    if (reg.offset == SCB_RX_FIFO_CTRL && (value & SCB_FIFO_CTRL_CLEAR) != 0) rx_.clear();
    RegisterBlock::on_write(reg, value);
}

}  // namespace cardlog::emu
