/* ========================================================================
 * cardlog platform interface
 *
 * Everything the firmware needs from the board: integer types, the SPI
 * master instance SDCard_SPIM, the pins SDCard_SD_CS, SDCard_SD_PWR and
 * ETH_CS, the SPI clock divider SDCard_SD_Clock, the millisecond delay and
 * the global interrupt enable.
 *
 * Declared once here, implemented twice:
 *   platform/board/  register-level layer for the Cortex-M0 board
 *   platform/host/   model wired to the simulated SPI bus (sim/)
 * Firmware code includes this header and nothing else of the platform.
 * ======================================================================== */
#ifndef CARDLOG_PLATFORM_H
#define CARDLOG_PLATFORM_H

#include <stdint.h>

/* ---- Integer types used by all firmware code --------------------------- */
typedef uint8_t  uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;

/* ---- SPI master SDCard_SPIM (serial communication block 1) ------------- */

/* First call after reset: configures the block for SPI master mode 0,
 * 8-bit MSB-first frames, and remembers that it did. Every call: enables
 * the block and its interrupt line (all causes stay masked). */
void   SDCard_SPIM_Start(void);
/* Disables the interrupt line, disables the block, clears a pending
 * interrupt. The configuration is kept for the next start. */
void   SDCard_SPIM_Stop(void);
/* Empty the transmit FIFO / the receive FIFO. */
void   SDCard_SPIM_SpiUartClearTxBuffer(void);
void   SDCard_SPIM_SpiUartClearRxBuffer(void);
/* Waits while the 8-entry transmit FIFO is full, then queues bits 7..0 of
 * txData; the master shifts it out and shifts one byte into the receive
 * FIFO. */
void   SDCard_SPIM_SpiUartWriteTxData(uint32 txData);
/* Number of entries (0..8) in the receive FIFO; removes nothing. */
uint32 SDCard_SPIM_SpiUartGetRxBufferSize(void);
/* Removes and returns the oldest receive FIFO entry (byte in bits 7..0).
 * Only called while an entry is waiting. */
uint32 SDCard_SPIM_SpiUartReadRxData(void);

/* ---- Pins --------------------------------------------------------------- */

/* Card chip-select, port 0 pin 0, active low: takes bit 0 of value. */
void SDCard_SD_CS_Write(uint8 value);
/* Card power control, port 0 pin 1: takes bit 0 of value. */
void SDCard_SD_PWR_Write(uint8 value);
/* Ethernet controller chip-select, port 3 pin 4, active low: bit 0. */
void ETH_CS_Write(uint8 value);

/* ---- SPI clock divider SDCard_SD_Clock ---------------------------------- */

/* The divider's 16-bit integer value becomes clkDivider (block clock =
 * 24 MHz / (clkDivider + 1)); its enable bit is not changed and the
 * fractional part is ignored. */
void   SDCard_SD_Clock_SetFractionalDividerRegister(uint16 clkDivider, uint8 clkFractional);
/* Current integer divider value. */
uint16 SDCard_SD_Clock_GetDividerRegister(void);

/* ---- Processor ---------------------------------------------------------- */

/* Busy-waits the given number of milliseconds (calibrated for 24 MHz). */
void CyDelay(uint32 milliseconds);
/* Global interrupt enable: clears PRIMASK. */
void CyEnableInterrupts(void);
/* The application's final idle state: never returns. On the board this is
 * a branch to itself; the host model reports that the idle loop was
 * reached and hands control back to its harness. */
void CyIdleForever(void);

#endif /* CARDLOG_PLATFORM_H */
