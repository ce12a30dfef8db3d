/*
 * Models the SPI block SCB1 as a transmit FIFO, a one-byte shifter and a receive FIFO in simulated
 * time. A write to the transmit register goes through queue() into tx_, start_next() moves a byte
 * into the shifter and notes when it ends, and settle() later exchanges it with the card over the
 * bus and puts the answer in rx_. Nothing runs in the background: register accesses call settle()
 * first to catch up with the clock before they look at or change any state. Wrong settings are
 * logged, and their effect on the bytes is modelled in exchange().
 */
#include "tools/emu/spi_block.h"

#include "tools/emu/board_setup.h"

namespace cardlog::emu {

namespace {

// Behaviour of the block's registers; kConfig (the default) is a
// configuration register that must not change while the block is enabled.
enum Handler : int { kConfig, kControl, kTxFifoCtrl, kRxFifoCtrl, kTxWrite, kTxStatus, kRxStatus, kRxRead };

constexpr std::uint32_t kScb1Base = 0x40070000;
// Both masks are looked up during static initialisation; a register or field name the part's table
// lacks makes the lookup throw there, before main().
const std::uint32_t kEnabled = part::reg("SCB1_CTRL").field("ENABLED").mask();
const std::uint32_t kFifoClear = part::reg("SCB1_TX_FIFO_CTRL").field("CLEAR").mask();
constexpr std::uint8_t kIdleLine = 0xFF;  // a line no pin drives reads high (the card's pull-ups)

// Entries without a handler get 0, which is kConfig, so kConfig must stay first in the enum.
// ENABLED and CLEAR are left out of the board check because they switch or trigger the block and
// are no part of its settings. A register of the block that is not listed here is logged when
// accessed.
std::vector<RegisterDef> scb_registers() {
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

// Bit 0 is taken first and ends up in bit 7: 0x06 becomes 0x60.
std::uint8_t reversed(std::uint8_t byte) {
    std::uint8_t out = 0;
    for (int bit = 0; bit < 8; ++bit) out = static_cast<std::uint8_t>(out << 1 | (byte >> bit & 1u));
    return out;
}

std::string field_text(const char* reg, const char* field, std::uint32_t value) {
    return std::string{reg} + " " + field + " = " + std::to_string(value);
}

}  // namespace

SpiBlock::SpiBlock(ViolationLog& log, sim::Bus& bus, const sim::SimClock& clock, ClockSource clock_source,
                   Routing routing, HangHook hang, WaitHook wait)
    : RegisterBlock(kScb1Base, scb_registers(), log),
      bus_(bus),
      clock_(clock),
      clock_source_(std::move(clock_source)),
      routing_(std::move(routing)),
      hang_(std::move(hang)),
      wait_(std::move(wait)) {}

bool SpiBlock::enabled() const { return (value("SCB1_CTRL") & kEnabled) != 0; }

void SpiBlock::flag(const std::string& what, const std::string& detail) {
    // The text is the key, so each problem is logged once however many bytes it affects; the same
    // text with another detail is not logged again.
    if (flagged_.insert(what).second) log().add(what, detail);
}

// ---- What the registers make of a byte ----------------------------------------------

// Flags each setting under which the card does not get the board's frame.
void SpiBlock::check_frame_format() {
    if (const std::uint32_t mode = field("SCB1_CTRL", "MODE"); mode != part::kScbModeSpi) {
        flag(field_text("SCB1_CTRL", "MODE", mode) + ": the block is not in SPI mode (1)");
    }
    if (field("SCB1_SPI_CTRL", "MASTER_MODE") == 0) {
        flag(field_text("SCB1_SPI_CTRL", "MASTER_MODE", 0) + ": a slave drives no SCLK, the card is never clocked");
    }
    if (const std::uint32_t format = field("SCB1_SPI_CTRL", "MODE"); format != part::kSpiMotorola) {
        flag(field_text("SCB1_SPI_CTRL", "MODE", format) + ": not the Motorola frame format (0) the card takes");
    }
    // Mode 0 is excluded by the test below, so equal bits in the detail text mean mode 3. CPOL 1
    // with CPHA 0 is reported as mode 2.
    const std::uint32_t cpol = field("SCB1_SPI_CTRL", "CPOL"), cpha = field("SCB1_SPI_CTRL", "CPHA");
    if (cpol != 0 || cpha != 0) {
        flag("SCB1_SPI_CTRL CPOL = " + std::to_string(cpol) + ", CPHA = " + std::to_string(cpha) + " (SPI mode " +
                 std::to_string(2 * cpol + cpha) +
                 "): the card takes mode 0, data captured on the rising edge of a "
                 "clock that idles low",
             cpol == cpha ? "the clock idles high" : "each bit changes on the edge the card captures it on");
    }
    for (const char* reg : {"SCB1_TX_CTRL", "SCB1_RX_CTRL"}) {
        if (field(reg, "MSB_FIRST") == 0) {
            flag(field_text(reg, "MSB_FIRST", 0) +
                 ": bytes go least significant bit first, the card's go most "
                 "significant first");
        }
        // The field holds the width less one: 7 stands for 8-bit frames.
        if (const std::uint32_t width = field(reg, "DATA_WIDTH"); width + 1 != board::kFrameBits) {
            flag(field_text(reg, "DATA_WIDTH", width) + ": " + std::to_string(width + 1) +
                 "-bit frames, the card's are 8 bits");
        }
    }
    if (field("SCB1_SPI_CTRL", "LOOPBACK") != 0) {
        flag(field_text("SCB1_SPI_CTRL", "LOOPBACK", 1) + ": MISO is MOSI looped back inside the block");
    }
}

// One byte from the shifter through the pins to the card and back, as the
// registers put it on the wire and take it off.
std::uint8_t SpiBlock::exchange(std::uint8_t byte) {
    // Without a clock the exchange ends before the bus is touched, so the card's state does not
    // advance.
    if (const std::string unrouted = routing_(part::Signal::SpiClock); !unrouted.empty()) {
        flag(unrouted, "the card is never clocked: no byte reaches it, MISO reads high");
        return kIdleLine;
    }
    // A copy of the frame settings that on_write() derives after each register store, so the
    // fields are not looked up by name for each byte.
    const auto [tx_msb, rx_msb, skewed, loopback] = frame_;
    std::uint8_t wire = tx_msb ? byte : reversed(byte);  // in the order the bits leave, first bit in bit 7
    // Modes 1 and 2 change each bit on the edge the card captures it on:
    // the card takes the bit before, the master the card's next one.
    std::uint8_t to_card = skewed ? static_cast<std::uint8_t>((last_mosi_bit_ ? 0x80u : 0u) | wire >> 1) : wire;
    // Kept for the next byte, whose skewed form starts with it. With a last bit of 1, a skewed
    // 0x40 reaches the card as 0xA0, and the bit kept is then 0.
    last_mosi_bit_ = (wire & 1u) != 0;
    if (const std::string unrouted = routing_(part::Signal::SpiMosi); !unrouted.empty()) {
        flag(unrouted, "the card receives an idle line (0xFF) for every byte");
        to_card = kIdleLine;
    }
    // The card is clocked even when MOSI is not routed or loopback hides its answer, so it still
    // takes a byte and moves on.
    std::uint8_t from_card = bus_.exchange(to_card);
    if (loopback) from_card = wire;
    if (const std::string unrouted = routing_(part::Signal::SpiMiso); !unrouted.empty()) {
        flag(unrouted, "the block receives an idle line (0xFF) for every byte");
        from_card = kIdleLine;
    }
    // The master samples one bit late: it misses the card's first bit and reads a high line in
    // place of the last, so 0x41 arrives as 0x83.
    if (skewed) from_card = static_cast<std::uint8_t>(from_card << 1 | 1u);
    return rx_msb ? from_card : reversed(from_card);
}

// ---- FIFOs and the shifter -------------------------------------------------------------

void SpiBlock::settle() {
    // Several bytes may have ended since the last access, so this loops until the shifter is empty
    // or its byte is still on the wire.
    while (shifting_ && done_ns_ <= clock_.now_ns()) {
        const std::uint8_t miso = exchange(*shifting_);
        // Must come before start_next(), which does nothing while the shifter holds a byte.
        shifting_.reset();
        // The exchange has already happened, so on overflow the card has seen the byte and only
        // its answer is lost.
        if (rx_.size() == part::kScbFifoDepth) {
            log().add(board::kRxOverflow);
        } else {
            rx_.push_back(miso);
        }
        // The next byte starts when the last one ended, not now, so a late call adds no gap. Two
        // bytes of 8000 ns queued at 0 end at 8000 and 16000, even if the next access comes at
        // 20000.
        start_next(done_ns_);
    }
}

void SpiBlock::start_next(std::uint64_t at_ns) {
    if (shifting_ || tx_.empty()) return;
    // The clock the byte is shifted at: the bus takes it from this byte on.
    const BlockClock block = clock_source_(field("SCB1_CTRL", "OVS") + 1);
    // The bus is told only when the divider or the byte time differs. With no clock at all, it
    // keeps the one it had.
    if (block.clock &&
        (block.clock->divider != bus_.clock().divider || block.clock->byte_time_ns != bus_.clock().byte_time_ns)) {
        bus_.set_clock(*block.clock);
    }
    shifting_ = tx_.front();
    tx_.pop_front();
    // Read after set_clock(), so this byte already takes the new clock's time.
    done_ns_ = at_ns + bus_.byte_time_ns();
}

// The checks are ordered by outcome: a stopped block drops the byte, an incomplete configuration
// or a wrong frame format is only logged, and a missing clock drops the byte and reports a hang,
// since it could never be shifted out.
void SpiBlock::queue(std::uint32_t data) {
    if (!enabled()) {
        log().add(board::kWriteWhileStopped);
        return;
    }
    if (!configured()) log().add("byte written to the SPI block before its configuration was complete");
    // One check per configuration is enough: on_write() clears the flag after each stored write,
    // while transmit data leaves it alone.
    if (!frame_checked_) check_frame_format();
    frame_checked_ = true;
    if (const BlockClock block = clock_source_(field("SCB1_CTRL", "OVS") + 1); !block.clock) {
        log().add(kScb1Unclocked, block.problem);
        hang_(std::string{kScb1Unclocked} + " (" + block.problem + ")");
        return;
    }
    if ((data & ~0xFFu) != 0) log().add("transmit FIFO written with bits above the 8-bit frame", hex(data));
    // The byte in the shifter is not in tx_, so nine bytes can be pending: one on the wire and
    // eight queued.
    if (tx_.size() == part::kScbFifoDepth) {
        log().add("byte written to the transmit FIFO while it is full");
        return;
    }
    tx_.push_back(static_cast<std::uint8_t>(data));
    // Does nothing while a byte is on the wire; settle() then starts this one when its turn comes.
    start_next(clock_.now_ns());
}

std::uint32_t SpiBlock::pop_rx() {
    if (rx_.empty()) {
        log().add(board::kRxReadEmpty);
        return 0;
    }
    const std::uint8_t byte = rx_.front();
    rx_.pop_front();
    return byte;
}

std::uint32_t SpiBlock::rx_status() {
    if (!rx_.empty() || shifting_) {
        empty_polls_ = 0;
        // settle() has just run, so a byte still in the shifter ends later than now and the
        // difference cannot wrap. The hook gets the time left until the answer arrives.
        if (rx_.empty()) wait_(done_ns_ - clock_.now_ns());
        return static_cast<std::uint32_t>(rx_.size());
    }
    // Counts polls with nothing received and nothing on the wire, where no further poll could see
    // a byte. A poll that finds either resets the count.
    if (++empty_polls_ >= board::kEmptyPollLimit) {
        hang_(enabled() ? board::kNothingInFlight : board::kBlockStopped);
    }
    return 0;
}

// ---- Register accesses ---------------------------------------------------------------------

std::uint32_t SpiBlock::on_read(const ModelledRegister& reg, std::uint32_t stored) {
    settle();
    switch (reg.handler) {
        // The one read that does not call note_activity().
        case kRxStatus: return rx_status();
        // The low bits count the queued bytes and bit 15 says the shifter is busy: three queued
        // behind one on the wire read as 0x8003.
        case kTxStatus: note_activity(); return static_cast<std::uint32_t>(tx_.size()) | (shifting_ ? 1u << 15 : 0u);
        case kRxRead: note_activity(); return pop_rx();
        default: note_activity(); return stored;
    }
}

void SpiBlock::on_write(const ModelledRegister& reg, std::uint32_t value) {
    // Bytes that ended before this write must be exchanged under the old settings, so this comes
    // before anything is stored.
    settle();
    note_activity();
    // Transmit data is not a setting: it skips the board check, the store and the refresh of the
    // frame settings.
    if (reg.handler == kTxWrite) {
        queue(value);
        return;
    }
    check_board_value(reg, value);
    switch (reg.handler) {
        case kConfig:
            // enabled() reads the stored control register, so this is the state before the write.
            // The new value is stored all the same.
            if (enabled()) log().add("SPI block configured while it is enabled", reg.name());
            break;
        case kControl:
            // A byte cut off here never reaches the card, because the exchange happens only when a
            // byte ends.
            if ((value & kEnabled) == 0 && shifting_) {
                log().add("SPI block disabled while a byte was on the wire");
                shifting_.reset();
            }
            break;
        case kTxFifoCtrl:
            // Empties the queue only; a byte already in the shifter goes on to its end.
            if ((value & kFifoClear) != 0) tx_.clear();
            break;
        case kRxFifoCtrl:
            if ((value & kFifoClear) != 0) rx_.clear();
            break;
        default: break;
    }
    store(reg.address(), value);
    // Has to follow store(), since field() reads the stored values.
    frame_ = {.tx_msb = field("SCB1_TX_CTRL", "MSB_FIRST") != 0,
              .rx_msb = field("SCB1_RX_CTRL", "MSB_FIRST") != 0,
              .skewed = field("SCB1_SPI_CTRL", "CPOL") != field("SCB1_SPI_CTRL", "CPHA"),  // modes 1 and 2
              .loopback = field("SCB1_SPI_CTRL", "LOOPBACK") != 0};
    frame_checked_ = false;
}

}  // namespace cardlog::emu
