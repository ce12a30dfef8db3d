// The cardlog board as the emulator knows it, apart from the firmware's own
// headers: the clock its start-up sets, the SPI clock start-up leaves until
// the driver's first change, the frame the card takes, the pins the card
// and the Ethernet controller are wired to, and what the emulated board
// reports when the firmware misuses its SPI block. A firmware that
// configures anything else is told so by the models, in the part's terms.
#pragma once
#include <cstdint>

#include "sim/spi_clock.h"
#include "tools/emu/part_map.h"

namespace cardlog::emu::board {

// ---- Clocks --------------------------------------------------------------------------
inline constexpr std::uint32_t kHfclkHz = 24'000'000;  // HFCLK = SYSCLK = the IMO, trimmed to 24 MHz
inline constexpr std::uint32_t kHfclkMhz = kHfclkHz / 1'000'000;
// SCB1's divider as start-up leaves it (CLK_DIVIDER_A00 DIVIDER_A): SCLK 5.333 kHz.
inline constexpr std::uint16_t kStartUpDivider = 749;

// ---- The card's SPI frame ------------------------------------------------------------------
inline constexpr std::uint32_t kFrameBits = 8;     // MSB first, SPI mode 0 (CPOL 0, CPHA 0)
inline constexpr std::uint32_t kOversampling = 6;  // block clocks per bit, SCB1_CTRL OVS = 5

// ---- Wiring ------------------------------------------------------------------------------
struct Pin {
    std::uint32_t port, pin;
};
inline constexpr Pin kCardCs{0, 0}, kCardPower{0, 1}, kEthernetCs{3, 4};  // GPIO outputs
// Where SCB1's SPI signals reach the card.
constexpr Pin wired_pin(part::Signal signal) {
    switch (signal) {
        case part::Signal::SpiClock: return {0, 6};
        case part::Signal::SpiSelect0: return {0, 7};
        case part::Signal::SpiMosi: return {3, 0};
        default: return {3, 1};  // MISO
    }
}

// The SPI clock SCB1 gives at an HFCLK, a divider with its fraction (in
// 1/32 steps) and an oversampling: block clock = HFCLK / (divider + 1 +
// fraction / 32), SCLK = block clock / oversampling.
constexpr sim::SpiClock spi_clock(std::uint32_t hfclk_hz, std::uint16_t divider, std::uint32_t fraction,
                                  std::uint32_t oversampling) {
    const std::uint64_t steps = part::kFracSteps * (std::uint64_t{divider} + 1) + fraction;  // in 1/32
    return {divider,
            static_cast<double>(hfclk_hz) / (divider + 1.0 + fraction / static_cast<double>(part::kFracSteps)) /
                oversampling,
            kFrameBits * oversampling * 1'000'000'000ull * steps / (std::uint64_t{part::kFracSteps} * hfclk_hz)};
}
// The clock start-up leaves.
inline constexpr sim::SpiClock kStartUpClock = spi_clock(kHfclkHz, kStartUpDivider, 0, kOversampling);
static_assert(kStartUpClock.byte_time_ns == 1'500'000, "a frame takes 1.5 ms at the start-up clock");

// ---- What the SPI block reports ------------------------------------------------------------
// Consecutive polls of an empty receive FIFO, with no byte in flight, after
// which the firmware can never be satisfied and the run is stopped.
inline constexpr unsigned kEmptyPollLimit = 1000;
inline constexpr const char* kWriteWhileStopped =
    "byte written to the SPI block while it is stopped: nothing is shifted";
inline constexpr const char* kRxOverflow = "receive FIFO overflow: a received byte was lost";
inline constexpr const char* kRxReadEmpty = "receive FIFO read while empty";
inline constexpr const char* kNothingInFlight = "the firmware waits for a received byte, but none is in flight";
inline constexpr const char* kBlockStopped = "the firmware waits for a received byte while the SPI block is stopped";

}  // namespace cardlog::emu::board
