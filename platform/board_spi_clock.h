/* ========================================================================
 * The board's SPI clock at a divider value, as the simulated bus takes it:
 * the platform models (host stand-in, emulator) hand it over whenever the
 * firmware sets the divider.
 * ======================================================================== */
#ifndef CARDLOG_BOARD_SPI_CLOCK_H
#define CARDLOG_BOARD_SPI_CLOCK_H

#include "board_facts.h"
#include "spi_clock.h"

namespace board_facts {

inline cardlog::sim::SpiClock spi_clock(uint16_t divider)
{
    return {divider, sclk_hz(divider), spi_byte_time_ns(divider)};
}

/* The clock start-up leaves, until SDCard_InitHdwr. */
inline cardlog::sim::SpiClock spi_clock_at_start_up()
{
    return spi_clock(SD_CLOCK_DIVIDER_AT_START_UP);
}

} /* namespace board_facts */

#endif /* CARDLOG_BOARD_SPI_CLOCK_H */
