// The board's SPI clock at a divider value, as the simulated bus takes it:
// the host stand-in hands it over whenever the firmware sets the divider,
// and the simulation's tests set the board's clocks with it.
#pragma once
#include <cstdint>

#include "board_facts.h"
#include "spi_clock.h"

namespace cardlog::host {

inline sim::SpiClock spi_clock(std::uint16_t divider) {
    return {divider, board_facts::sclk_hz(divider), board_facts::spi_byte_time_ns(divider)};
}

// The clock start-up leaves, until SDCard_InitHdwr.
inline sim::SpiClock spi_clock_at_start_up() { return spi_clock(board_facts::SD_CLOCK_DIVIDER_AT_START_UP); }

}  // namespace cardlog::host
