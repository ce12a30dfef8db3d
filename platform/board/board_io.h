/* Register access for the board layer: one 32-bit volatile load or store
 * per call, never merged or reordered by the compiler. */
#ifndef CARDLOG_BOARD_IO_H
#define CARDLOG_BOARD_IO_H

#include <stdint.h>

#include "psoc4_regs.h"

static inline uint32_t board_read(uint32_t address)
{
    return *reinterpret_cast<volatile uint32_t*>(address);
}

static inline void board_write(uint32_t address, uint32_t value)
{
    *reinterpret_cast<volatile uint32_t*>(address) = value;
}

/* Read-modify-write: the bits in mask take the matching bits of value. */
static inline void board_modify(uint32_t address, uint32_t mask, uint32_t value)
{
    board_write(address, (board_read(address) & ~mask) | (value & mask));
}

/* One register write of a fixed configuration. */
struct board_setting {
    uint32_t address;
    uint32_t value;
};

/* Set in a setting's address (registers are word-aligned): the value
 * written is the byte at `value`, a factory trim in supervisory flash. */
constexpr uint32_t BOARD_SETTING_FROM_BYTE = 1u;

/* Writes value to address for each entry, in table order (startup.cpp). */
void board_write_settings(const board_setting* table, uint32_t count);

/* The RAM interrupt vector table, built at start-up (startup.cpp). */
typedef void (*board_isr_t)(void);
extern "C" board_isr_t CyRamVectors[psoc4::VECTOR_COUNT];
/* Exception number of an interrupt line in the vector table. */
static inline uint32_t board_vector_of_irq(uint32_t line)
{
    return 16u + line;
}

#endif /* CARDLOG_BOARD_IO_H */
