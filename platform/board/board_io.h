/* Register access for the board layer: one 32-bit volatile load or store
 * per call, never merged or reordered by the compiler. */
#ifndef CARDLOG_BOARD_IO_H
#define CARDLOG_BOARD_IO_H

#include <stdint.h>

#include "psoc4_regs.h"

static inline __attribute__((always_inline)) uint32_t board_read(uint32_t address)
{
    return *reinterpret_cast<volatile uint32_t*>(address);
}

static inline __attribute__((always_inline)) void board_write(uint32_t address, uint32_t value)
{
    *reinterpret_cast<volatile uint32_t*>(address) = value;
}

/* Read-modify-write: the bits in mask take the matching bits of value. */
static inline __attribute__((always_inline)) void board_modify(uint32_t address, uint32_t mask, uint32_t value)
{
    board_write(address, (board_read(address) & ~mask) | (value & mask));
}

/* One register write of a fixed configuration. */
struct board_setting {
    uint32_t address;
    uint32_t value;
};

/* Registers are word-aligned: the two low bits of a setting's address say
 * what is written, so that one table and one loop drive the whole start-up
 * (a size layout: one small loop instead of code per register). Entries are
 * made only through the helpers below, which keep that encoding in this one
 * place; board_write_settings (startup.cpp) carries them out. */
constexpr uint32_t BOARD_SETTING_KIND      = 3u;  /* the address bits that hold the kind */
constexpr uint32_t BOARD_SETTING_WRITE     = 0u;
constexpr uint32_t BOARD_SETTING_FROM_BYTE = 1u;
constexpr uint32_t BOARD_SETTING_FROM_BAND = 2u;
constexpr uint32_t BOARD_SETTING_STEP_DOWN = 3u;
constexpr uint32_t BOARD_SETTING_WAIT      = 0u;  /* no register: the entry waits */

/* Write `value` to the register. */
constexpr board_setting board_set(uint32_t reg, uint32_t value)
{
    return {reg | BOARD_SETTING_WRITE, value};
}

/* Write the byte found at `byte_address` (a factory trim in supervisory
 * flash, read at run time). */
constexpr board_setting board_set_from_byte(uint32_t reg, uint32_t byte_address)
{
    return {reg | BOARD_SETTING_FROM_BYTE, byte_address};
}

/* Write a byte of the IMO band that covers `mhz`: the byte at `offset` from
 * the band's IMO_ABS byte (supervisory flash, read at run time). */
constexpr board_setting board_set_from_band(uint32_t reg, uint32_t mhz, uint32_t offset)
{
    return {reg | BOARD_SETTING_FROM_BAND, (mhz & 0xFFu) | (offset << 8)};
}

/* Write `value` to CLK_IMO_TRIM2 only when it is lower than the register's
 * FREQ field now: the first half of a retrim, which steps down before the
 * trims change and up only after them. */
constexpr board_setting board_imo_step_down(uint32_t value)
{
    return {psoc4::SRSS_CLK_IMO_TRIM2 | BOARD_SETTING_STEP_DOWN, value};
}

/* Write nothing: wait `passes` passes of board_delay_passes. */
constexpr board_setting board_wait(uint32_t passes)
{
    return {BOARD_SETTING_WAIT, passes};
}

/* Carries out each entry, in table order (startup.cpp). */
void board_write_settings(const board_setting* table, uint32_t count);

/* Busy-waits `passes` passes (at least 1) of the loop subs + taken bne, 4
 * clock cycles each. The loop is aligned to a 32-bit fetch word: its branch
 * then finds its target in the word just fetched and never waits for a
 * flash wait state (HALF_EN, set while start-up retrims the IMO), so a pass
 * takes 4 cycles wherever the loop lands. Inlined where it is used. */
constexpr uint32_t BOARD_DELAY_CYCLES_PER_PASS = 4u;
static inline __attribute__((always_inline)) void board_delay_passes(uint32_t passes)
{
    __asm volatile(".balign 4\n"
                   "1: subs %0, #1\n"
                   "   bne 1b"
                   : "+l"(passes)
                   :
                   : "cc");
}

/* The RAM interrupt vector table, built at start-up (startup.cpp). */
typedef void (*board_isr_t)(void);
extern "C" board_isr_t CyRamVectors[psoc4::VECTOR_COUNT];
/* Exception number of an interrupt line in the vector table. */
static inline uint32_t board_vector_of_irq(uint32_t line)
{
    return 16u + line;
}

#endif /* CARDLOG_BOARD_IO_H */
