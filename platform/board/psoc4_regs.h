/* ========================================================================
 * PSoC 4100/4200 registers used by the cardlog board layer
 *
 * The board's part is a member of the PSoC 4100 family (Cortex-M0, 32 KB
 * flash, 4 KB SRAM, 24 MHz), which shares its die and register map with
 * the PSoC 4200 family. This header describes that map for every register
 * the board layer touches: CPU subsystem, I/O matrix, peripheral clock
 * dividers (16-bit dividers A/B/C with fractional parts and one clock
 * select per peripheral), GPIO ports 0 and 3, serial communication block 1,
 * system resources (clocks, IMO trims), the factory trims in supervisory
 * flash and the Cortex-M0 system control space.
 *
 * Addresses, fields and values were checked against the device header and
 * the generated start-up configuration of this die. Values marked "to check
 * on the part" come from elsewhere (the family's register reference, the
 * board's wiring); verify them on the part before relying on the image.
 *
 * Included by the board layer only. The emulator models the part from its
 * own register table (tools/emu/part_map.cpp), and a test holds every
 * address and field named here against that table.
 * ======================================================================== */
#ifndef CARDLOG_PSOC4_REGS_H
#define CARDLOG_PSOC4_REGS_H

#include <stdint.h>

#include "board_facts.h"

namespace psoc4 {

/* ---- Memory ------------------------------------------------------------- */
constexpr uint32_t FLASH_BASE = 0x00000000u; /* 32 KB code flash */
constexpr uint32_t FLASH_SIZE = 0x00008000u;
constexpr uint32_t SRAM_BASE  = 0x20000000u; /* 4 KB SRAM */
constexpr uint32_t SRAM_SIZE  = 0x00001000u;
constexpr uint32_t VECTOR_COUNT = 48u;       /* 16 core exceptions + 32 interrupt lines */

/* ---- Blocks of the map ---------------------------------------------------- */
constexpr uint32_t SFLASH_BASE = 0x0FFFF000u; /* supervisory flash: factory trims, read-only */
constexpr uint32_t CPUSS_BASE  = 0x40000000u; /* CPU subsystem */
constexpr uint32_t HSIOM_BASE  = 0x40010000u; /* high-speed I/O matrix */
constexpr uint32_t CLK_BASE    = 0x40020000u; /* peripheral clock dividers */
constexpr uint32_t GPIO_BASE   = 0x40040000u; /* GPIO ports, 0x100 each */
constexpr uint32_t SCB1_BASE   = 0x40070000u; /* serial communication block 1 */
constexpr uint32_t SRSS_BASE   = 0x400B0000u; /* system resources: power, clocks, trims */
constexpr uint32_t SCS_BASE    = 0xE000E000u; /* Cortex-M0 system control space */

/* ---- CPU subsystem (CPUSS) ----------------------------------------------- */
constexpr uint32_t CPUSS_CONFIG    = CPUSS_BASE + 0x000u; /* bit 0 VECS_IN_RAM; bit 1 flash accelerator bypass */
constexpr uint32_t CPUSS_CONFIG_VECS_IN_RAM = 1u << 0;    /* vectors fetched from the start of SRAM */
/* The flash wait state is no CPU subsystem register here: CLK_SELECT HALF_EN. */

/* ---- High-speed I/O matrix (HSIOM): pin function selection --------------- */
constexpr uint32_t HSIOM_PORT_SEL(uint32_t port) { return HSIOM_BASE + 4u * port; } /* 4 bits per pin */
constexpr uint32_t HSIOM_GPIO    = 0u;  /* pin driven by its port data register */
constexpr uint32_t HSIOM_SWD     = 14u; /* the debug port: P3.2 SWDIO, P3.3 SWDCLK while debugging is enabled */
constexpr uint32_t HSIOM_SCB_SPI = 15u; /* SCB SPI signals (deep-sleep function 1): confirmed for SCB1 on 0.6 and 0.7;
                                         * 3.0 and 3.1 (SCB1's MOSI, MISO here): to check on the part */
constexpr uint32_t SWD_PIN_SWDIO  = 2u; /* port 3 */
constexpr uint32_t SWD_PIN_SWDCLK = 3u; /* port 3 */

/* ---- Peripheral clock dividers (PERI) ------------------------------------ */
constexpr uint32_t CLK_DIVIDER_A(uint32_t n) { return CLK_BASE + 0x000u + 4u * n; }      /* 16-bit divider An */
constexpr uint32_t CLK_DIVIDER_FRAC_A(uint32_t n) { return CLK_BASE + 0x100u + 4u * n; } /* its fraction: 0 from reset (to check on the part), never written */
constexpr uint32_t CLK_SELECT(uint32_t clock) { return CLK_BASE + 0x200u + 4u * clock; } /* divider of a peripheral clock */
/* CLK_DIVIDER_A fields */
constexpr uint32_t CLK_DIVIDER_MASK   = 0xFFFFu;  /* bits 15..0: divide by value + 1 */
constexpr uint32_t CLK_DIVIDER_ENABLE = 1u << 31;
/* CLK_DIVIDER_FRAC_A fields */
constexpr uint32_t CLK_FRAC_SHIFT = 16u;          /* bits 20..16: fraction in 32ths */
constexpr uint32_t CLK_FRAC_MASK  = 0x1Fu << 16;
/* CLK_SELECT fields */
constexpr uint32_t CLK_SELECT_DIVIDER_N_SHIFT   = 0u; /* bits 3..0: divider number */
constexpr uint32_t CLK_SELECT_DIVIDER_ABC_SHIFT = 4u; /* bits 5..4: 0 off, 1 A, 2 B, 3 C */
constexpr uint32_t CLK_SELECT_DIVIDER_A         = 1u;
/* Board assignment */
constexpr uint32_t CLK_SELECT_SCB1 = 3u;          /* CLK_SELECT03 clocks SCB1 (01 is the SAR pump) */
constexpr uint32_t SD_CLOCK_DIV    = 0u;          /* divider A0 is SDCard_SD_Clock */
constexpr uint32_t SD_CLOCK_SELECT =             /* 0x10: divider A0 */
    (CLK_SELECT_DIVIDER_A << CLK_SELECT_DIVIDER_ABC_SHIFT) | (SD_CLOCK_DIV << CLK_SELECT_DIVIDER_N_SHIFT);

/* ---- GPIO ports ---------------------------------------------------------- */
constexpr uint32_t GPIO_PRT(uint32_t port) { return GPIO_BASE + 0x100u * port; }
constexpr uint32_t GPIO_PRT_DR = 0x00u;  /* output data, one bit per pin */
constexpr uint32_t GPIO_PRT_PS = 0x04u;  /* pin state (read-only) */
constexpr uint32_t GPIO_PRT_PC = 0x08u;  /* drive mode, 3 bits per pin */
constexpr uint32_t DRIVE_HIGHZ_DIGITAL = 1u; /* input buffer on, output off */
constexpr uint32_t DRIVE_STRONG        = 6u; /* push-pull output */

/* ---- Serial communication block 1 (SCB1) -------------------------------- */
constexpr uint32_t SCB_CTRL            = 0x000u; /* mode, oversampling, block enable */
constexpr uint32_t SCB_SPI_CTRL        = 0x020u; /* SPI frame format and master mode */
constexpr uint32_t SCB_TX_CTRL         = 0x200u; /* transmit data width and bit order */
constexpr uint32_t SCB_TX_FIFO_CTRL    = 0x204u; /* transmit trigger level, CLEAR */
constexpr uint32_t SCB_TX_FIFO_STATUS  = 0x208u; /* transmit entries used */
constexpr uint32_t SCB_TX_FIFO_WR      = 0x240u; /* write: queue one transmit entry */
constexpr uint32_t SCB_RX_CTRL         = 0x300u; /* receive data width and bit order */
constexpr uint32_t SCB_RX_FIFO_CTRL    = 0x304u; /* receive trigger level, CLEAR */
constexpr uint32_t SCB_RX_FIFO_STATUS  = 0x308u; /* receive entries used */
constexpr uint32_t SCB_RX_FIFO_RD      = 0x340u; /* read: remove the oldest receive entry */
/* The interrupt masks are 0 at reset, every cause masked (the family's
 * register reference; to check on the part), and the board leaves them so:
 * no write (board_spim.cpp). */
constexpr uint32_t SCB_INTR_SPI_EC_MASK = 0xEC8u; /* externally clocked SPI causes enabled */
constexpr uint32_t SCB_INTR_M_MASK     = 0xF08u; /* master causes enabled */
constexpr uint32_t SCB_INTR_S_MASK     = 0xF48u; /* slave causes enabled */
constexpr uint32_t SCB_INTR_TX_MASK    = 0xF88u; /* transmit causes enabled */
constexpr uint32_t SCB_INTR_RX_MASK    = 0xFC8u; /* receive causes enabled */

constexpr uint32_t SCB_CTRL_ENABLED       = 1u << 31;
constexpr uint32_t SCB_FIFO_CTRL_CLEAR    = 1u << 16; /* empties the FIFO while set */
constexpr uint32_t SCB_FIFO_STATUS_USED   = 0xFu;     /* bits 3..0: entries in the FIFO (0..8) */
constexpr uint32_t SCB_FIFO_DEPTH         = board_facts::SPI_FIFO_DEPTH;
/* Configuration of the card's SPI master:
 * CTRL: SPI mode (bits 25..24 = 1), oversampling 6 (bits 3..0 = 6 - 1): 0x01000005; enable bit added on start
 * SPI_CTRL: master (bit 31), late MISO sample (bit 4), continuous frames (bit 0), Motorola mode 0
 * RX/TX_CTRL: 8-bit data (bits 3..0 = 7), MSB first (bit 8), bit 31 set
 * RX_FIFO_CTRL: trigger level 7; TX_FIFO_CTRL: trigger level 0 */
constexpr uint32_t SPIM_CTRL_CONFIG         = 0x01000000u | (board_facts::SPI_OVERSAMPLING - 1u);
constexpr uint32_t SPIM_SPI_CTRL_CONFIG     = 0x80000011u;
constexpr uint32_t SPIM_RX_CTRL_CONFIG      = 0x80000107u;
constexpr uint32_t SPIM_TX_CTRL_CONFIG      = 0x80000107u;
constexpr uint32_t SPIM_RX_FIFO_CTRL_CONFIG = 7u;
constexpr uint32_t SPIM_TX_FIFO_CTRL_CONFIG = 0u;

/* ---- System resources: clocks and trims (SRSS) -------------------------- */
constexpr uint32_t SRSS_CLK_SELECT     = SRSS_BASE + 0x100u;  /* bits 2..0 DIRECT_SEL, 17..16 HFCLK_SEL, 18 HALF_EN, 21..19 SYSCLK_DIV */
constexpr uint32_t SRSS_CLK_IMO_CONFIG = SRSS_BASE + 0x108u;  /* bit 31 ENABLED: internal main oscillator on */
constexpr uint32_t SRSS_PWR_BG_TRIM4   = SRSS_BASE + 0xFF1Cu; /* band-gap trim: the IMO band's IMO_ABS */
constexpr uint32_t SRSS_PWR_BG_TRIM5   = SRSS_BASE + 0xFF20u; /* band-gap trim: the IMO band's IMO_TMPCO */
constexpr uint32_t SRSS_CLK_IMO_TRIM1  = SRSS_BASE + 0xFF28u; /* bits 7..0: frequency trim */
constexpr uint32_t SRSS_CLK_IMO_TRIM2  = SRSS_BASE + 0xFF2Cu; /* bits 5..0 FREQ: frequency step */
/* CLK_IMO_TRIM3 (0xFF30) is TRIM_CLK36, no temperature trim: never written. */
/* DIRECT_SEL 0 (IMO), HFCLK_SEL 0 (the direct clock), SYSCLK_DIV 0 (by 1):
 * HFCLK = SYSCLK = IMO. */
constexpr uint32_t CLK_SELECT_HFCLK_IMO_SYSCLK_DIV1 = 0u;
/* One flash wait state: set while the IMO is retrimmed; 24 MHz needs none. */
constexpr uint32_t CLK_SELECT_HALF_EN = 1u << 18;
constexpr uint32_t CLK_IMO_CONFIG_ENABLED = 1u << 31;
constexpr uint32_t CLK_IMO_TRIM2_FREQ_MASK  = 0x3Fu;
constexpr uint32_t CLK_IMO_TRIM2_FREQ_24MHZ = 0x19u; /* the step rises strictly with the frequency */
/* Waits of a retrim: 5 us after TRIM1 and the band-gap trims, 5 cycles
 * after each TRIM2 write. */
constexpr uint32_t IMO_TRIM_SETTLE_US = 5u;
constexpr uint32_t IMO_STEP_SETTLE_CYCLES = 5u;

/* ---- Supervisory flash: factory trims of the IMO ----------------------------
 * TRIM1: one byte per MHz from 3 MHz (SFLASH_IMO_TRIM00 is 3 MHz).
 * Band-gap trims: bands 0..3 of three bytes each, IMO_MAXFn (the highest
 * frequency in MHz of band n), IMO_ABSn, IMO_TMPCOn; band 4, for what no
 * IMO_MAXF covers, has IMO_ABS4 and IMO_TMPCO4 only. */
constexpr uint32_t SFLASH_IMO_MHZ_FIRST = 3u;
constexpr uint32_t SFLASH_IMO_MHZ_LAST  = 48u;
constexpr uint32_t SFLASH_IMO_TRIM(uint32_t mhz) { return SFLASH_BASE + 0x1D0u + (mhz - SFLASH_IMO_MHZ_FIRST); }
constexpr uint32_t SFLASH_IMO_MAXF0  = SFLASH_BASE + 0x1C0u;
constexpr uint32_t SFLASH_IMO_BAND_BYTES = 3u;                   /* MAXF, ABS, TMPCO */
constexpr uint32_t SFLASH_IMO_MAXF_BANDS = 4u;                   /* bands 0..3 have an IMO_MAXF */
constexpr uint32_t SFLASH_IMO_ABS4   = SFLASH_BASE + 0x1CCu;     /* band 4: ABS4, then TMPCO4 */
constexpr uint32_t SFLASH_IMO_ABS_OFFSET   = 0u;                 /* within a band, from its ABS byte */
constexpr uint32_t SFLASH_IMO_TMPCO_OFFSET = 1u;
static_assert(SFLASH_IMO_MAXF0 + SFLASH_IMO_MAXF_BANDS * SFLASH_IMO_BAND_BYTES == SFLASH_IMO_ABS4,
              "band 4 follows band 3 without an IMO_MAXF");

/* ---- Interrupt lines ----------------------------------------------------- */
constexpr uint32_t SCB1_IRQ          = 11u;  /* as the board's configuration places it; to check on the part */
constexpr uint32_t SCB1_IRQ_PRIORITY = 3u;   /* 2 priority bits, 0 highest */

/* ---- Cortex-M0 system control space (no VTOR on this core) --------------- */
constexpr uint32_t NVIC_ISER  = SCS_BASE + 0x100u; /* write 1: enable interrupt line */
constexpr uint32_t NVIC_ICER  = SCS_BASE + 0x180u; /* write 1: disable interrupt line */
constexpr uint32_t NVIC_ISPR  = SCS_BASE + 0x200u; /* write 1: set pending */
constexpr uint32_t NVIC_ICPR  = SCS_BASE + 0x280u; /* write 1: clear pending */
constexpr uint32_t NVIC_IPR(uint32_t n) { return SCS_BASE + 0x400u + 4u * n; } /* priorities of lines 4n..4n+3, word access only */
constexpr uint32_t NVIC_PRIO_SHIFT(uint32_t line) { return 8u * (line % 4u) + 6u; } /* top 2 bits of the line's byte */

} /* namespace psoc4 */

#endif /* CARDLOG_PSOC4_REGS_H */
