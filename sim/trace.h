// Transaction trace: decodes the bytes on the SPI bus into one text line per
// card command, the way a protocol analyser on the wire would. It reads only
// the bytes and line levels, never the card model's state.
//
// Trace format (one line each, fields separated by single spaces, hex in
// lower case without 0x):
//
//   clock div=<n> sclk=<hz>Hz   the divider in force changed (shown before
//                               the first byte clocked at the new rate)
//   eth_cs=<0|1>                ETH_CS level changed (likewise)
//   idle <n> cs=1               n bytes clocked with the card deselected
//   sel <n> no-command          n bytes clocked while selected that belong to
//                               no command (before the first frame)
//   <name> arg=<8 hex> [crc=<2 hex>] r1=<2 hex>|none [<extra>]
//          [<data phase>] bytes=<n>
//       One command, from the first byte of its frame to the next frame or
//       the end of the chip-select low window. name is CMD<i>, or ACMD<i>
//       when the command right before it was CMD55. crc is the frame's CRC
//       byte, shown only for CMD0 and CMD8 (the commands whose CRC a card
//       always checks). r1 is the first byte after the frame with bit 7
//       clear; none when the card never answered. bytes counts every byte
//       of the command, frame included.
//       extra: r7=<8 hex> (CMD8), r3=<8 hex> (CMD58), r2=<2 hex> (CMD13, ACMD13).
//       Register reads (CMD9 CSD, CMD10 CID, ACMD13 SD status, ACMD22,
//       ACMD51 SCR) have the read data phase with their own length, and
//       show every data byte.
//       Multiple-block reads (CMD18) and writes (CMD25) show blocks=<n>
//       (blocks over) before their data phase, whose counts are of all
//       blocks; dcrc=bad when any block's CRC was wrong; a write shows the
//       last data response, "stop" once its stop token 0xfd came, and the
//       busy bytes of all its blocks.
//       R1b commands (CMD12, CMD38) show busy=<n>[+] after R1; CMD12's R1
//       comes after its stuff byte.
//       Read data phase (CMD17 with r1=00):
//         read=<n>[/<want>] data=<first bytes, at most 4>[..] [dcrc=ok|bad]
//         (with full data: data=<every byte clocked>, no "..")
//         <want> is the block length in force (last CMD16 answered 00, 512
//         after CMD0); "/<want>" appears only when fewer bytes were clocked.
//         ".." marks more bytes than shown. dcrc appears once both CRC bytes
//         were clocked. token=<2 hex> when an error token came in place of
//         0xfe, token=none when no token came (token=cut: the run ended
//         while the read waited for it).
//       Write data phase (CMD24 with r1=00):
//         write=<n>[/512] data=<first bytes>[..] [resp=<2 hex> [busy=<n>[+]]]
//         resp is the data response (low 5 bits); busy counts the 0x00 bytes
//         after an accepted response, "+" when the window ended still busy.
//         write=none when the host sent no 0xfe token.
//       A command the run ended inside (its chip-select window still open)
//       shows what was clocked of it; where it waited, r1=cut, token=cut or
//       write=cut stand for r1=none, token=none and write=none.
//   ! fault: <text>             an injected fault fired
//   ! violation: <text>         a protocol rule was broken
//   ! end: <text>               the last line of a run that ended before its
//                               idle loop (time limit, interrupt, hang): why
//
// Notes ("!" lines) that arise during a command follow that command's line.
// With times, every line starts with the simulated time of its first byte
// (or of the note) in seconds with 6 decimals and a space: "0.436000 CMD0 ...".
//
// Example (driver reading 64 bytes at 446):
//   idle 2 cs=1
//   CMD16 arg=00000040 r1=00 bytes=10
//   idle 2 cs=1
//   CMD17 arg=000001be r1=00 read=64 data=80000100.. bytes=76
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "sim/bus.h"
#include "sim/sd_commands.h"

namespace cardlog::sim {

// The "! end: <why>" line (with its time first when `with_times`) that ends
// the trace of a run that stopped before its idle loop.
std::string trace_end_line(std::uint64_t time_ns, bool with_times, const std::string& why);

class TraceDecoder {
public:
    TraceDecoder();

    // Feeds one byte. Returns true when this byte starts a command frame; the
    // command is then CMD<current_index()>, or ACMD<...> when current_is_app().
    bool feed(const Bus::ByteRecord& byte);
    int current_index() const { return cmd_.index; }
    bool current_is_app() const { return cmd_.app; }

    // A "!" line at the current position (after the open command's line).
    void note(std::uint64_t time_ns, std::string text);
    // The card's chip-select went high between bytes: the open command's
    // window is over (its line closes with the next byte), so a trace that
    // ends now does not show it cut.
    void chip_select_raised() { window_over_ = open_ == Open::Command; }

    std::string text(bool with_times) const;
    std::map<std::string, unsigned> command_counts() const;
    // Keep and show every data byte of reads and writes (from the next command on).
    void set_full_data(bool full) { full_data_ = full; }
    const CardAnswers& card_answers() const { return answers_; }

    // Which of the record's line facts the trace shows: a capture off the
    // wire has no divider (its clock lines show the rate alone) and may have
    // no ETH_CS line (then none is shown). Set before the first byte.
    struct Shown {
        bool divider = true;
        bool eth_cs = true;
    };
    void set_shown(Shown shown) { shown_ = shown; }

    // The open command as decoded so far, for a checker that sees the card
    // only through the wire.
    struct Progress {
        bool open = false;  // a command's frame has started and no other byte closed it
        int index = -1;
        bool app = false;
        std::uint32_t arg = 0;    // once the frame is complete
        unsigned frame_len = 0;   // frame bytes so far, 6 when complete
        int r1 = -1;              // -1: not yet
        bool extra_done = false;  // the bytes after R1 (R2, R3, R7) all came
        std::uint32_t extra = 0;
        int write_block_bytes = -1;  // data and CRC bytes of the write block being sent; -1 none
        unsigned read_left = 0;      // data bytes still to come of the read block whose token came
        unsigned token_gap = 0;      // bytes between the write's R1 and its start token
        bool busy = false;           // MISO held low after an accepted data response
        unsigned blocks = 0;         // data blocks over (their CRC or data response came)
        unsigned bad_crcs = 0;       // of those, with a wrong data CRC
        // The data bytes kept so far: a register read's (CSD, CID, ...), or any with full data.
        const std::vector<std::uint8_t>* data = nullptr;
    };
    Progress progress() const;

private:
    enum class State {
        Frame,
        AwaitR1,
        Extra,
        Tail,
        ReadToken,
        ReadData,
        ReadCrc,
        WriteToken,
        WriteData,
        WriteCrc,
        WriteResp,
        Busy,
        WriteStop,  // the byte after a multiple-block write's stop token, before its busy bytes
    };
    struct Command {
        std::uint64_t time_ns = 0;
        bool app = false;  // ACMD: the command right before it was CMD55
        int index = -1;
        const sd::Command* info = nullptr;  // what the command table says of it
        std::uint8_t frame[6] = {};
        unsigned frame_len = 0;
        State state = State::Frame;
        int r1 = -1;
        unsigned extra_want = 0, extra_got = 0;
        std::uint32_t extra = 0;
        unsigned data_want = 0, data_got = 0;  // a block's bytes; of every block so far
        unsigned block_got = 0;                // of the block being clocked
        unsigned blocks = 0;                   // of a multiple-block transfer: blocks whose CRC came
        unsigned bad_crcs = 0;                 // of those, with a wrong data CRC
        bool stopped = false;                  // a multiple-block write's stop token came
        std::uint8_t preview[4] = {};
        std::vector<std::uint8_t> data;  // every data byte, with full data only
        std::uint16_t crc = 0;
        std::uint16_t crc_got = 0;
        unsigned crc_bytes = 0;
        int token = -1;  // error token, -1 none seen
        int resp = -1;
        unsigned busy = 0;
        unsigned token_gap = 0;  // bytes waited for the write's start token
        unsigned bytes = 0;
        bool cut = false;  // the run ended inside it: what it waited for is shown as "cut"
    };
    enum class Open { Nothing, Idle, Stray, Command };
    // An idle or stray run of bytes.
    struct Run {
        Open kind;
        unsigned count;
    };
    // Lines keep what they show and are formatted only by text(): the bus
    // decodes far more often than anyone reads the trace.
    struct Line {
        std::uint64_t time_ns;
        std::variant<std::string, Run, Command> what;
    };

    void feed_command(const Bus::ByteRecord& byte);
    void after_r1();
    void block_done();
    void start_command(const Bus::ByteRecord& byte);
    void close_open();
    void level_changes(const Bus::ByteRecord& byte);
    void push(std::uint64_t time_ns, std::string text);
    Line open_line() const;
    static std::string format(const Line& line);
    static std::string run_line(const Run& run);
    static std::string command_line(const Command& cmd);
    static std::string data_text(const Command& cmd);

    std::vector<Line> lines_;
    std::vector<Line> pending_;  // notes waiting for the open command's line
    // Commands seen, by [app][index].
    std::array<std::array<unsigned, 64>, 2> counts_{};
    Open open_ = Open::Nothing;
    std::uint64_t open_time_ns_ = 0;
    unsigned open_count_ = 0;  // bytes of an idle or stray run
    Command cmd_;
    bool window_over_ = false;  // chip-select rose since the open command's last byte
    bool after_cmd55_ = false;
    unsigned block_length_ = 512;
    bool first_byte_ = true;
    std::uint16_t divider_ = 0;
    bool eth_cs_ = false;
    bool full_data_ = false;
    Shown shown_;
    CardAnswers answers_;
};

}  // namespace cardlog::sim
