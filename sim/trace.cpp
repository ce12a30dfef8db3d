/*
 * Turns the bytes clocked on the SPI bus into a readable log of commands, idle stretches, stray
 * bytes, level changes and notes. One item at a time is open: feed adds a byte to it, or closes it
 * and opens another. Inside a command a state machine follows the frame, R1, data, CRC and busy
 * bytes. Closed items are stored as structured values and formatted only when text() is called.
 * The block length and the CMD55 prefix carry over from one command to the next, since later bytes
 * can't be read without them.
 */
#include "sim/trace.h"

#include <utility>

#include "sim/crc.h"
#include "sim/hex_text.h"
#include "sim/sd_protocol.h"
#include "sim/time_text.h"

namespace cardlog::sim {

namespace {

std::string hex8(std::uint32_t value) { return hex(value, 8); }

std::string bytes_text(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) text += hex2(bytes[i]);
    return text;
}

using sd::kBlock;

}  // namespace

std::string trace_end_line(std::uint64_t time_ns, bool with_times, const std::string& why) {
    return (with_times ? seconds_text(time_ns) + " " : std::string{}) + "! end: " + why + "\n";
}

// Room for a card bring-up without regrowing the line store.
TraceDecoder::TraceDecoder() { lines_.reserve(64); }

// Doesn't close the open item. Callers call close_open first, or the new line would land ahead of
// the item that began before it.
void TraceDecoder::push(std::uint64_t time_ns, std::string text) { lines_.push_back(Line{time_ns, std::move(text)}); }

void TraceDecoder::note(std::uint64_t time_ns, std::string text) {
    // An open command's line isn't final yet, so the note waits in pending_ and is stored right
    // after that line. Idle and stray runs are closed instead, so a note splits them in two.
    if (open_ == Open::Command) {
        pending_.push_back(Line{time_ns, std::move(text)});
        return;
    }
    close_open();
    push(time_ns, std::move(text));
}

std::map<std::string, unsigned> TraceDecoder::command_counts() const {
    std::map<std::string, unsigned> counts;
    for (int app = 0; app < 2; ++app) {
        for (int index = 0; index < 64; ++index) {
            // Commands never seen are left out. The map sorts by text, so ACMD41 comes before
            // CMD0, and CMD17 before CMD8.
            if (const unsigned n = counts_[app][index]; n > 0) counts[sd::command_name(index, app == 1)] = n;
        }
    }
    return counts;
}

// Runs before the byte itself is decoded, so the item open under the old level ends first and the
// byte counts under the new one. The first byte logs its levels even when they equal the members'
// starting values.
void TraceDecoder::level_changes(const Bus::ByteRecord& byte) {
    if (first_byte_ || byte.divider != divider_) {
        close_open();
        divider_ = byte.divider;
        // Adding 0.5 before truncating rounds to the nearest hertz: 399999.6 becomes 400000.
        const unsigned hz = static_cast<unsigned>(byte.sclk_hz + 0.5);
        push(byte.time_ns,
             (shown_.divider ? "clock div=" + std::to_string(byte.divider) + " " : std::string("clock ")) +
                 "sclk=" + std::to_string(hz) + "Hz");
    }
    if (shown_.eth_cs && (first_byte_ || byte.eth_cs != eth_cs_)) {
        close_open();
        eth_cs_ = byte.eth_cs;
        push(byte.time_ns, std::string("eth_cs=") + (byte.eth_cs ? "1" : "0"));
    }
    first_byte_ = false;
}

// Returns true only when this byte starts a new command.
bool TraceDecoder::feed(const Bus::ByteRecord& byte) {
    if (first_byte_ || byte.divider != divider_ || byte.eth_cs != eth_cs_) level_changes(byte);
    window_over_ = false;  // a byte selected belongs to the command still; one deselected closes it
    if (byte.cs) {         // deselected
        // Consecutive deselected bytes share one run that keeps the time of its first byte; only
        // the count grows.
        if (open_ != Open::Idle) {
            close_open();
            open_ = Open::Idle;
            open_time_ns_ = byte.time_ns;
            open_count_ = 0;
        }
        ++open_count_;
        return false;
    }
    if (open_ == Open::Command) {
        const State s = cmd_.state;
        // In these states MOSI carries payload, where a byte such as 0x51 is data and not the
        // start of CMD17. In the other states a byte with top bits 01 ends the open command and
        // starts the next, which is how CMD12 can interrupt a read that is still sending.
        const bool mosi_is_data = s == State::Frame || s == State::WriteData || s == State::WriteCrc;
        if (mosi_is_data || !sd::is_frame_start(byte.mosi)) {
            feed_command(byte);
            return false;
        }
    } else if (!sd::is_frame_start(byte.mosi)) {
        if (open_ != Open::Stray) {
            close_open();
            open_ = Open::Stray;
            open_time_ns_ = byte.time_ns;
            open_count_ = 0;
        }
        ++open_count_;
        return false;
    }
    start_command(byte);
    return true;
}

void TraceDecoder::start_command(const Bus::ByteRecord& byte) {
    // Must come before cmd_ is reset, because closing moves the previous command out of it.
    close_open();
    open_ = Open::Command;
    cmd_ = Command{};
    cmd_.time_ns = byte.time_ns;
    // The low six bits are the number: 0x51 gives 17.
    cmd_.index = byte.mosi & 0x3F;
    // Takes the flag left by the previous command before it is set again below. The prefix thus
    // lasts for exactly one command, whatever the card answered to CMD55.
    cmd_.app = after_cmd55_;
    cmd_.info = &sd::command(cmd_.index, cmd_.app);
    if (full_data_) cmd_.data.reserve(kBlock);
    ++answers_.commands;
    after_cmd55_ = cmd_.info->op == sd::Op::AppCmd;
    ++counts_[cmd_.app ? 1 : 0][static_cast<std::size_t>(cmd_.index)];
    feed_command(byte);
}

void TraceDecoder::feed_command(const Bus::ByteRecord& byte) {
    Command& c = cmd_;
    ++c.bytes;
    switch (c.state) {
        case State::Frame:
            c.frame[c.frame_len++] = byte.mosi;
            if (c.frame_len == 6) c.state = State::AwaitR1;
            return;
        case State::AwaitR1:
            // R1 has its top bit clear, so the 0xFF fillers ahead of it are passed over.
            if ((byte.miso & 0x80) != 0) return;
            // CMD12's first byte after the frame is a stuff byte (the read it stops may still be sending).
            if (c.info->op == sd::Op::StopTransmission && c.bytes == 7) return;
            c.r1 = byte.miso;
            ++answers_.answered;
            if ((c.r1 & sd::kIdle) == 0) answers_.left_idle = true;
            c.extra_want = sd::extra_bytes(c.info->response, byte.miso);
            if (c.extra_want > 0) {
                c.state = State::Extra;
            } else {
                after_r1();
            }
            return;
        case State::Extra:
            // Most significant byte first: 00 00 01 AA gives 0x000001AA.
            c.extra = (c.extra << 8) | byte.miso;
            if (++c.extra_got == c.extra_want) after_r1();
            return;
        case State::Tail: return;
        case State::ReadToken:
            if (byte.miso == sd::kStartToken) {
                c.block_got = 0;
                c.state = State::ReadData;
            } else if (byte.miso != 0xFF && (byte.miso & 0xE0) == 0) {
                // A byte with its top three bits clear, such as 0x08, is an error token sent in
                // place of data, so no block follows it.
                c.token = byte.miso;
                c.state = State::Tail;
            }
            return;
        case State::ReadData:
        case State::WriteData: {
            const std::uint8_t data = c.state == State::ReadData ? byte.miso : byte.mosi;
            // data_got counts over the whole command, so the preview holds the first four bytes of
            // the first block even in a multiple-block transfer.
            if (c.data_got < 4) c.preview[c.data_got] = data;
            if (full_data_ || sd::register_bytes(c.info->op) > 0) c.data.push_back(data);  // registers in full
            c.crc = crc16_update(c.crc, data);
            ++c.data_got;
            // block_got starts again at each start token, while data_got keeps the total for the
            // line.
            if (++c.block_got == c.data_want) c.state = c.state == State::ReadData ? State::ReadCrc : State::WriteCrc;
            return;
        }
        case State::ReadCrc:
        case State::WriteCrc: {
            const std::uint8_t data = c.state == State::ReadCrc ? byte.miso : byte.mosi;
            // The CRC comes high byte first; the state stays until both bytes are in.
            c.crc_got = static_cast<std::uint16_t>((c.crc_got << 8) | data);
            if (++c.crc_bytes < 2) return;
            // A read block is complete with its CRC, but a written one still needs the card's data
            // response, so block_done waits for that.
            if (c.state == State::WriteCrc) {
                c.state = State::WriteResp;
                return;
            }
            block_done();
            c.state = c.info->data == sd::DataPhase::ReadBlocks ? State::ReadToken : State::Tail;
            return;
        }
        case State::WriteToken:
            if (byte.mosi == (c.info->data == sd::DataPhase::WriteBlocks ? sd::kBlocksToken : sd::kStartToken)) {
                c.block_got = 0;
                c.state = State::WriteData;
            } else if (c.info->data == sd::DataPhase::WriteBlocks && byte.mosi == sd::kStopToken) {
                c.stopped = true;
                c.state = State::WriteStop;
            } else if (c.data_got == 0) {
                // Only bytes before the first block count towards the gap; later waits between
                // blocks have data_got above 0.
                ++c.token_gap;
            }
            return;
        case State::WriteResp:
            // Only the low five bits carry the response: 0xE5 is read as 0x05, accepted.
            c.resp = byte.miso & 0x1F;
            block_done();
            c.state = c.resp == sd::kDataAccepted ? State::Busy : State::Tail;
            return;
        // Passes over one byte after the stop token, so that a 0xFF there doesn't end the busy
        // count before it begins.
        case State::WriteStop: c.state = State::Busy; return;
        case State::Busy:
            if (byte.miso == 0x00) {
                ++c.busy;
            } else {
                // A multiple-block write goes on with its next block or its stop token.
                const bool more =
                    c.info->data == sd::DataPhase::WriteBlocks && !c.stopped && c.resp == sd::kDataAccepted;
                c.state = more ? State::WriteToken : State::Tail;
            }
            return;
    }
}

// A data block's CRC came (a read) or its data response (a write).
void TraceDecoder::block_done() {
    Command& c = cmd_;
    ++c.blocks;
    // The comparison must come before the reset below, which gives the next block a fresh CRC. The
    // tally in bad_crcs outlives that reset.
    if (c.crc_got != c.crc) ++c.bad_crcs;
    if (c.info->data == sd::DataPhase::ReadBlocks || c.info->data == sd::DataPhase::WriteBlocks) {
        c.crc = 0;  // a single block keeps its CRC for the line
        c.crc_got = 0;
        c.crc_bytes = 0;
    }
}

// Chooses what to expect once the answer is complete. Tail is the default, and an R1 other than 0
// keeps a data phase from starting.
void TraceDecoder::after_r1() {
    Command& c = cmd_;
    c.state = State::Tail;
    // Mirrors the card's reset to 512 bytes. A CMD0 refused for its CRC has no effect there, so
    // the length stays.
    if (c.info->op == sd::Op::GoIdleState && (c.r1 & sd::kCrcError) == 0) block_length_ = kBlock;
    // Set before the R1 check, so busy bytes are counted even after an error answer; without any,
    // the next byte that isn't 0x00 leads to Tail.
    if (c.info->response == sd::Response::R1b) c.state = State::Busy;
    if (c.r1 != 0) return;
    if (c.info->op == sd::Op::SetBlocklen) block_length_ = sd::frame_argument(c.frame);
    switch (c.info->data) {
        case sd::DataPhase::Read:
        case sd::DataPhase::ReadBlocks: {
            const unsigned register_bytes = sd::register_bytes(c.info->op);
            // Registers have a fixed size, 16 bytes for CMD9, whatever CMD16 has set. CMD17 uses
            // the block length in force.
            c.data_want = register_bytes > 0 ? register_bytes : block_length_;
            c.state = State::ReadToken;
            break;
        }
        case sd::DataPhase::Write:
        case sd::DataPhase::WriteBlocks:
            c.data_want = kBlock;
            c.state = State::WriteToken;
            break;
        case sd::DataPhase::None: break;
    }
}

TraceDecoder::Progress TraceDecoder::progress() const {
    Progress p;
    if (open_ != Open::Command) return p;
    const Command& c = cmd_;
    p.open = true;
    p.index = c.index;
    p.app = c.app;
    p.frame_len = c.frame_len;
    if (c.frame_len == 6) p.arg = sd::frame_argument(c.frame);
    p.r1 = c.r1;
    p.extra_done = c.extra_want > 0 && c.extra_got == c.extra_want;
    p.extra = c.extra;
    if (c.state == State::WriteData) p.write_block_bytes = static_cast<int>(c.block_got);
    // Counts on past the data, 512 and then 513, as the card model's own count of a 514-byte write
    // block does.
    if (c.state == State::WriteCrc) p.write_block_bytes = static_cast<int>(c.data_want + c.crc_bytes);
    if (c.state == State::ReadData) p.read_left = c.data_want - c.block_got;
    p.token_gap = c.token_gap;
    p.busy = c.state == State::Busy;
    p.blocks = c.blocks;
    p.bad_crcs = c.bad_crcs;
    // Points into the live command, so its contents change with later bytes and are moved away
    // when the command closes. It is filled only for register reads or when full data is kept.
    p.data = &c.data;
    return p;
}

std::string TraceDecoder::command_line(const Command& c) {
    const std::uint32_t arg = sd::frame_argument(c.frame);
    std::string line = sd::command_name(c.index, c.app) + " arg=" + hex8(arg);
    // Without six bytes there is no complete argument or answer to show, so the line stops at how
    // far the frame got.
    if (c.frame_len < 6) return line + " frame=" + std::to_string(c.frame_len) + "/6 bytes=" + std::to_string(c.bytes);
    if (c.info->crc_always) line += " crc=" + hex2(c.frame[5]);
    const std::string none = c.cut ? "cut" : "none";  // a wait the run ended in, or one that was over
    line += " r1=" + (c.r1 < 0 ? none : hex2(static_cast<unsigned>(c.r1)));
    // Extra bytes appear only when complete. Four are printed as eight digits, the single R2 byte
    // as two.
    if (c.extra_got == c.extra_want && c.extra_want > 0) {
        line += ' ';
        line += sd::response_tag(c.info->response);
        line += '=' + (c.extra_want == 4 ? hex8(c.extra) : hex2(c.extra));
    }
    const auto amount = [&](unsigned want) {
        std::string text = std::to_string(c.data_got);
        // A short transfer shows both numbers, such as 100/512; a complete one only its count.
        if (c.data_got < want) {
            text += '/';
            text += std::to_string(want);
        }
        return text + " data=" + data_text(c);
    };
    const sd::DataPhase phase = c.r1 == 0 && c.data_want > 0 ? c.info->data : sd::DataPhase::None;
    const bool blocks = phase == sd::DataPhase::ReadBlocks || phase == sd::DataPhase::WriteBlocks;
    // Of a multiple-block transfer: the blocks over, and the bytes wanted of the one being clocked.
    const bool in_block = c.state == State::ReadData || c.state == State::ReadCrc || c.state == State::WriteData ||
                          c.state == State::WriteCrc;
    // With two blocks over and a third under way, 3 * 512 = 1536 bytes are wanted. Between blocks
    // only the finished ones count, so a pause there doesn't look like a short transfer.
    const unsigned want = blocks ? (c.blocks + (in_block ? 1 : 0)) * c.data_want : c.data_want;
    if (blocks) line += " blocks=" + std::to_string(c.blocks);
    if (phase == sd::DataPhase::Read || phase == sd::DataPhase::ReadBlocks) {
        if (c.token >= 0) {
            line += " token=" + hex2(static_cast<unsigned>(c.token));
        } else if (c.state == State::ReadToken && c.data_got == 0) {
            line += " token=" + none;
        } else {
            line += " read=" + amount(want);
            // One verdict covers the finished blocks together, so a single bad CRC makes it bad. A
            // single-block read gets its verdict only once both CRC bytes have come.
            if (blocks && c.blocks > 0) line += c.bad_crcs == 0 ? " dcrc=ok" : " dcrc=bad";
            if (!blocks && c.crc_bytes == 2) line += c.crc_got == c.crc ? " dcrc=ok" : " dcrc=bad";
        }
    }
    if (phase == sd::DataPhase::Write || phase == sd::DataPhase::WriteBlocks) {
        if (c.state == State::WriteToken && c.data_got == 0) {
            line += " write=" + none;
        } else {
            line += " write=" + amount(want);
        }
        if (c.resp >= 0) line += " resp=" + hex2(static_cast<unsigned>(c.resp));
        if (c.stopped) line += " stop";
    }
    // Busy time is shown only where it can occur: after an R1b answer, a stop token or an accepted
    // block. A trailing + means the card had not been seen to release the line.
    const bool busy_shown = c.info->response == sd::Response::R1b || c.stopped ||
                            (phase != sd::DataPhase::None && c.resp == sd::kDataAccepted);
    if (busy_shown && c.r1 >= 0) line += " busy=" + std::to_string(c.busy) + (c.state == State::Busy ? "+" : "");
    return line + " bytes=" + std::to_string(c.bytes);
}

std::string TraceDecoder::data_text(const Command& c) {
    // Stored bytes are printed in full. Otherwise the preview stands in, with two dots when more
    // than four bytes passed.
    if (!c.data.empty() || c.data_got == 0) return bytes_text(c.data.data(), c.data.size());
    return bytes_text(c.preview, c.data_got < 4 ? c.data_got : 4) + (c.data_got > 4 ? ".." : "");
}

std::string TraceDecoder::run_line(const Run& run) {
    if (run.kind == Open::Idle) return "idle " + std::to_string(run.count) + " cs=1";
    return "sel " + std::to_string(run.count) + " no-command";
}

std::string TraceDecoder::format(const Line& line) {
    if (const auto* text = std::get_if<std::string>(&line.what)) return *text;
    if (const auto* run = std::get_if<Run>(&line.what)) return run_line(*run);
    return command_line(std::get<Command>(line.what));
}

// Precondition: something is open. A command still open is shown as far as
// it went: it is the last line there is.
TraceDecoder::Line TraceDecoder::open_line() const {
    if (open_ == Open::Command) {
        // Works on a copy, so a command can be shown midway and still go on decoding.
        Command cut = cmd_;
        cut.cut = cmd_.state != State::Tail && !window_over_;
        return Line{cmd_.time_ns, std::move(cut)};
    }
    return Line{open_time_ns_, Run{open_, open_count_}};
}

void TraceDecoder::close_open() {
    if (open_ == Open::Nothing) return;
    if (open_ == Open::Command) {
        // Noted before cmd_ is moved away. From then until start_command assigns a new one, its
        // contents must not be relied on.
        answers_.last_closed_answered = cmd_.r1 >= 0;
        lines_.push_back(Line{cmd_.time_ns, std::move(cmd_)});
    } else {
        lines_.push_back(open_line());
    }
    // Notes held back during the command follow its line in the order they came.
    for (Line& line : pending_) lines_.push_back(std::move(line));
    pending_.clear();
    open_ = Open::Nothing;
}

std::string TraceDecoder::text(bool with_times) const {
    std::string out;
    const auto append = [&](const Line& line) {
        if (with_times) {
            out += seconds_text(line.time_ns);
            out += ' ';
        }
        out += format(line);
        out += '\n';
    };
    for (const Line& line : lines_) append(line);
    // The open item and its waiting notes are printed in the order close_open would store them,
    // but nothing is closed, so the text can be taken in the middle of a run.
    if (open_ != Open::Nothing) {
        append(open_line());
        for (const Line& line : pending_) append(line);
    }
    return out;
}

}  // namespace cardlog::sim
