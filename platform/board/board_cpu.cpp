/* Processor services: calibrated delay, interrupt enable, idle loop. */
#include "board_facts.h"
#include "board_io.h"
#include "cardlog_platform.h"

/* CPU clock in kHz, the delay calibration (initialised data). */
uint32 cydelay_freq_khz = board_facts::HFCLK_HZ / 1000u;

void CyDelay(uint32 milliseconds)
{
    const uint32 passes_per_ms = cydelay_freq_khz / BOARD_DELAY_CYCLES_PER_PASS;
    while (milliseconds != 0u) {
        board_delay_passes(passes_per_ms);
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
