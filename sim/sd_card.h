// Simulated SD / MMC card in SPI mode, serving an ImageFile as its contents.
//
// The model follows the SPI mode of the SD physical layer standard strictly,
// so that a host that bends the rules gets an answer a real card would give:
//
//  * Power-up: the card needs `min_wakeup_clocks` clock cycles with
//    chip-select high before it takes its first CMD0. Commands before that get
//    no answer (the bus checker reports them).
//  * CMD0 with a correct CRC7 and chip-select low enters SPI mode, idle state
//    (R1 0x01). A CMD0 with a wrong CRC is refused with the CRC-error bit
//    (R1 0x08 | idle bit) and has no effect. Other commands before SPI mode
//    get no answer (the card still listens in its native mode). In SPI mode
//    the CRC of other commands is not checked unless the host turns checking
//    on with CMD59; CMD8's CRC is always checked.
//  * Idle state: only the commands sd_commands.h marks allowed while idle
//    (CMD0, CMD1, CMD8, CMD55, CMD58, CMD59, ACMD41) are accepted; any other
//    command is rejected as illegal (R1 0x05).
//  * CMD1 (all kinds) and CMD55 + ACMD41 (SD kinds) are the initialisation
//    polls. They answer 0x01 until the card is ready (after
//    `ready_after_polls` polls and its ready time since the first), then
//    0x00. A high-capacity card becomes ready only for a poll with HCS (bit 30) set
//    after an accepted CMD8; with argument 0 it stays idle for ever. An MMC
//    card rejects CMD55 and ACMD41 as illegal commands.
//  * CMD8 (SEND_IF_COND): R7 on a version 2 card (sd2, sdhc), illegal on
//    version 1 SD and MMC cards. R7 echoes the check pattern (changed by
//    `if_cond_echo_flip`) and the voltage range when it is 2.7-3.6 V.
//    CMD58 (READ_OCR): R3. CMD13 (SEND_STATUS): R2. CMD59: CRC on/off.
//  * CMD16 sets the block length, 1..512 (else parameter error 0x40).
//  * CMD17 reads block-length bytes from any byte address, provided they lie
//    within one 512-byte block (else address error 0x20, no data) and inside
//    the card (else parameter error 0x40). The 0xFE token comes after at
//    least `read_token_delay` 0xFF bytes, once the read access time since
//    R1 has passed; the data follow, then their CRC16 (CCITT, initial
//    value 0).
//  * CMD24 needs block length 512 (else parameter error) and a 512-aligned
//    address (else address error). After R1 the card waits for the 0xFE
//    token (the host owes at least one byte between them, N_WR; the card
//    counts them for the checker and takes the token anyway), takes 512 data bytes and 2 CRC bytes, answers the data response
//    0x05 in the next byte and then holds MISO at 0x00 for at least
//    `write_busy_bytes` bytes and until its write busy time has passed. The
//    block reaches the image when the busy time ends. Busy time runs on with
//    every clocked byte, selected or not; while selected the card drives 0x00
//    and ignores what it receives.
//  * High-capacity cards, once ready, take block numbers in CMD17/CMD24 and
//    always transfer 512 bytes; their capacity is the image's size.
//  * Any other command is illegal (R1 bit 0x04).
//  * R1 comes after NCR 0xFF bytes following the frame.
//  * Time is the card's own (card_timing.h): the wire time of the bytes
//    clocked, each drawn latency from the timing's seed.
//  * Deselected, the card ignores the bus and MISO reads 0xFF; deselecting
//    ends a read or an unanswered command and drops a frame or write block
//    being collected (the card sees chip-select with each clocked byte, so
//    it notices the change at the next byte). The card keeps its state
//    across deselects. An absent card (CardKind::None) always reads 0xFF.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/card_config.h"
#include "sim/card_faults.h"
#include "sim/card_view.h"
#include "sim/image_file.h"
#include "sim/sd_commands.h"

namespace cardlog::sim {

class SdCard {
public:
    SdCard(const CardConfig& config, ImageFile& image);

    // Bus face: one byte clocked, lasting `byte_ns` on the wire. `selected`
    // is chip-select low. Returns MISO.
    std::uint8_t exchange(std::uint8_t mosi, bool selected, std::uint64_t byte_ns);

    // Back door for tests and scenarios.
    void inject(const Fault& fault);
    void power_cut();  // immediate: MISO 0xFF from now on, image frozen
    // NCR from the next command on (a card brought up first, then slowed).
    void set_ncr(Latency ncr) { config_.timing.ncr = ncr; }

    // State queries.
    const CardConfig& config() const { return config_; }
    bool present() const { return config_.kind != CardKind::None; }
    bool powered() const { return powered_; }
    bool spi_mode() const { return spi_mode_; }
    // In SPI mode and in the idle state (R1 bit 0 set).
    bool idle() const { return spi_mode_ && idle_; }
    // A present, powered card that has not yet left the idle state (also true
    // before CMD0). The bus applies the 400 kHz identification limit then.
    bool in_identification() const { return present() && powered_ && idle_; }
    bool busy() const { return busy_at(card_ns_); }
    bool high_capacity_addressing() const { return ccs_; }
    bool crc_checking() const { return crc_on_; }  // turned on by CMD59, off again by CMD0
    unsigned block_length() const { return block_length_; }
    // Clock cycles seen with chip-select high since power-up.
    std::uint64_t wakeup_clocks() const { return wakeup_clocks_; }
    // Initialisation polls (CMD1 / ACMD41) since the last CMD0.
    unsigned init_polls() const { return polls_; }
    // Every byte the card has been clocked with, selected or not.
    std::uint64_t bytes_clocked() const { return bytes_; }
    // The card's time: the wire time of those bytes (card_timing.h).
    std::uint64_t card_ns() const { return card_ns_; }
    // What the bus checker may know of the card.
    CardView view() const;

    // Texts of the injected faults that fired since the last call, oldest first.
    bool has_fault_notes() const { return !fault_notes_.empty(); }
    std::vector<std::string> take_fault_notes();
    // What became of each injected fault so far, in the order injected.
    std::vector<FaultOutcome> fault_outcomes() const { return faults_.outcomes(); }

private:
    enum class Phase {
        Listen,      // waiting for a command frame
        Frame,       // collecting the six frame bytes
        Respond,     // sending out_ (response, read token, data, CRC)
        WriteToken,  // waiting for the host's 0xFE start token
        WriteData,   // collecting 512 data bytes + 2 CRC bytes
        WriteReply,  // the data response goes out in this byte
    };

    std::uint8_t clock_byte(std::uint8_t mosi, bool selected);
    std::uint8_t clock_selected(std::uint8_t mosi);
    bool busy_at(std::uint64_t ns) const { return powered_ && (busy_left_ > 0 || ns < busy_until_ns_); }
    std::uint64_t byte_end_ns() const { return card_ns_ + byte_ns_; }
    std::uint8_t respond();
    void deselect();
    void run_command();
    void execute(const sd::Command& command, std::uint32_t arg, const std::string& name);
    std::uint8_t init_poll(std::uint32_t arg);
    void start_read(std::uint32_t arg, const std::string& name);
    void start_write(std::uint32_t arg);
    void finish_write_block();
    void end_write_reply();
    void commit_write();
    void reset_to_idle();
    std::uint8_t r1(std::uint8_t flags) const { return static_cast<std::uint8_t>(flags | (idle_ ? 0x01 : 0x00)); }
    // Starts the answer to a command: NCR fillers, then R1.
    void begin_response(std::uint8_t r1);
    void note_fault(std::string text);
    void lose_power(const std::string& why);

    CardConfig config_;
    ImageFile& image_;
    FaultSet faults_;
    LatencyDraw draw_;
    std::vector<std::string> fault_notes_;

    bool powered_ = true;
    bool was_selected_ = false;
    std::uint64_t bytes_ = 0;
    std::uint64_t card_ns_ = 0;  // start of the byte being clocked, while it is
    std::uint64_t byte_ns_ = 0;  // its wire time
    std::uint64_t wakeup_clocks_ = 0;

    // Protocol state.
    bool spi_mode_ = false;
    bool idle_ = true;
    bool app_cmd_ = false;
    bool crc_on_ = false;
    bool if_cond_ok_ = false;  // CMD8 accepted since the last CMD0
    bool ccs_ = false;         // high-capacity addressing in force
    unsigned block_length_ = 512;
    unsigned polls_ = 0;
    bool polled_ = false;
    std::uint64_t first_poll_ns_ = 0;
    std::uint64_t ready_after_ns_ = 0;  // drawn at CMD0

    Phase phase_ = Phase::Listen;
    std::array<std::uint8_t, 6> frame_{};
    unsigned frame_len_ = 0;
    // The last complete frame.
    std::uint64_t frames_ = 0;
    int frame_index_ = -1;
    std::uint32_t frame_arg_ = 0;
    bool frame_app_ = false;
    FrameRefusal refusal_ = FrameRefusal::None;
    std::vector<std::uint8_t> out_;  // bytes still to send in Respond
    std::size_t out_pos_ = 0;
    Phase after_respond_ = Phase::Listen;
    // A read's access time: out_[token_at_] (the 0xFE token) is held back
    // until token_due_ns_, which is set when out_[r1_at_] (R1) goes out.
    static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
    std::size_t r1_at_ = 0;
    std::size_t token_at_ = kNowhere;
    std::uint64_t read_access_ns_ = 0;
    std::uint64_t token_due_ns_ = 0;

    // Write in progress.
    std::uint64_t write_address_ = 0;
    std::uint32_t write_arg_ = 0;
    std::array<std::uint8_t, 514> write_buf_{};
    unsigned write_len_ = 0;
    unsigned write_gap_ = 0;  // bytes clocked in WriteToken before the token
    std::uint8_t write_response_ = 0x05;
    bool write_pending_ = false;             // block accepted, lands when busy ends
    std::uint64_t busy_left_ = 0;            // busy bytes still to come, at least
    std::uint64_t busy_until_ns_ = 0;        // and busy until this card time
    std::uint64_t busy_after_reply_ = 0;     // of the block just taken: bytes ...
    std::uint64_t busy_ns_after_reply_ = 0;  // ... and time
};

// Inline: the bus takes a view before and after every byte.
inline CardView SdCard::view() const {
    CardView v;
    v.powered = powered_;
    v.busy = busy();
    v.in_identification = in_identification();
    v.spi_mode = spi_mode_;
    v.block_length = block_length_;
    v.wakeup_clocks = wakeup_clocks_;
    v.wakeup_clocks_needed = config_.min_wakeup_clocks;
    v.frame_bytes = phase_ == Phase::Frame ? frame_len_ : 0;
    v.write_block_bytes = phase_ == Phase::WriteData ? static_cast<int>(write_len_) : -1;
    v.high_capacity = ccs_;
    v.capacity_blocks = image_.blocks();
    v.read_bytes_left =
        phase_ == Phase::Respond && token_at_ != kNowhere && out_pos_ > token_at_ && out_pos_ + 2 < out_.size()
            ? out_.size() - 2 - out_pos_  // the data before the CRC
            : 0;
    v.write_token_gap = write_gap_;
    v.frames = frames_;
    v.frame_index = frame_index_;
    v.frame_arg = frame_arg_;
    v.frame_app = frame_app_;
    v.refusal = refusal_;
    return v;
}

}  // namespace cardlog::sim
