/* Processor services: calibrated delay, interrupt enable, idle loop. */
#include "board_facts.h"
#include "cardlog_platform.h"

/* CPU clock in kHz, the delay calibration (initialised data). */
uint32 cydelay_freq_khz = board_facts::HFCLK_HZ / 1000u;

/* Clock cycles of one pass of the delay loop (subs + taken bne). The loop
 * is aligned to a 32-bit fetch word: its branch then finds its target in
 * the word just fetched and never waits for the flash's wait state, so the
 * pass takes 4 cycles wherever the linker places the function. */
static const uint32 delay_cycles_per_pass = 4u;

void CyDelay(uint32 milliseconds)
{
    const uint32 passes_per_ms = cydelay_freq_khz / delay_cycles_per_pass;
    while (milliseconds != 0u) {
        uint32 passes = passes_per_ms;
        __asm volatile(".balign 4\n"
                       "1: subs %0, #1\n"
                       "   bne 1b"
                       : "+l"(passes)
                       :
                       : "cc");
        --milliseconds;
    }
}

void CyEnableInterrupts(void)
{
    __asm volatile("cpsie i" ::: "memory");
}

void CyIdleForever(void)
{
    __asm volatile("1: b 1b");
    __builtin_unreachable();
}
