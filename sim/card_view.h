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

struct CardView {
    bool powered = false;
    bool busy = false;
    // Present, powered and not yet out of the idle state (also before CMD0).
    bool in_identification = false;
    bool spi_mode = false;
    unsigned block_length = 512;
    std::uint64_t wakeup_clocks = 0;  // clock cycles with chip-select high since power-up
    unsigned wakeup_clocks_needed = 0;
    unsigned frame_bytes = 0;        // of a command frame being collected; 0 when none
    int write_block_bytes = -1;      // of a write block (data and CRC) being collected; -1 when none
    unsigned write_token_gap = 0;    // bytes between the R1 of the last write and its start token (N_WR)
    // The last complete command frame the card took.
    std::uint64_t frames = 0;        // complete frames since power-up
    int frame_index = -1;
    bool frame_app = false;
    FrameRefusal refusal = FrameRefusal::None;
};

}  // namespace cardlog::sim
