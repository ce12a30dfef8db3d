/* SDCard_SD_Clock: the 16-bit divider A0 with its fraction, clocking SCB1
 * through its clock select. */
#include "cardlog_platform.h"

#include "board_io.h"

using namespace psoc4;

void SDCard_SD_Clock_SetFractionalDividerRegister(uint16 clkDivider, uint8 clkFractional)
{
    /* The enable bit keeps its state. */
    board_modify(CLK_DIVIDER_A(SD_CLOCK_DIV), CLK_DIVIDER_MASK, clkDivider);
    board_write(CLK_DIVIDER_FRAC_A(SD_CLOCK_DIV), (static_cast<uint32>(clkFractional) << CLK_FRAC_SHIFT) & CLK_FRAC_MASK);
}

uint16 SDCard_SD_Clock_GetDividerRegister(void)
{
    return static_cast<uint16>(board_read(CLK_DIVIDER_A(SD_CLOCK_DIV)) & CLK_DIVIDER_MASK);
}
