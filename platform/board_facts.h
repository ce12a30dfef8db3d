/* ========================================================================
 * Facts of the cardlog board, in one place
 *
 * The clock, the SPI block's framing and FIFOs and the divider start-up
 * leaves. Included by the board layer (platform/board/) and the host
 * stand-in (platform/host/), so that both describe the same board; the
 * simulated bus (sim/) is handed the SPI clock the stand-in works out from
 * it (host/board_spi_clock.h). The emulator (tools/emu/) keeps facts of its
 * own, a second witness of the part.
 * ======================================================================== */
#ifndef CARDLOG_BOARD_FACTS_H
#define CARDLOG_BOARD_FACTS_H

#include <stdint.h>

namespace board_facts {

/* ---- Clocks ------------------------------------------------------------- */
constexpr uint32_t HFCLK_HZ = 24000000u; /* HFCLK = SYSCLK = the IMO: the core and the SPI block's divider */

/* ---- SPI block ---------------------------------------------------------- */
constexpr uint32_t SPI_OVERSAMPLING = 6u;  /* block clocks per SPI bit */
constexpr uint32_t SPI_FRAME_BITS   = 8u;
constexpr uint32_t SPI_FIFO_DEPTH   = 8u;  /* entries of the transmit and of the receive FIFO */
/* Divider SDCard_SD_Clock as start-up leaves it, until SDCard_InitHdwr. */
constexpr uint16_t SD_CLOCK_DIVIDER_AT_START_UP = 749u;

/* SPI block clock = HFCLK / (n + 1), SCLK = that / oversampling. */
constexpr double sclk_hz(uint32_t divider)
{
    return static_cast<double>(HFCLK_HZ) / (divider + 1.0) / SPI_OVERSAMPLING;
}
/* One frame on the wire at divider n: 8 * 6 * (n + 1) / 24 MHz = 2000 ns * (n + 1). */
constexpr uint64_t spi_byte_time_ns(uint32_t divider)
{
    return uint64_t{SPI_FRAME_BITS} * SPI_OVERSAMPLING * 1000000000u / HFCLK_HZ * (uint64_t{divider} + 1u);
}
static_assert(uint64_t{SPI_FRAME_BITS} * SPI_OVERSAMPLING * 1000000000u % HFCLK_HZ == 0,
              "a frame lasts a whole number of nanoseconds per divider step");

} /* namespace board_facts */

#endif /* CARDLOG_BOARD_FACTS_H */
