/* ========================================================================
 * Start-up of the cardlog board
 *
 * Flash vector table (stack top, reset, NMI, hard fault), reset handler,
 * the initialisation-array entry initialize_psoc that builds the RAM vector
 * table and runs the hardware configuration cyfitter_cfg, then main.
 * ======================================================================== */
#include <stdint.h>

#include "board_facts.h"
#include "board_io.h"

using namespace psoc4;

int main(void);

/* Symbols of the linker script (cardlog_board.ld). */
extern "C" {
extern uint32_t __data_load[];
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern uint32_t __bss_end[];
extern board_isr_t __init_array_start[];
extern board_isr_t __init_array_end[];
extern void __StackTop(void); /* an address only: top of SRAM */

void Reset_Handler(void);
void CyDefaultHandler(void);
void initialize_psoc(void);
void cyfitter_cfg(void);

/* Vector table in SRAM; the CPU subsystem fetches vectors from here once
 * initialize_psoc has switched it over. Filled before use, never zeroed.
 * Only the hardware reads it: kept (used) so that whole-image optimisation
 * does not take it for write-only data and drop it. */
__attribute__((section(".ramvectors"), used)) board_isr_t CyRamVectors[VECTOR_COUNT];
}

/* The flash table holds what the core needs before the RAM table exists. */
__attribute__((section(".vectors"), used))
static board_isr_t const cardlog_flash_vectors[4] = {
    &__StackTop,      /* initial stack pointer */
    &Reset_Handler,   /* reset */
    &CyDefaultHandler, /* NMI */
    &CyDefaultHandler, /* hard fault */
};

/* The only entry of the initialisation array. */
__attribute__((section(".init_array"), used))
static board_isr_t const cardlog_init_entry = &initialize_psoc;

extern "C" void CyDefaultHandler(void)
{
    __asm volatile("1: b 1b");
    __builtin_unreachable();
}

/* Initialised data copied and zeroed data cleared word by word, in one loop
 * over both (.bss follows .data, cardlog_board.ld) and without a copy or
 * clear call: the project's own image has no initialised data, an
 * application's may have some (a size choice). */
extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void Reset_Handler(void)
{
    const uint32_t* from = __data_load;
    for (uint32_t* to = __data_start; to < __bss_end; ++to) {
        *to = (to < __data_end) ? *from++ : 0u;
    }
    for (board_isr_t* entry = __init_array_start; entry < __init_array_end; ++entry) {
        (*entry)();
    }
    (void)main();
    __asm volatile("1: b 1b");
}

extern "C" void initialize_psoc(void)
{
    /* The flash table's entries, then the default handler: one loop, no copy call (a size choice). */
    for (uint32_t i = 0u; i < VECTOR_COUNT; ++i) {
        CyRamVectors[i] = (i < 4u) ? cardlog_flash_vectors[i] : &CyDefaultHandler;
    }
    cyfitter_cfg();
    board_modify(CPUSS_CONFIG, CPUSS_CONFIG_VECS_IN_RAM, CPUSS_CONFIG_VECS_IN_RAM);
}

/* The IMO band whose IMO_MAXF covers `mhz`, as the address of its IMO_ABS
 * byte: the first of bands 0..3 with IMO_MAXF >= mhz, otherwise band 4.
 * Supervisory flash never changes: its bytes are read by plain loads, which
 * the compiler does not widen again as it does a volatile byte (a size
 * choice). */
static const uint8_t* imo_band(uint32_t mhz)
{
    const uint8_t* band = reinterpret_cast<const uint8_t*>(SFLASH_IMO_MAXF0);
    const uint8_t* const band4 = reinterpret_cast<const uint8_t*>(SFLASH_IMO_ABS4);
    while (band != band4 && *band < mhz) {
        band += SFLASH_IMO_BAND_BYTES;
    }
    /* Bands 0..3 start with their IMO_MAXF; band 4 has none. */
    return band == band4 ? band : band + 1;
}

void board_write_settings(const board_setting* table, uint32_t count)
{
    for (uint32_t i = 0u; i < count; ++i) {
        const uint32_t kind = table[i].address & BOARD_SETTING_KIND;
        const uint32_t address = table[i].address - kind;
        uint32_t value = table[i].value;
        if (address == BOARD_SETTING_WAIT) {
            board_delay_passes(value);
            continue;
        }
        if (kind == BOARD_SETTING_FROM_BYTE) {
            value = *reinterpret_cast<const uint8_t*>(value);
        } else if (kind == BOARD_SETTING_FROM_BAND) {
            value = imo_band(value & 0xFFu)[value >> 8];
        } else if (kind == BOARD_SETTING_STEP_DOWN && value >= (board_read(address) & CLK_IMO_TRIM2_FREQ_MASK)) {
            continue;                           /* only CLK_IMO_TRIM2 steps down (board_imo_step_down) */
        }
        board_write(address, value);
    }
}

/* Drive mode field of one pin in a port configuration register. */
static constexpr uint32_t drive(uint32_t pin, uint32_t mode)
{
    return mode << (3u * pin);
}

/* I/O matrix field of one pin. */
static constexpr uint32_t route(uint32_t pin, uint32_t function)
{
    return function << (4u * pin);
}

/* The IMO's frequency, in MHz, for the factory trims. */
static constexpr uint32_t imo_mhz = board_facts::HFCLK_HZ / 1000000u;

/* Passes of board_delay_passes for the trims to settle: at least 5 us
 * while the core runs at 24 MHz or slower (after a lower step is written
 * first, or before a higher one). */
static constexpr uint32_t trim_settle_passes =
    (IMO_TRIM_SETTLE_US * imo_mhz + BOARD_DELAY_CYCLES_PER_PASS - 1u) / BOARD_DELAY_CYCLES_PER_PASS;

/* The debug port keeps its pins: SWDIO (3.2) and SWDCLK (3.3) stay with
 * the SWD function, strongly driven, in every write to port 3. */
static constexpr uint32_t port3_swd_route = route(SWD_PIN_SWDIO, HSIOM_SWD) | route(SWD_PIN_SWDCLK, HSIOM_SWD);
static constexpr uint32_t port3_swd_drive = drive(SWD_PIN_SWDIO, DRIVE_STRONG) | drive(SWD_PIN_SWDCLK, DRIVE_STRONG);

/* Fixed hardware configuration of the board, in the order it is carried out. */
static const board_setting cardlog_hardware[] = {
    /* Clocks. The IMO runs from reset (the core's clock after reset), so
     * its enable is left as it is; it is retrimmed to 24 MHz with one
     * flash wait state (HALF_EN), which 24 MHz itself does not need:
     * a lower step first, then the factory trims for 24 MHz (TRIM1 and the
     * band-gap trims of its band) and 5 us to settle, then the step if it
     * goes up. Each TRIM2 write is followed by the 5 cycles it needs: the
     * next entry takes longer than that to read. Last HFCLK = SYSCLK = IMO,
     * with HALF_EN clear. */
    board_set(SRSS_CLK_SELECT, CLK_SELECT_HFCLK_IMO_SYSCLK_DIV1 | CLK_SELECT_HALF_EN),
    board_imo_step_down(CLK_IMO_TRIM2_FREQ_24MHZ),
    board_set_from_byte(SRSS_CLK_IMO_TRIM1, SFLASH_IMO_TRIM(imo_mhz)),
    board_set_from_band(SRSS_PWR_BG_TRIM4, imo_mhz, SFLASH_IMO_ABS_OFFSET),
    board_set_from_band(SRSS_PWR_BG_TRIM5, imo_mhz, SFLASH_IMO_TMPCO_OFFSET),
    board_wait(trim_settle_passes),
    board_set(SRSS_CLK_IMO_TRIM2, CLK_IMO_TRIM2_FREQ_24MHZ), /* a step already there is written again, unchanged */
    board_set(SRSS_CLK_SELECT, CLK_SELECT_HFCLK_IMO_SYSCLK_DIV1),

    /* Port 0: card chip-select (0.0) and power (0.1) high, SPI clock (0.6)
     * and slave select 0 (0.7) from the serial block. Levels before drive. */
    board_set(GPIO_PRT(0) + GPIO_PRT_DR, (1u << 0) | (1u << 1)),
    board_set(GPIO_PRT(0) + GPIO_PRT_PC,
              drive(0, DRIVE_STRONG) | drive(1, DRIVE_STRONG) | drive(6, DRIVE_STRONG) | drive(7, DRIVE_STRONG)),
    board_set(HSIOM_PORT_SEL(0), route(6, HSIOM_SCB_SPI) | route(7, HSIOM_SCB_SPI)),

    /* Port 3: MOSI (3.0) and MISO (3.1) from the serial block, Ethernet
     * chip-select (3.4) low, the debug port's pins as they are. Its output
     * data keeps its reset value 0 (all pins low): not written (a size
     * choice; this runs once, after reset). */
    board_set(GPIO_PRT(3) + GPIO_PRT_PC,
              drive(0, DRIVE_STRONG) | drive(1, DRIVE_HIGHZ_DIGITAL) | port3_swd_drive | drive(4, DRIVE_STRONG)),
    board_set(HSIOM_PORT_SEL(3), route(0, HSIOM_SCB_SPI) | route(1, HSIOM_SCB_SPI) | port3_swd_route),

    /* SPI block clock: divider A0 at its start-up value and running,
     * selected for SCB1. */
    board_set(CLK_DIVIDER_A(SD_CLOCK_DIV), CLK_DIVIDER_ENABLE | board_facts::SD_CLOCK_DIVIDER_AT_START_UP),
    board_set(CLK_SELECT(CLK_SELECT_SCB1), SD_CLOCK_SELECT),
};

extern "C" void cyfitter_cfg(void)
{
    __asm volatile("cpsid i" ::: "memory");
    board_write_settings(cardlog_hardware, sizeof cardlog_hardware / sizeof cardlog_hardware[0]);
}
