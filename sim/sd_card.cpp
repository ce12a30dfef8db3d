/*
 * Simulates an SD or MMC card in SPI mode, one byte in and one byte out per exchange().
 * clock_byte() settles power, chip-select and busy time first; what remains goes to
 * clock_selected(), a state machine over phase_ that collects a frame, has run_command() queue the
 * answer in out_, and plays it back. A written block waits in write_buf_ and reaches the image
 * only when its busy time ends, so a power cut before that can lose or tear it. Injected faults
 * are asked for at fixed points along this path.
 */
#include "sim/sd_card.h"

#include <utility>

#include "sim/crc.h"
#include "sim/hex_text.h"
#include "sim/sd_protocol.h"

namespace cardlog::sim {

namespace {

using namespace sd;

constexpr std::uint32_t kHcs = 1u << 30;
constexpr std::uint32_t kOcrVoltages = 0x00FF8000;  // 2.7 .. 3.6 V
constexpr unsigned kWriteBlockBytes = kBlock + 2;   // data + CRC16

// Most significant byte first, as the bus sends it: 0x1AA becomes 00 00 01 AA.
void push_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

SdCard::SdCard(const CardConfig& config, ImageFile& image) : config_(config), image_(image), draw_(config.timing.seed) {
    out_.reserve(kBlock + 16);
}

void SdCard::inject(const Fault& fault) { faults_.add(fault); }

void SdCard::power_cut() { lose_power("power-cut by the test after byte " + std::to_string(bytes_)); }

// Only a block already accepted but not yet programmed can be torn or reported lost; one still
// being received just vanishes. It tears only once the scheduled cut's byte is reached, so an
// earlier cut by the test loses it whole. Without power a second call does nothing, which keeps
// the notes single.
void SdCard::lose_power(const std::string& why) {
    if (!powered_) return;
    powered_ = false;
    if (write_pending_) {
        const Fault& cut = faults_.power_cut();
        const std::string block = "write to " + hex_address(write_address_);
        if (cut.torn && bytes_ >= cut.after_byte) {
            // Capped at the block, because the CRC bytes follow the data in write_buf_.
            const unsigned part = cut.torn_bytes < kBlock ? cut.torn_bytes : kBlock;
            image_.write(write_address_, std::span<const std::uint8_t>(write_buf_.data(), part));
            note_fault(block + " torn: first " + std::to_string(part) + " bytes new, the rest old");
            faults_.power_cut_met_block(FaultOutcome::CutBlock::Torn, write_address_);
        } else {
            note_fault(block + " lost");
            faults_.power_cut_met_block(FaultOutcome::CutBlock::Lost, write_address_);
        }
    }
    write_pending_ = false;
    busy_left_ = 0;
    busy_until_ns_ = 0;
    phase_ = Phase::Listen;
    note_fault(why);
}

std::vector<std::string> SdCard::take_fault_notes() { return std::exchange(fault_notes_, {}); }

void SdCard::note_fault(std::string text) { fault_notes_.push_back(std::move(text)); }

std::uint8_t SdCard::exchange(std::uint8_t mosi, bool selected, std::uint64_t byte_ns) {
    byte_ns_ = byte_ns;
    const std::uint8_t miso = clock_byte(mosi, selected);
    // Advanced last: while clock_byte() runs, card_ns_ is still the time at which this byte
    // starts.
    card_ns_ += byte_ns;
    return miso;
}

std::uint8_t SdCard::clock_byte(std::uint8_t mosi, bool selected) {
    if (!present()) {
        ++bytes_;
        return 0xFF;
    }
    // Tested before the byte is counted: with a cut after byte 100, bytes 1 to 100 pass normally
    // and byte 101 finds the power gone.
    if (bytes_ >= faults_.power_cut_after() && powered_) {
        faults_.power_cut_fired(bytes_, frames_ > 0 ? command_name(frame_index_, frame_app_) : "", frame_arg_);
        lose_power(std::string(fault_kind_name(Fault::Kind::PowerCut)) + " after byte " + std::to_string(bytes_));
    }
    ++bytes_;
    faults_.at_byte(bytes_);
    if (!powered_) return 0xFF;

    if (!selected) {
        // Eight clocks a byte, counted only while deselected: a minimum of 74 clocks takes ten
        // such bytes, which make 80.
        wakeup_clocks_ += 8;
        if (was_selected_) deselect();
    }
    was_selected_ = selected;

    // Programming time runs with every clock; while selected the card holds
    // its data line low and ignores what it receives.
    if (busy()) {
        if (busy_left_ > 0) --busy_left_;
        // The byte in which the busy time runs out still reads 0x00 when selected, but its block
        // is in the image from here on and a later cut cannot touch it.
        if (!busy_at(byte_end_ns())) commit_write();
        return selected ? 0x00 : 0xFF;
    }
    return selected ? clock_selected(mosi) : 0xFF;
}

// Plays out_ one byte per call. At the token it repeats 0xFF without moving on until the access
// time, counted from the end of the R1 byte, is over: R1 ending at 1000 ns with 5000 ns of access
// holds the token for a byte starting at 6000 ns or later. What the host sends meanwhile is
// ignored.
std::uint8_t SdCard::respond() {
    if (out_pos_ == token_at_ && card_ns_ < token_due_ns_) return 0xFF;  // read access time not over
    const std::uint8_t b = out_[out_pos_++];
    if (out_pos_ == r1_at_ + 1) token_due_ns_ = byte_end_ns() + read_access_ns_;
    if (out_pos_ == out_.size()) phase_ = after_respond_;
    return b;
}

std::uint8_t SdCard::clock_selected(std::uint8_t mosi) {
    switch (phase_) {
        case Phase::Listen:
            if (is_frame_start(mosi)) {
                frame_[0] = mosi;
                frame_len_ = 1;
                phase_ = Phase::Frame;
            }
            return 0xFF;
        case Phase::Frame:
            frame_[frame_len_++] = mosi;
            // The answer starts with the next byte at the earliest; the sixth frame byte itself
            // reads 0xFF.
            if (frame_len_ == frame_.size()) run_command();
            return 0xFF;
        case Phase::Respond: return respond();
        // There is no timeout: anything but the start token, a command frame included, only counts
        // as gap until the token comes or the card is deselected.
        case Phase::WriteToken:
            if (mosi == kStartToken) {
                write_len_ = 0;
                phase_ = Phase::WriteData;
            } else {
                ++write_gap_;
            }
            return 0xFF;
        case Phase::WriteData:
            write_buf_[write_len_++] = mosi;
            if (write_len_ == kWriteBlockBytes) finish_write_block();
            return 0xFF;
        case Phase::WriteReply: end_write_reply(); return write_response_;
    }
    return 0xFF;
}

// An unfinished response is dropped too. app_cmd_ is left alone, so the host may raise chip-select
// between CMD55 and the command it announces.
void SdCard::deselect() {
    // A frame or write block being collected is dropped.
    if (phase_ == Phase::WriteReply) end_write_reply();  // the block was taken: it is programmed anyway
    phase_ = Phase::Listen;
}

// Starts a fresh answer: a drawn number of 0xFF bytes, then R1. It also resets token_at_ and
// after_respond_, so callers append data and set those two only after this call.
void SdCard::begin_response(std::uint8_t r1_byte) {
    out_.assign(draw_(config_.timing.ncr), 0xFF);
    r1_at_ = out_.size();
    out_.push_back(r1_byte);
    token_at_ = kNowhere;
    out_pos_ = 0;
    phase_ = Phase::Respond;
    after_respond_ = Phase::Listen;
}

// Judges a complete frame in a fixed order: silent refusal, injected faults, CRC, legality, then
// execute(). A frame stopped early changes no card state beyond the bookkeeping here.
void SdCard::run_command() {
    phase_ = Phase::Listen;
    const int index = frame_[0] & 0x3F;
    const std::uint32_t arg = frame_argument(frame_.data());
    // Taken and cleared at once: CMD55 covers just the next frame, even if that one is refused or
    // fails its CRC.
    const bool app = std::exchange(app_cmd_, false);
    const Command& command = sd::command(index, app);
    ++frames_;
    frame_index_ = index;
    frame_arg_ = arg;
    frame_app_ = app;
    refusal_ = FrameRefusal::None;
    if (!spi_mode_ && wakeup_clocks_ < config_.min_wakeup_clocks) {
        refusal_ = FrameRefusal::TooFewWakeupClocks;
    } else if (!spi_mode_ && command.op != Op::GoIdleState) {
        refusal_ = FrameRefusal::NotInSpiMode;
    }
    // A refused frame gets no answer at all; the host keeps reading 0xFF.
    if (refusal_ != FrameRefusal::None) return;

    const std::string name = command_name(index, app);
    std::string text;
    if (faults_.fire(Fault::Kind::NoR1, index, name, arg, text) != nullptr) {
        note_fault(text);
        return;
    }
    if (const Fault* f = faults_.fire(Fault::Kind::ErrorR1, index, name, arg, text)) {
        const auto bits = static_cast<std::uint8_t>(f->r1 & 0x7F);
        note_fault(text + " r1=" + hex2(bits));
        begin_response(bits);
        return;
    }
    // A command the card kind does not know is illegal, its CRC unchecked.
    const bool known = command.op != Op::Unknown && (config_.kind != CardKind::Mmc || !command.sd_only);
    const bool crc_checked = crc_on_ || (known && command.crc_always);
    if (crc_checked && frame_[5] != frame_crc_byte(std::span<const std::uint8_t>(frame_.data(), 5))) {
        begin_response(r1(kCrcError));
        return;
    }
    if (!known || (idle_ && !command.allowed_while_idle)) {
        begin_response(r1(kIllegal));
        return;
    }
    execute(command, arg, name);
}

void SdCard::execute(const Command& command, std::uint32_t arg, const std::string& name) {
    switch (command.op) {
        case Op::GoIdleState:
            reset_to_idle();
            begin_response(r1(0));
            return;
        case Op::Initialise: begin_response(init_poll(arg)); return;
        case Op::SendIfCond:
            if (config_.kind != CardKind::Sdhc && config_.kind != CardKind::Sd2) {
                begin_response(r1(kIllegal));
                return;
            }
            // Bits 11 to 8 must be 1. With no flip, 0x1AA is answered by 00 00 01 AA; another
            // voltage still gets R1 but a zero voltage field, and keeps an Sdhc card from leaving
            // idle.
            if_cond_ok_ = ((arg >> 8) & 0x0F) == 0x1;
            begin_response(r1(0));
            push_be32(out_, (if_cond_ok_ ? 0x100u : 0u) | ((arg ^ config_.if_cond_echo_flip) & 0xFF));
            return;
        case Op::SendStatus:
            begin_response(r1(0));
            out_.push_back(0x00);
            return;
        case Op::SetBlocklen:
            if (arg == 0 || arg > kBlock) {
                begin_response(r1(kParameterError));
            } else {
                block_length_ = arg;
                begin_response(r1(0));
            }
            return;
        case Op::ReadSingleBlock: start_read(arg, name); return;
        case Op::WriteBlock: start_write(arg); return;
        case Op::AppCmd:
            app_cmd_ = true;
            begin_response(r1(0));
            return;
        case Op::ReadOcr:
            begin_response(r1(0));
            // Bit 31 says that initialisation is over, bit 30 that addresses count blocks. With no
            // flip an idle card gives 0x00FF8000, a ready high-capacity one 0xC0FF8000.
            push_be32(out_, ((idle_ ? 0u : 0x80000000u) | (ccs_ ? 0x40000000u : 0u) | kOcrVoltages) ^ config_.ocr_flip);
            return;
        case Op::CrcOnOff:
            crc_on_ = (arg & 1) != 0;
            begin_response(r1(0));
            return;
        case Op::SendCsd:
        case Op::SendCid:
        case Op::StopTransmission:
        case Op::ReadMultipleBlock:
        case Op::WriteMultipleBlock:
        case Op::EraseWrBlkStart:
        case Op::EraseWrBlkEnd:
        case Op::Erase:
        case Op::SdStatus:
        case Op::SendNumWrBlocks:
        case Op::SetWrBlkEraseCount:
        case Op::SendScr:
        case Op::Unknown: break;  // not served: illegal, as for a command outside the table
    }
    begin_response(r1(kIllegal));
}

// Puts back the state a new initialisation depends on and draws a new ready time. The wake-up
// clocks stay counted, so a repeated CMD0 needs no new ones.
void SdCard::reset_to_idle() {
    spi_mode_ = true;
    idle_ = true;
    app_cmd_ = false;
    crc_on_ = false;
    if_cond_ok_ = false;
    ccs_ = false;
    block_length_ = kBlock;
    polls_ = 0;
    polled_ = false;
    ready_after_ns_ = draw_(config_.timing.ready_after_ns);
}

// The card leaves idle when enough polls and enough time since the first poll have both passed;
// with ready_after_polls at 3 the fourth poll is the earliest. An Sdhc card also needs the HCS bit
// in this poll and an accepted SendIfCond, but polls without them still count.
std::uint8_t SdCard::init_poll(std::uint32_t arg) {
    if (!polled_) {
        polled_ = true;
        first_poll_ns_ = card_ns_;
    }
    ++polls_;
    if (!idle_) return r1(0);
    const bool capacity_agreed = config_.kind != CardKind::Sdhc || ((arg & kHcs) != 0 && if_cond_ok_);
    const bool due = polls_ > config_.ready_after_polls && card_ns_ - first_poll_ns_ >= ready_after_ns_;
    if (capacity_agreed && due) {
        idle_ = false;
        ccs_ = config_.kind == CardKind::Sdhc;
    }
    return r1(0);
}

void SdCard::start_read(std::uint32_t arg, const std::string& name) {
    // Block number or byte address, depending on ccs_. Widened first, since block 0x800000 starts
    // at 4 GiB and would wrap to 0 in 32 bits.
    const std::uint64_t address = ccs_ ? std::uint64_t{arg} * kBlock : arg;
    const unsigned length = ccs_ ? kBlock : block_length_;
    // A read may not cross a block boundary: 16 bytes from 500 would end at 516 and are refused.
    if (address % kBlock + length > kBlock) {
        begin_response(r1(kAddressError));
        return;
    }
    if (!image_.contains(address, length)) {
        begin_response(r1(kParameterError));
        return;
    }
    begin_response(r1(0));
    std::string text;
    if (faults_.fire(Fault::Kind::NoDataToken, 17, name, arg, text) != nullptr) {
        note_fault(text);
        // Only R1 is queued, so the host waits for a token that never comes.
        return;
    }
    out_.insert(out_.end(), config_.read_token_delay, 0xFF);
    token_at_ = out_.size();  // the token, or an error token, waits for the access time
    read_access_ns_ = draw_(config_.timing.read_access_ns);
    if (const Fault* f = faults_.fire(Fault::Kind::ErrorToken, 17, name, arg, text)) {
        const auto token = static_cast<std::uint8_t>(f->error_token & 0x1F);
        note_fault(text + " token=" + hex2(token));
        out_.push_back(token);
        return;
    }
    out_.push_back(kStartToken);
    const std::size_t data_at = out_.size();
    out_.resize(data_at + length);
    // Points into out_, so nothing may be appended until data is last used; the CRC bytes
    // therefore go in at the end.
    const std::span<std::uint8_t> data(out_.data() + data_at, length);
    image_.read(address, data);
    const std::uint16_t crc = crc16(data);
    if (faults_.fire(Fault::Kind::BadDataCrc, 17, name, arg, text) != nullptr) {
        note_fault(text + ": data inverted");
        // The CRC was taken before the inversion, and only the copy in out_ changes, never the
        // image.
        for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(~byte);
    }
    out_.push_back(static_cast<std::uint8_t>(crc >> 8));
    out_.push_back(static_cast<std::uint8_t>(crc));
}

void SdCard::start_write(std::uint32_t arg) {
    const std::uint64_t address = ccs_ ? std::uint64_t{arg} * kBlock : arg;
    if (!ccs_ && block_length_ != kBlock) {
        begin_response(r1(kParameterError));
        return;
    }
    if (address % kBlock != 0) {
        begin_response(r1(kAddressError));
        return;
    }
    if (!image_.contains(address, kBlock)) {
        begin_response(r1(kParameterError));
        return;
    }
    begin_response(r1(0));
    // Must follow begin_response(), which sets Listen. The refusals above leave it there, so a
    // block sent after one is not collected.
    after_respond_ = Phase::WriteToken;
    write_gap_ = 0;
    write_address_ = address;
    write_arg_ = arg;
}

void SdCard::finish_write_block() {
    phase_ = Phase::WriteReply;
    write_pending_ = false;
    busy_after_reply_ = 0;
    const std::uint16_t sent_crc = static_cast<std::uint16_t>((write_buf_[kBlock] << 8) | write_buf_[kBlock + 1]);
    // The CRC bytes are always received but compared only after CrcOnOff has switched checking on.
    if (crc_on_ && sent_crc != crc16(std::span<const std::uint8_t>(write_buf_.data(), kBlock))) {
        write_response_ = kDataCrcError;
        return;
    }
    std::string text;
    if (const Fault* f = faults_.fire(Fault::Kind::RejectWrite, 24, "CMD24", write_arg_, text)) {
        note_fault(text);
        write_response_ = f->data_response;
        return;
    }
    write_response_ = kDataAccepted;
    write_pending_ = true;
    busy_after_reply_ = config_.write_busy_bytes;
    const CardTiming& timing = config_.timing;
    busy_ns_after_reply_ = draw_(timing.write_busy_ns);
    // Now and then a long busy time replaces the ordinary one. A LongBusy fault below changes only
    // the byte count, not this drawn time.
    if (draw_.one_in(timing.long_busy_one_in)) busy_ns_after_reply_ = draw_(timing.long_busy_ns);
    if (const Fault* f = faults_.fire(Fault::Kind::LongBusy, 24, "CMD24", write_arg_, text)) {
        note_fault(text + " busy " + std::to_string(f->busy_bytes) + " bytes");
        busy_after_reply_ = f->busy_bytes;
    }
}

void SdCard::end_write_reply() {
    phase_ = Phase::Listen;
    busy_left_ = busy_after_reply_;
    busy_until_ns_ = byte_end_ns() + busy_ns_after_reply_;
    // With no busy time the busy branch of clock_byte() never runs for this block, so it is
    // programmed here.
    if (!busy_at(byte_end_ns())) commit_write();
}

// Writes the data without its CRC. A rejected block is not pending and leaves the image as it was;
// start_write() has already checked the range.
void SdCard::commit_write() {
    if (!write_pending_) return;
    image_.write(write_address_, std::span<const std::uint8_t>(write_buf_.data(), kBlock));
    write_pending_ = false;
}

}  // namespace cardlog::sim
