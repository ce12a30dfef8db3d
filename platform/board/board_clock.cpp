/* SDCard_SD_Clock: the 16-bit divider A0 (its fraction left at 0), clocking
 * SCB1 through its clock select. */
#include "cardlog_platform.h"

#include "board_io.h"

using namespace psoc4;

void SDCard_SD_Clock_SetFractionalDividerRegister(uint16 clkDivider, uint8 clkFractional)
{
    /* The fractional part is ignored, as the interface says: the divider's
     * fraction keeps its reset value 0 and is never written. The enable bit
     * keeps its state. */
    (void)clkFractional;
    board_modify(CLK_DIVIDER_A(SD_CLOCK_DIV), CLK_DIVIDER_MASK, clkDivider);
}

uint16 SDCard_SD_Clock_GetDividerRegister(void)
{
    return static_cast<uint16>(board_read(CLK_DIVIDER_A(SD_CLOCK_DIV)) & CLK_DIVIDER_MASK);
}
