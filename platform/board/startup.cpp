/* ========================================================================
 * Start-up of the cardlog board
 *
 * Flash vector table (stack top, reset, NMI, hard fault), reset handler,
 * the initialisation-array entry initialize_psoc that builds the RAM vector
 * table and runs the hardware configuration cyfitter_cfg, then main.
 * ======================================================================== */
#include <stdint.h>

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
 * initialize_psoc has switched it over. Filled before use, never zeroed. */
__attribute__((section(".ramvectors"))) board_isr_t CyRamVectors[VECTOR_COUNT];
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
    const uint32_t* from = __data_load;
    for (uint32_t* to = __data_start; to < __data_end; ++to) {
        *to = *from++;
    }
    for (uint32_t* to = __bss_start; to < __bss_end; ++to) {
        *to = 0u;
    }
    for (board_isr_t* entry = __init_array_start; entry < __init_array_end; ++entry) {
        (*entry)();
    }
    (void)main();
    __asm volatile("1: b 1b");
}

extern "C" void initialize_psoc(void)
{
    for (uint32_t i = 0u; i < VECTOR_COUNT; ++i) {
        CyRamVectors[i] = (i < 4u) ? cardlog_flash_vectors[i] : &CyDefaultHandler;
    }
    cyfitter_cfg();
    board_modify(CPUSS_CONFIG, CPUSS_CONFIG_VECS_IN_RAM, CPUSS_CONFIG_VECS_IN_RAM);
}

/* Drive mode field of one pin in a port configuration register. */
static uint32_t drive(uint32_t pin, uint32_t mode)
{
    return mode << (3u * pin);
}

/* I/O matrix field of one pin. */
static uint32_t route(uint32_t pin, uint32_t function)
{
    return function << (4u * pin);
}

/* Fixed hardware configuration of the board. */
extern "C" void cyfitter_cfg(void)
{
    __asm volatile("cpsid i" ::: "memory");

    /* Clocks: wait states first, then IMO at 24 MHz, HFCLK = SYSCLK = IMO. */
    board_write(CPUSS_FLASH_CTL, CPUSS_FLASH_WS_24MHZ);
    board_write(SRSS_CLK_IMO_CONFIG, CLK_IMO_CONFIG_ENABLED);
    board_write(SRSS_CLK_IMO_SELECT, CLK_IMO_SELECT_24MHZ);
    board_write(SRSS_CLK_SELECT, CLK_SELECT_HFCLK_IMO_SYSCLK_DIV1);

    /* Port 0: card chip-select (0.0) and power (0.1) high, SPI clock (0.6)
     * and slave select 0 (0.7) from the serial block. Levels before drive. */
    board_write(GPIO_PRT(0) + GPIO_PRT_DR, (1u << 0) | (1u << 1));
    board_write(GPIO_PRT(0) + GPIO_PRT_PC,
                drive(0, DRIVE_STRONG) | drive(1, DRIVE_STRONG) | drive(6, DRIVE_STRONG) |
                    drive(7, DRIVE_STRONG));
    board_write(HSIOM_PORT_SEL(0), route(6, HSIOM_SCB_SPI) | route(7, HSIOM_SCB_SPI));

    /* Port 3: MOSI (3.0) and MISO (3.1) from the serial block, Ethernet
     * chip-select (3.4) low. */
    board_write(GPIO_PRT(3) + GPIO_PRT_DR, 0u);
    board_write(GPIO_PRT(3) + GPIO_PRT_PC,
                drive(0, DRIVE_STRONG) | drive(1, DRIVE_HIGHZ_DIGITAL) | drive(4, DRIVE_STRONG));
    board_write(HSIOM_PORT_SEL(3), route(0, HSIOM_SCB_SPI) | route(1, HSIOM_SCB_SPI));

    /* SPI block clock: 16-bit divider 0 at 749, enabled, feeding SCB1. */
    board_write(PERI_DIV_16_CTL(SD_CLOCK_DIV), 749u << DIV_16_CTL_INT16_SHIFT);
    board_write(PERI_DIV_CMD, DIV_CMD_ENABLE | (3u << DIV_CMD_PA_SEL_TYPE_SHIFT) |
                                  (63u << DIV_CMD_PA_SEL_DIV_SHIFT) |
                                  (DIV_TYPE_16 << DIV_CMD_SEL_TYPE_SHIFT) |
                                  (SD_CLOCK_DIV << DIV_CMD_SEL_DIV_SHIFT));
    while ((board_read(PERI_DIV_CMD) & DIV_CMD_ENABLE) != 0u) {
    }
    board_write(PERI_PCLK_CTL(PCLK_SCB1_CLOCK),
                (DIV_TYPE_16 << DIV_CMD_SEL_TYPE_SHIFT) | (SD_CLOCK_DIV << DIV_CMD_SEL_DIV_SHIFT));
}
