/* ========================================================================
 * PSoC 4 registers used by the cardlog board layer
 *
 * Addresses and bit fields of the blocks the board touches: CPU subsystem,
 * system resources (clocks), peripheral clock dividers, I/O matrix, GPIO
 * ports 0 and 3, serial communication block 1 and the Cortex-M0 system
 * control space. Written from the device's register reference for this
 * board's part (peripheral interconnect with command-enabled dividers,
 * vector table remapped to SRAM by the CPU subsystem).
 *
 * Included by the board layer (register access) and by the emulator's
 * peripheral models (addresses), so both always agree.
 * ======================================================================== */
#ifndef CARDLOG_PSOC4_REGS_H
#define CARDLOG_PSOC4_REGS_H

#include <stdint.h>

namespace psoc4 {

/* ---- Memory ------------------------------------------------------------- */
constexpr uint32_t FLASH_BASE = 0x00000000u; /* 32 KB code flash */
constexpr uint32_t FLASH_SIZE = 0x00008000u;
constexpr uint32_t SRAM_BASE  = 0x20000000u; /* 4 KB SRAM */
constexpr uint32_t SRAM_SIZE  = 0x00001000u;
constexpr uint32_t VECTOR_COUNT = 48u;       /* 16 core exceptions + 32 interrupt lines */

/* ---- CPU subsystem (CPUSS) ----------------------------------------------- */
constexpr uint32_t CPUSS_BASE      = 0x40100000u;
constexpr uint32_t CPUSS_CONFIG    = CPUSS_BASE + 0x000u; /* bit 0 VECS_IN_RAM: fetch vectors from SRAM start */
constexpr uint32_t CPUSS_SYSREQ    = CPUSS_BASE + 0x004u; /* system call request (not used) */
constexpr uint32_t CPUSS_FLASH_CTL = CPUSS_BASE + 0x030u; /* bits 1..0 FLASH_WS: flash wait states */
constexpr uint32_t CPUSS_CONFIG_VECS_IN_RAM = 1u << 0;
constexpr uint32_t CPUSS_FLASH_WS_24MHZ     = 1u;         /* one wait state above 16 MHz */

/* ---- System resources: clocks (SRSS) ----------------------------------- */
constexpr uint32_t SRSS_BASE           = 0x400B0000u;
constexpr uint32_t SRSS_CLK_SELECT     = SRSS_BASE + 0x028u; /* bits 2..0 HFCLK source, bits 21..19 SYSCLK prescaler */
constexpr uint32_t SRSS_CLK_IMO_CONFIG = SRSS_BASE + 0x030u; /* bit 31 ENABLED: internal main oscillator on */
constexpr uint32_t SRSS_CLK_IMO_SELECT = SRSS_BASE + 0x130u; /* bits 2..0 FREQ: IMO frequency step, 0 = 24 MHz */
constexpr uint32_t CLK_SELECT_HFCLK_IMO_SYSCLK_DIV1 = 0u;    /* HFCLK = IMO, SYSCLK = HFCLK */
constexpr uint32_t CLK_IMO_CONFIG_ENABLED = 1u << 31;
constexpr uint32_t CLK_IMO_SELECT_24MHZ   = 0u;

/* ---- Peripheral interconnect: clock dividers (PERI) ---------------------- */
constexpr uint32_t PERI_BASE    = 0x40010000u;
constexpr uint32_t PERI_DIV_CMD = PERI_BASE + 0x000u;          /* enable/disable a divider by number and type */
constexpr uint32_t PERI_PCLK_CTL(uint32_t clock) { return PERI_BASE + 0x100u + 4u * clock; } /* divider feeding a peripheral */
constexpr uint32_t PERI_DIV_16_CTL(uint32_t div) { return PERI_BASE + 0x300u + 4u * div; }   /* 16-bit integer divider */
/* PERI_DIV_CMD fields */
constexpr uint32_t DIV_CMD_SEL_DIV_SHIFT     = 0u;        /* bits 5..0: divider number */
constexpr uint32_t DIV_CMD_SEL_TYPE_SHIFT    = 6u;        /* bits 7..6: divider type */
constexpr uint32_t DIV_CMD_PA_SEL_DIV_SHIFT  = 8u;        /* bits 13..8: phase-align divider, 63 = none */
constexpr uint32_t DIV_CMD_PA_SEL_TYPE_SHIFT = 14u;       /* bits 15..14: phase-align type, 3 = none */
constexpr uint32_t DIV_CMD_DISABLE           = 1u << 30;
constexpr uint32_t DIV_CMD_ENABLE            = 1u << 31;  /* self-clearing when done */
constexpr uint32_t DIV_TYPE_16               = 1u;
/* PERI_PCLK_CTL fields: bits 5..0 SEL_DIV, bits 7..6 SEL_TYPE */
/* PERI_DIV_16_CTL fields */
constexpr uint32_t DIV_16_CTL_EN          = 1u << 0;      /* read-only: divider running */
constexpr uint32_t DIV_16_CTL_INT16_SHIFT = 8u;           /* bits 23..8: divide by value + 1 */
constexpr uint32_t DIV_16_CTL_INT16_MASK  = 0xFFFFu << 8;
/* Board assignment */
constexpr uint32_t PCLK_SCB1_CLOCK = 1u;                  /* peripheral clock number of SCB1 */
constexpr uint32_t SD_CLOCK_DIV    = 0u;                  /* 16-bit divider 0 is SDCard_SD_Clock */

/* ---- High-speed I/O matrix (HSIOM): pin function selection --------------- */
constexpr uint32_t HSIOM_BASE = 0x40020000u;
constexpr uint32_t HSIOM_PORT_SEL(uint32_t port) { return HSIOM_BASE + 0x100u * port; } /* 4 bits per pin */
constexpr uint32_t HSIOM_GPIO     = 0u;  /* pin driven by its port data register */
constexpr uint32_t HSIOM_SCB_SPI  = 14u; /* pin connected to the serial block's SPI signal */

/* ---- GPIO ports ---------------------------------------------------------- */
constexpr uint32_t GPIO_BASE = 0x40040000u;
constexpr uint32_t GPIO_PRT(uint32_t port) { return GPIO_BASE + 0x100u * port; }
constexpr uint32_t GPIO_PRT_DR = 0x00u;  /* output data, one bit per pin */
constexpr uint32_t GPIO_PRT_PS = 0x04u;  /* pin state (read-only) */
constexpr uint32_t GPIO_PRT_PC = 0x08u;  /* drive mode, 3 bits per pin */
constexpr uint32_t DRIVE_HIGHZ_DIGITAL = 1u; /* input buffer on, output off */
constexpr uint32_t DRIVE_STRONG        = 6u; /* push-pull output */

/* ---- Serial communication block 1 (SCB1) -------------------------------- */
constexpr uint32_t SCB1_BASE           = 0x40070000u;
constexpr uint32_t SCB_CTRL            = 0x000u; /* mode, oversampling, block enable */
constexpr uint32_t SCB_STATUS          = 0x004u; /* bus busy (not used) */
constexpr uint32_t SCB_SPI_CTRL        = 0x020u; /* SPI frame format and master mode */
constexpr uint32_t SCB_SPI_STATUS      = 0x024u; /* SPI bus busy (not used) */
constexpr uint32_t SCB_TX_CTRL         = 0x200u; /* transmit data width and bit order */
constexpr uint32_t SCB_TX_FIFO_CTRL    = 0x204u; /* transmit trigger level, CLEAR */
constexpr uint32_t SCB_TX_FIFO_STATUS  = 0x208u; /* transmit entries used */
constexpr uint32_t SCB_TX_FIFO_WR      = 0x240u; /* write: queue one transmit entry */
constexpr uint32_t SCB_RX_CTRL         = 0x300u; /* receive data width and bit order */
constexpr uint32_t SCB_RX_FIFO_CTRL    = 0x304u; /* receive trigger level, CLEAR */
constexpr uint32_t SCB_RX_FIFO_STATUS  = 0x308u; /* receive entries used */
constexpr uint32_t SCB_RX_FIFO_RD      = 0x340u; /* read: remove the oldest receive entry */
constexpr uint32_t SCB_RX_FIFO_RD_SILENT = 0x344u; /* read without removing */
constexpr uint32_t SCB_INTR_SPI_EC_MASK = 0xEC8u; /* externally clocked SPI causes enabled */
constexpr uint32_t SCB_INTR_M          = 0xF00u; /* master causes (write 1 to clear) */
constexpr uint32_t SCB_INTR_M_MASK     = 0xF08u; /* master causes enabled */
constexpr uint32_t SCB_INTR_S_MASK     = 0xF48u; /* slave causes enabled */
constexpr uint32_t SCB_INTR_TX         = 0xF80u; /* transmit causes (write 1 to clear) */
constexpr uint32_t SCB_INTR_TX_MASK    = 0xF88u; /* transmit causes enabled */
constexpr uint32_t SCB_INTR_RX         = 0xFC0u; /* receive causes (write 1 to clear) */
constexpr uint32_t SCB_INTR_RX_MASK    = 0xFC8u; /* receive causes enabled */

constexpr uint32_t SCB_CTRL_ENABLED       = 1u << 31;
constexpr uint32_t SCB_FIFO_CTRL_CLEAR    = 1u << 16; /* empties the FIFO while set */
constexpr uint32_t SCB_FIFO_STATUS_USED   = 0xFu;     /* bits 3..0: entries in the FIFO (0..8) */
constexpr uint32_t SCB_FIFO_DEPTH         = 8u;
constexpr uint32_t SCB_ALL_CAUSES         = 0xFFFFFFFFu;
/* Configuration of the card's SPI master:
 * CTRL: SPI mode (bits 25..24 = 1), oversampling 6 (bits 3..0 = 5); enable bit added on start
 * SPI_CTRL: master (bit 31), late MISO sample (bit 4), continuous frames (bit 0), Motorola mode 0
 * RX/TX_CTRL: 8-bit data (bits 3..0 = 7), MSB first (bit 8), bit 31 set
 * RX_FIFO_CTRL: trigger level 7; TX_FIFO_CTRL: trigger level 0 */
constexpr uint32_t SPIM_CTRL_CONFIG         = 0x01000005u;
constexpr uint32_t SPIM_SPI_CTRL_CONFIG     = 0x80000011u;
constexpr uint32_t SPIM_RX_CTRL_CONFIG      = 0x80000107u;
constexpr uint32_t SPIM_TX_CTRL_CONFIG      = 0x80000107u;
constexpr uint32_t SPIM_RX_FIFO_CTRL_CONFIG = 7u;
constexpr uint32_t SPIM_TX_FIFO_CTRL_CONFIG = 0u;

/* ---- Interrupt lines ----------------------------------------------------- */
constexpr uint32_t SCB1_IRQ          = 11u;
constexpr uint32_t SCB1_IRQ_PRIORITY = 3u;   /* 2 priority bits, 0 highest */

/* ---- Cortex-M0 system control space ------------------------------------- */
constexpr uint32_t SCS_BASE   = 0xE000E000u;
constexpr uint32_t NVIC_ISER  = SCS_BASE + 0x100u; /* write 1: enable interrupt line */
constexpr uint32_t NVIC_ICER  = SCS_BASE + 0x180u; /* write 1: disable interrupt line */
constexpr uint32_t NVIC_ISPR  = SCS_BASE + 0x200u; /* write 1: set pending */
constexpr uint32_t NVIC_ICPR  = SCS_BASE + 0x280u; /* write 1: clear pending */
constexpr uint32_t NVIC_IPR(uint32_t n) { return SCS_BASE + 0x400u + 4u * n; } /* priorities of lines 4n..4n+3, word access only */
constexpr uint32_t NVIC_PRIO_SHIFT(uint32_t line) { return 8u * (line % 4u) + 6u; } /* top 2 bits of the line's byte */

} /* namespace psoc4 */

#endif /* CARDLOG_PSOC4_REGS_H */
