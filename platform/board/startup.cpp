/* ========================================================================
 * Start-up of the cardlog board
 *
 * Flash vector table (stack top, reset, NMI, hard fault), reset handler,
 * the initialisation-array entry initialize_psoc that builds the RAM vector
 * table and runs the hardware configuration cyfitter_cfg, then main.
 * ======================================================================== */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "board_io.h"

using namespace psoc4;

int main(void);

/* Symbols of the linker script (cardlog_board.ld). */
extern "C" {
extern uint32_t __data_load[];
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern uint32_t __bss_start[];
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

extern "C" void Reset_Handler(void)
{
    /* The compiler turns copy and clear loops into these calls anyway. */
    memcpy(__data_start, __data_load, static_cast<size_t>(__data_end - __data_start) * sizeof(uint32_t));
    memset(__bss_start, 0, static_cast<size_t>(__bss_end - __bss_start) * sizeof(uint32_t));
    for (board_isr_t* entry = __init_array_start; entry < __init_array_end; ++entry) {
        (*entry)();
    }
    (void)main();
    __asm volatile("1: b 1b");
}

extern "C" void initialize_psoc(void)
{
    for (uint32_t i = 0u; i < VECTOR_COUNT; ++i) {
        CyRamVectors[i] = &CyDefaultHandler;
    }
    memcpy(CyRamVectors, cardlog_flash_vectors, sizeof cardlog_flash_vectors);
    cyfitter_cfg();
    board_modify(CPUSS_CONFIG, CPUSS_CONFIG_VECS_IN_RAM, CPUSS_CONFIG_VECS_IN_RAM);
}

void board_write_settings(const board_setting* table, uint32_t count)
{
    for (uint32_t i = 0u; i < count; ++i) {
        uint32_t address = table[i].address;
        uint32_t value = table[i].value;
        if ((address & BOARD_SETTING_FROM_BYTE) != 0u) {
            address -= BOARD_SETTING_FROM_BYTE;
            value = *reinterpret_cast<const volatile uint8_t*>(value);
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

/* Fixed hardware configuration of the board, in the order it is written. */
static const board_setting cardlog_hardware[] = {
    /* Clocks: wait states for 24 MHz first, then the IMO's factory trims
     * and its 24 MHz step, HFCLK = SYSCLK = IMO. The IMO runs from reset
     * (the core's clock after reset), so its enable is left as it is. */
    {CPUSS_FLASH_CTL, CPUSS_FLASH_WS_24MHZ},
    {SRSS_CLK_IMO_TRIM1 | BOARD_SETTING_FROM_BYTE, SFLASH_IMO_TRIM(24u)},
    {SRSS_CLK_IMO_TRIM3 | BOARD_SETTING_FROM_BYTE, SFLASH_IMO_TCTRIM(24u)},
    {SRSS_CLK_IMO_TRIM2, CLK_IMO_TRIM2_FREQ_24MHZ},
    {SRSS_CLK_SELECT, CLK_SELECT_HFCLK_IMO_SYSCLK_DIV1},

    /* Port 0: card chip-select (0.0) and power (0.1) high, SPI clock (0.6)
     * and slave select 0 (0.7) from the serial block. Levels before drive. */
    {GPIO_PRT(0) + GPIO_PRT_DR, (1u << 0) | (1u << 1)},
    {GPIO_PRT(0) + GPIO_PRT_PC,
     drive(0, DRIVE_STRONG) | drive(1, DRIVE_STRONG) | drive(6, DRIVE_STRONG) | drive(7, DRIVE_STRONG)},
    {HSIOM_PORT_SEL(0), route(6, HSIOM_SCB_SPI) | route(7, HSIOM_SCB_SPI)},

    /* Port 3: MOSI (3.0) and MISO (3.1) from the serial block, Ethernet
     * chip-select (3.4) low. */
    {GPIO_PRT(3) + GPIO_PRT_DR, 0u},
    {GPIO_PRT(3) + GPIO_PRT_PC, drive(0, DRIVE_STRONG) | drive(1, DRIVE_HIGHZ_DIGITAL) | drive(4, DRIVE_STRONG)},
    {HSIOM_PORT_SEL(3), route(0, HSIOM_SCB_SPI) | route(1, HSIOM_SCB_SPI)},

    /* SPI block clock: divider A0 at its start-up value and running,
     * selected for SCB1. */
    {CLK_DIVIDER_A(SD_CLOCK_DIV), CLK_DIVIDER_ENABLE | board_facts::SD_CLOCK_DIVIDER_AT_START_UP},
    {CLK_SELECT(CLK_SELECT_SCB1), SD_CLOCK_SELECT},
};

extern "C" void cyfitter_cfg(void)
{
    __asm volatile("cpsid i" ::: "memory");
    board_write_settings(cardlog_hardware, sizeof cardlog_hardware / sizeof cardlog_hardware[0]);
}
