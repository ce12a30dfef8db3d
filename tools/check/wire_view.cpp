#include "tools/check/wire_view.h"

#include "sim/sd_commands.h"
#include "sim/sd_protocol.h"

namespace cardlog::check {

namespace {

// The SD standard's wake-up: at least 74 clock cycles with chip-select high.
constexpr unsigned kWakeupClocks = 74;
constexpr std::uint32_t kHcs = 1u << 30;
constexpr std::uint32_t kOcrPowerUp = 1u << 31;

}  // namespace

WireView::WireView(bool from_power_up, bool eth_cs_seen) : eth_cs_seen_(eth_cs_seen), power_up_seen_(from_power_up) {
    view_.powered = true;
    view_.wakeup_clocks_needed = kWakeupClocks;
    // From power-up the card is in identification, before CMD0 and out of SPI mode.
    // At power-up the block length is 512 and no block addressing is in force.
    if (from_power_up) {
        identification_ = Fact::Yes;
        block_length_seen_ = true;
        high_capacity_ = Fact::No;
    }
    view_.in_identification = from_power_up;
    view_.unseen = unseen(busy_);
}

unsigned WireView::unseen(Fact busy_now) const {
    // The size of a high-capacity card is in its CSD (CMD9); a
    // standard-capacity card's bounds are not judged on the bus.
    unsigned bits = high_capacity_ == Fact::No || capacity_seen_ ? 0u : unsigned{sim::kUnseenCapacity};
    if (!power_up_seen_ && !view_.spi_mode) bits |= sim::kUnseenPowerUp;  // once in SPI mode, the power-up is past
    if (identification_ == Fact::Unknown) bits |= sim::kUnseenIdentification;
    if (busy_now == Fact::Unknown) bits |= sim::kUnseenBusy;
    if (!block_length_seen_) bits |= sim::kUnseenBlockLength;
    if (high_capacity_ == Fact::Unknown) bits |= sim::kUnseenHighCapacity;
    if (!eth_cs_seen_) bits |= sim::kUnseenEthCs;
    return bits;
}

sim::CardView WireView::before(const sim::Bus::ByteRecord& byte) const {
    sim::CardView v = view_;
    // A card that was busy is so still when it holds MISO low in a selected byte.
    Fact busy_now = busy_;
    if (busy_ == Fact::Yes && (byte.cs || byte.miso != 0x00)) busy_now = Fact::No;
    if (busy_ == Fact::Unknown && !byte.cs && byte.miso != 0x00) busy_now = Fact::No;
    v.busy = busy_now == Fact::Yes;
    v.unseen = unseen(busy_now);
    return v;
}

void WireView::r1_came(const sim::TraceDecoder::Progress& now) {
    const auto r1 = static_cast<std::uint8_t>(now.r1);
    const sim::sd::Op op = sim::sd::command(now.index, now.app).op;
    if ((r1 & sim::sd::kIdle) != 0) {
        identification_ = Fact::Yes;
    } else if (identification_ != Fact::No) {
        if (identification_ == Fact::Yes) ready_seen_ = true;
        identification_ = Fact::No;
        // Ready: a card asked without HCS, or one of version 1, is standard-capacity.
        if (high_capacity_ != Fact::Yes && (version1_ || no_hcs_)) high_capacity_ = Fact::No;
    }
    if (op == sim::sd::Op::GoIdleState && r1 == sim::sd::kIdle) {
        view_.spi_mode = true;
        view_.block_length = sim::sd::kBlock;
        block_length_seen_ = true;
        high_capacity_ = Fact::No;  // no addressing is in force until the card is ready again
        version1_ = false;
    }
    if (op == sim::sd::Op::SetBlocklen && r1 == 0) {
        view_.block_length = now.arg;
        block_length_seen_ = true;
    }
    if (op == sim::sd::Op::SendIfCond && (r1 & sim::sd::kIllegal) != 0) version1_ = true;
    if (op == sim::sd::Op::Initialise) no_hcs_ = (now.arg & kHcs) == 0;
}

void WireView::extra_came(const sim::TraceDecoder::Progress& now) {
    if (sim::sd::command(now.index, now.app).op != sim::sd::Op::ReadOcr) return;
    if ((now.extra & kOcrPowerUp) != 0) high_capacity_ = (now.extra & kHcs) != 0 ? Fact::Yes : Fact::No;
}

// The card's size from its CSD: version 2 counts 512 KiB units, version 1
// (and MMC) blocks of READ_BL_LEN times a power of two.
void WireView::csd_came(const std::vector<std::uint8_t>& csd) {
    if (csd.size() < 16) return;
    std::uint64_t blocks = 0;
    if ((csd[0] >> 6) == 1) {
        const std::uint64_t c_size = (std::uint64_t{csd[7] & 0x3Fu} << 16) | (std::uint64_t{csd[8]} << 8) | csd[9];
        blocks = (c_size + 1) * 1024;
    } else {
        const unsigned read_bl_len = csd[5] & 0x0Fu;
        const std::uint64_t c_size =
            (std::uint64_t{csd[6] & 0x03u} << 10) | (std::uint64_t{csd[7]} << 2) | (csd[8] >> 6);
        const unsigned mult = ((csd[9] & 0x03u) << 1) | (csd[10] >> 7);
        blocks = ((c_size + 1) << (mult + 2 + read_bl_len)) / sim::sd::kBlock;
    }
    view_.capacity_blocks = blocks;
    capacity_seen_ = true;
}

void WireView::frame_came(const sim::TraceDecoder::Progress& now) {
    ++view_.frames;
    view_.frame_index = now.index;
    view_.frame_arg = now.arg;
    view_.frame_app = now.app;
    view_.refusal = sim::FrameRefusal::None;
    if (power_up_seen_ && !view_.spi_mode) {
        if (view_.wakeup_clocks < kWakeupClocks) {
            view_.refusal = sim::FrameRefusal::TooFewWakeupClocks;
        } else if (sim::sd::command(now.index, now.app).op != sim::sd::Op::GoIdleState) {
            view_.refusal = sim::FrameRefusal::NotInSpiMode;
        }
    }
}

void WireView::after(const sim::Bus::ByteRecord& byte, const sim::TraceDecoder::Progress& now) {
    if (byte.cs) view_.wakeup_clocks += 8;
    const bool same = last_.open && now.open && now.frame_len >= last_.frame_len;  // the same command goes on
    if (now.open && now.frame_len == 6 && (!same || last_.frame_len < 6)) frame_came(now);
    if (now.open && now.r1 >= 0 && (!same || last_.r1 < 0)) r1_came(now);
    if (now.open && now.extra_done && (!same || !last_.extra_done)) extra_came(now);
    if (now.open && now.blocks == 1 && now.bad_crcs == 0 && (!same || last_.blocks == 0) && now.data != nullptr &&
        sim::sd::command(now.index, now.app).op == sim::sd::Op::SendCsd)
        csd_came(*now.data);
    if (now.busy) {
        busy_ = Fact::Yes;
    } else if (!byte.cs && byte.miso != 0x00) {
        busy_ = Fact::No;
    }
    view_.busy = busy_ == Fact::Yes;
    view_.in_identification = identification_ == Fact::Yes;
    view_.high_capacity = high_capacity_ == Fact::Yes;
    view_.frame_bytes = now.open && now.frame_len < 6 ? now.frame_len : 0;
    view_.write_block_bytes = now.write_block_bytes;
    view_.read_bytes_left = now.read_left;
    view_.write_token_gap = now.token_gap;
    view_.unseen = unseen(busy_);
    last_ = now;
}

}  // namespace cardlog::check
