// A minimal SPI-mode host for the simulation tests: a card on a bus over a
// temporary pattern image, and the byte-level moves a host makes. Each
// exchange advances the clock by the byte's wire time.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/card_config.h"
#include "sim/image_file.h"
#include "sim/sd_card.h"
#include "sim/sim_clock.h"
#include "tests/sim/temp_image.h"

namespace cardlog::sim::test {

constexpr std::uint16_t kSlowDivider = 1499;  // 2.667 kHz, identification
constexpr std::uint16_t kFastDivider = 0;     // 4 MHz

// A card of `kind` that answers ready on poll ready_after_polls + 1.
CardConfig config_for(CardKind kind, unsigned ready_after_polls = 2);

class SpiHost {
public:
    explicit SpiHost(const CardConfig& config = {}, std::size_t blocks = 64);

    SdCard& card() { return card_; }
    Bus& bus() { return bus_; }
    SimClock& clock() { return clock_; }
    ImageFile& image() { return image_; }
    const TempFile& file() const { return file_; }

    std::uint8_t xfer(std::uint8_t mosi = 0xFF);
    std::vector<std::uint8_t> xfer_n(std::size_t count, std::uint8_t mosi = 0xFF);
    void select(bool on);
    // `count` bytes of 0xFF with chip-select high.
    void idle(std::size_t count);

    // Sends a frame with chip-select low (the card stays selected); the CRC
    // byte is the correct one unless given.
    void send_frame(int index, std::uint32_t arg, std::optional<std::uint8_t> crc = std::nullopt);
    // The driver's way: 2 idle bytes, select, frame, then `reply` bytes
    // clocked and returned. The card stays selected.
    std::vector<std::uint8_t> command(int index, std::uint32_t arg, std::size_t reply = 3,
                                      std::optional<std::uint8_t> crc = std::nullopt);
    // Clocks 0xFF while selected until the card stops answering 0x00 (at
    // most `limit` bytes); returns the number of 0x00 bytes.
    std::size_t wait_ready(std::size_t limit = 100000);
    // One trailing byte, then deselect.
    void end();
    // command + end; returns the first reply byte with bit 7 clear, or 0xFF.
    std::uint8_t simple(int index, std::uint32_t arg, std::optional<std::uint8_t> crc = std::nullopt);
    std::uint8_t app(int index, std::uint32_t arg);  // CMD55 then the command

    // Wake-up clocks and CMD0 at the slow rate; returns CMD0's R1.
    std::uint8_t reset();
    // reset(), then CMD55 + ACMD41 until ready (at most 300 polls), then the
    // fast clock. Returns the number of polls.
    unsigned init_sd();

private:
    TempFile file_;
    ImageFile image_;
    SimClock clock_;
    SdCard card_;
    Bus bus_;
};

// Number of places where `part` occurs in `text`.
std::size_t count_of(const std::string& text, const std::string& part);
// First byte with bit 7 clear, or 0xFF.
std::uint8_t first_r1(std::span<const std::uint8_t> bytes);
// Index of the first byte equal to `value` at or after `from`, or -1.
int find_byte(std::span<const std::uint8_t> bytes, std::uint8_t value, std::size_t from = 0);

}  // namespace cardlog::sim::test
