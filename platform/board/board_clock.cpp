/* SDCard_SD_Clock: the 16-bit integer divider that clocks SCB1. */
#include "cardlog_platform.h"

#include "board_io.h"

using namespace psoc4;

void SDCard_SD_Clock_SetFractionalDividerRegister(uint16 clkDivider, uint8 clkFractional)
{
    (void)clkFractional; /* an integer divider has no fraction */
    board_modify(PERI_DIV_16_CTL(SD_CLOCK_DIV), DIV_16_CTL_INT16_MASK,
                 static_cast<uint32>(clkDivider) << DIV_16_CTL_INT16_SHIFT);
}

uint16 SDCard_SD_Clock_GetDividerRegister(void)
{
    return static_cast<uint16>(
        (board_read(PERI_DIV_16_CTL(SD_CLOCK_DIV)) & DIV_16_CTL_INT16_MASK) >> DIV_16_CTL_INT16_SHIFT);
}
