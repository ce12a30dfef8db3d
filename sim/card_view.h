// The card as the bus checker sees it around one byte: what the card is doing
// and what it did with the last command frame it took. Facts only; which of
// them a host must not cause is the checker's business.
#pragma once
#include <cstdint>

namespace cardlog::sim {

// Why the card left a complete command frame unanswered.
enum class FrameRefusal : std::uint8_t {
    None,
    TooFewWakeupClocks,  // before SPI mode, fewer wake-up clocks than the card needs
    NotInSpiMode,        // a command other than CMD0 before SPI mode
};

// Facts a view could not see (a card judged from a capture of the wire,
// which may begin mid-session); the card model sees every one.
enum Unseen : unsigned {
    kUnseenPowerUp = 1u << 0,         // the card's power-up: wake-up clocks, SPI mode
    kUnseenIdentification = 1u << 1,  // whether the card is still in identification
    kUnseenBusy = 1u << 2,            // whether the card is busy
    kUnseenBlockLength = 1u << 3,     // the block length in force
    kUnseenHighCapacity = 1u << 4,    // whether the card is block-addressed
    kUnseenCapacity = 1u << 5,        // how many blocks the card has
    kUnseenEthCs = 1u << 6,           // the other chip-select on the bus
};

struct CardView {
    bool powered = false;
    bool busy = false;
    // Present, powered and not yet out of the idle state (also before CMD0).
    bool in_identification = false;
    bool spi_mode = false;
    unsigned block_length = 512;
    // Block-addressed (CCS 1): commands carry block numbers, blocks are 512 bytes.
    bool high_capacity = false;
    std::uint64_t capacity_blocks = 0;  // 512-byte blocks of the card
    // Of a read's data block, the bytes not yet sent once its start token is
    // out (its CRC not counted); 0 when no read is sending data.
    std::uint64_t read_bytes_left = 0;
    std::uint64_t wakeup_clocks = 0;  // clock cycles with chip-select high since power-up
    unsigned wakeup_clocks_needed = 0;
    unsigned frame_bytes = 0;      // of a command frame being collected; 0 when none
    int write_block_bytes = -1;    // of a write block (data and CRC) being collected; -1 when none
    unsigned write_token_gap = 0;  // bytes between the R1 of the last write and its start token (N_WR)
    // The last complete command frame the card took.
    std::uint64_t frames = 0;  // complete frames since power-up
    int frame_index = -1;
    std::uint32_t frame_arg = 0;
    bool frame_app = false;
    FrameRefusal refusal = FrameRefusal::None;
    unsigned unseen = 0;  // Unseen bits: the facts above that hold no value seen
};

}  // namespace cardlog::sim
