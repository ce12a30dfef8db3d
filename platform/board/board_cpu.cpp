/* Processor services: calibrated delay, interrupt enable, idle loop. */
#include "board_facts.h"
#include "cardlog_platform.h"

/* CPU clock in kHz, the delay calibration (initialised data). */
uint32 cydelay_freq_khz = board_facts::HFCLK_HZ / 1000u;

/* Clock cycles of one pass of the delay loop (subs + taken bne). */
static const uint32 delay_cycles_per_pass = 4u;

void CyDelay(uint32 milliseconds)
{
    const uint32 passes_per_ms = cydelay_freq_khz / delay_cycles_per_pass;
    while (milliseconds != 0u) {
        uint32 passes = passes_per_ms;
        __asm volatile("1: subs %0, #1\n"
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
