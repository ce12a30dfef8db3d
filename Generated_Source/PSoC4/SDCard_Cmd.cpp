/* ========================================================================
 * SDCard_Cmd - SPI-mode command protocol
 *
 * One command is one transaction: two filler bytes with the card
 * deselected, select, the six-byte frame, the response, the optional data
 * phase, one trailing filler byte, deselect. R1 is taken from the second
 * byte after the frame, without polling; waits for an expected byte are
 * bounded to 255 bytes.
 * ======================================================================== */
#include "SDCard_FS.h"

/* One complete one-byte exchange; returns the byte clocked in. */
uint8 SDCard_Xfer(uint8 bTxData)
{
    SDCard_SendTxData(bTxData);
    SDCard_XferWait();
    return SDCard_bReadRxData();
}

/* ---- Transaction pieces ------------------------------------------------ */

void SDCard_Cmd(uint8 CmdNum, uint32 Param)
{
    uint8 shift;

    rbuff = SDCard_Xfer(0xFFu);                 /* two fillers, card still deselected */
    rbuff = SDCard_Xfer(0xFFu);
    SDCard_Select(1u);
    SDCard_Wait();
    rbuff = SDCard_Xfer(CmdNum);
    for (shift = 32u; shift != 0u; )
    {
        shift = (uint8)(shift - 8u);
        rbuff = SDCard_Xfer((uint8)(Param >> shift));  /* most significant byte first */
    }
    rbuff = SDCard_Xfer(0xFFu);                 /* CRC: checked by the card for CMD0 only */
    SDCard_Wait();
}

uint8 SDCard_GetR1(void)
{
    uint8 r1;
    rbuff = SDCard_Xfer(0xFFu);
    r1 = SDCard_Xfer(0xFFu);                    /* response delay of exactly one byte */
    rbuff = SDCard_Xfer(0xFFu);
    return r1;
}

void SDCard_EndCmd(void)
{
    rbuff = SDCard_Xfer(0xFFu);
    SDCard_Select(0u);
    SDCard_Wait();
}

uint8 SDCard_CheckReply(uint8 check)
{
    uint8 result = 0u;
    uint8 count = 255u;
    uint8 last = (uint8)(check + 1u);           /* makes the first test fail */

    while ((last != check) && (count != 0u))
    {
        last = SDCard_Xfer(0xFFu);
        count--;
        if (count == 0u)
        {
            result = SDCard_FAIL;               /* the 255th byte fails even when it matches */
        }
    }
    return result;
}

uint8 SDCard_ReadCmd(uint32 address)
{
    if (SDCard_SizeFail != 0u)
    {
        return SDCard_FAIL;                     /* the block length is not known: no data phase */
    }
    SDCard_Cmd(0x51u, address);                 /* CMD17 READ_SINGLE_BLOCK */
    if (SDCard_CheckReply(0x00u) != 0u)
    {
        return SDCard_FAIL;
    }
    return SDCard_CheckReply(0xFEu);            /* data start token */
}

/* A read of bCnt bytes at a card address into sRamBuff, with the block
 * length already set; 0, or SDCard_FAIL with nothing read. */
uint8 SDCard_ReadBytes(uint32 address, uint8* sRamBuff, uint8 bCnt)
{
    uint8 status = SDCard_ReadCmd(address);
    if (status == 0u)
    {
        SDCard_ReadBuff(sRamBuff, bCnt);
    }
    SDCard_EndCmd();
    return status;
}

/* ---- Commands ---------------------------------------------------------- */

/* Simple command: frame, R1, end of command. */
static uint8 SDCard_SimpleCmd(uint8 CmdNum, uint32 Param)
{
    uint8 r1;
    SDCard_Cmd(CmdNum, Param);
    r1 = SDCard_GetR1();
    SDCard_EndCmd();
    return r1;
}

uint8 SDCard_Cmd_00(void)
{
    uint8 i;
    uint8 r1;

    rbuff = SDCard_Xfer(0xFFu);
    rbuff = SDCard_Xfer(0xFFu);
    SDCard_Wait2();
    SDCard_Select(1u);
    SDCard_Wait();
    for (i = 0u; i < 6u; i++)
    {
        rbuff = SDCard_Xfer(SDCard_CmdStr00[i]);
    }
    r1 = SDCard_GetR1();                        /* no pause after this frame */
    SDCard_EndCmd();
    return r1;
}

uint8 SDCard_Cmd_01(void)
{
    return SDCard_SimpleCmd(0x41u, 0u);         /* CMD1 SEND_OP_COND */
}

uint8 SDCard_Cmd_55(void)
{
    return SDCard_SimpleCmd(0x77u, 0u);         /* CMD55 APP_CMD */
}

uint8 SDCard_ACmd_41(void)
{
    return SDCard_SimpleCmd(0x69u, 0u);         /* ACMD41 SD_SEND_OP_COND, no high capacity */
}

uint8 SDCard_SetSize(uint32 size)
{
    SDCard_SizeFail = SDCard_SimpleCmd(0x50u, size);    /* CMD16 SET_BLOCKLEN */
    return SDCard_SizeFail;
}
