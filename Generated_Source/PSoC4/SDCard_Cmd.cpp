/* ========================================================================
 * SDCard_Cmd - SPI-mode command protocol
 *
 * One command is one transaction: two filler bytes with the card
 * deselected, select, the six-byte frame, the response, the optional data
 * phase, one trailing filler byte, deselect.
 *
 * Data commands carry the sector number on a block-addressed card and the
 * byte address (sector x 512 + offset) on a byte-addressed one. A
 * block-addressed card sends whole blocks only: reads of fewer bytes go
 * through the sector buffer.
 *
 * Every wait on the card is one bounded poll, long enough for any card
 * within the SD standard's SPI-mode limits at the working rate of 2 us a
 * byte (the M0 has no timer here: polls are counted):
 *  - R1: the first byte with bit 7 clear among the 9 after the frame
 *    (NCR is 1 to 8 bytes);
 *  - read data: the first byte other than 0xFF within 100000 polls,
 *    200 ms (read access time: up to 100 ms);
 *  - write busy: the first byte other than 0x00 within 250000 polls,
 *    500 ms (busy time: up to 250 ms).
 * An answer on the last poll counts. A card whose busy wait ran out may
 * still hold its data line low, so the next command first waits for the
 * release, once more at most 500 ms; a card still busy then gets no
 * command until the next bring-up, which waits for it once more first.
 * ======================================================================== */
#include "SDCard_Cmd.h"

#define SDCard_R1_POLLS     (9u)

uint8 SDCard_AwaitByte(uint8 bMask, uint8 bIdle, uint32 polls)
{
    uint8 last;

    do
    {
        last = SDCard_Xfer(0xFFu);
        polls--;
    } while (((last & bMask) == bIdle) && (polls != 0u));
    return last;
}

/* ---- Pacing waits ------------------------------------------------------- */

void SDCard_Wait(void)
{
    if (SDCard_Speed == 0u)
    {
        CyDelay(100u);
    }
}

void SDCard_Wait2(void)
{
    CyDelay(200u);
}

/* ---- Transaction pieces ------------------------------------------------ */

/* Selects the card for a command frame; 0, or non-zero when the frame is
 * not to be sent. After a busy wait that ran out, the card first gets its
 * time to release the data line; a card still busy then is given up:
 * left deselected, so the caller's response polls find no answer, with no
 * frame until a bring-up has waited for it again (SDCard_InitCard). */
static uint8 SDCard_SelectForCmd(void)
{
    uint8 busy = SDCard_CardBusy;               /* a local: read once (a size choice) */

    if (busy == SDCard_BUSY_LOST)
    {
        return SDCard_FAIL;
    }
    SDCard_Select(1u);
    SDCard_Wait();
    if ((busy != 0u) && (SDCard_AwaitByte(0xFFu, 0x00u, SDCard_BUSY_POLLS) == 0u))
    {
        SDCard_CardBusy = SDCard_BUSY_LOST;
        SDCard_Select(0u);
        return SDCard_FAIL;
    }
    SDCard_CardBusy = 0u;
    return 0u;
}

/* The frame's CRC7 (x^7 + x^3 + 1) with one more byte, kept in bits 7..1
 * so that the end bit can be put into bit 0. The byte enters all at once
 * and its bits leave at the top: bits above 7 are never looked at (a word
 * without masking, a size choice). */
static uint32 SDCard_Crc7(uint32 crc, uint8 bData)
{
    uint32 i;                                   /* a word: no narrowing in the loop (a size choice) */

    crc ^= bData;
    for (i = 0u; i < 8u; i++)
    {
        crc <<= 1;
        if ((crc & 0x100u) != 0u)               /* the bit that left bit 7 */
        {
            crc ^= 0x12u;
        }
    }
    return crc;
}

/* The frame goes out with its CRC7: the card checks it once CMD59 has
 * turned CRC checking on (CMD0's, 0x95, is checked even before). CMD0
 * shares the frame with its own pauses: 200 ms before the select, none
 * after the frame. */
void SDCard_Cmd(uint8 CmdNum, uint32 Param)
{
    uint32 i;
    uint32 crc = 0u;
    uint8 b = CmdNum;

    SDCard_FILLERS(2u);                         /* card still deselected */
    if (CmdNum == SDCard_CMD0)
    {
        SDCard_Wait2();                         /* CMD0 alone: 200 ms before the select */
    }
    if (SDCard_SelectForCmd() != 0u)
    {
        return;                                 /* given up: no frame */
    }
    for (i = 5u; i != 0u; i--)                  /* one loop for all five bytes: one CRC step in the image */
    {
        rbuff = SDCard_Xfer(b);
        crc = SDCard_Crc7(crc, b);
        b = (uint8)(Param >> 24);               /* then the argument, most significant byte first */
        Param <<= 8;
    }
    rbuff = SDCard_Xfer((uint8)(crc | 1u));     /* CRC7 and the end bit */
    if (CmdNum != SDCard_CMD0)
    {
        SDCard_Wait();                          /* no pause after CMD0's frame */
    }
}

uint8 SDCard_AwaitR1(void)
{
    return SDCard_AwaitByte(0x80u, 0x80u, SDCard_R1_POLLS);
}

uint8 SDCard_GetR1(void)
{
    uint8 r1 = SDCard_AwaitR1();
    rbuff = SDCard_Xfer(0xFFu);                 /* and the byte after it */
    return r1;
}

void SDCard_EndCmd(void)
{
    rbuff = SDCard_Xfer(0xFFu);
    SDCard_Select(0u);
    SDCard_Wait();
}

uint32 SDCard_CardArg(uint32 sector, uint16 offset)
{
    if (SDCard_BLOCK_ADDRESSED())
    {
        return sector;
    }
    return (sector << 9) + offset;              /* below 4 GiB: the mount refuses more */
}

/* The one place a data command's address is made, for reads and writes.
 * A read also waits for its data start token. */
uint8 SDCard_DataCmd(uint8 CmdNum, uint32 sector, uint16 offset)
{
    SDCard_DataCrc = 0u;                        /* the block's CRC16 starts; it stays 0 when no data come */
    if (SDCard_SizeFail != 0u)
    {
        return SDCard_FAIL;                     /* the block length is not known: no data phase */
    }
    SDCard_Cmd(CmdNum, SDCard_CardArg(sector, offset));
    if ((SDCard_AwaitR1() != 0u) ||
        ((CmdNum == SDCard_CMD17) &&
         (SDCard_AwaitByte(0xFFu, 0xFFu, SDCard_TOKEN_POLLS) != SDCard_TOKEN_START)))
    {
        return SDCard_FAIL;
    }
    return 0u;
}

uint8 SDCard_ReadCmd(uint32 sector, uint16 offset)
{
    return SDCard_DataCmd(SDCard_CMD17, sector, offset);
}

/* The data phase of a block after its start token: count bytes and the
 * block's CRC16, sent (bFill 0x00) or received (bFill 0xFF). 512 are the
 * sector buffer's two halves, fewer (at most 255) are at sRamBuff. One
 * path for reads and writes: a received block's CRC16 clocked in after it
 * leaves SDCard_DataCrc (cleared by the data command) 0 when the block
 * arrived intact. */
void SDCard_DataPhase(uint8* sRamBuff, uint16 count, uint8 bFill)
{
    static uint8 crc[2];                        /* static: off the stack, a read's data phase lies on deep paths */

    if (count > 255u)                           /* 512: a whole block (one compare, a size choice) */
    {
        SDCard_Block(SDCard_Buffer1, 256u, bFill);
        sRamBuff = SDCard_Buffer2;
        count = 256u;
    }
    SDCard_Block(sRamBuff, count, bFill);
    crc[0] = (uint8)(SDCard_DataCrc >> 8);      /* sent when writing, replaced by the card's when reading */
    crc[1] = (uint8)SDCard_DataCrc;
    SDCard_Block(crc, 2u, bFill);
}

/* A read of count bytes at offset in a sector (offset 0 and count 512 on
 * a block-addressed card), with the block length already set: the data,
 * then their CRC16, checked. A block that arrived changed is read once
 * more; 0, or SDCard_FAIL when no data came or the second copy did not
 * match its CRC either: the bytes are then not to be used. */
uint8 SDCard_ReadData(uint32 sector, uint16 offset, uint8* sRamBuff, uint16 count)
{
    uint32 tries;
    uint8 status;

    for (tries = 2u; tries != 0u; tries--)
    {
        status = SDCard_ReadCmd(sector, offset);
        if (status == 0u)
        {
            SDCard_DataPhase(sRamBuff, count, 0xFFu);
        }
        SDCard_EndCmd();
        if (SDCard_DataCrc == 0u)
        {
            return status;                      /* read, or no answer: not read again */
        }
    }
    return SDCard_FAIL;                         /* both copies changed in flight */
}

/* ---- Commands ---------------------------------------------------------- */

/* Simple command: frame, R1, bCnt more bytes (1, or the 4 of R3 and R7,
 * which go to SDCard_Reply most significant first), end of command. */
uint8 SDCard_SimpleCmd(uint8 CmdNum, uint32 Param, uint8 bCnt)
{
    uint8 r1;
    uint32 n;                                   /* a word count: no narrowing in the loop (a size choice) */

    SDCard_Cmd(CmdNum, Param);
    r1 = SDCard_AwaitR1();
    for (n = bCnt; n != 0u; n--)
    {
        SDCard_Reply = (SDCard_Reply << 8) | SDCard_Xfer(0xFFu);
    }
    SDCard_EndCmd();
    return r1;
}

uint8 SDCard_Cmd_00(void)
{
    return SDCard_SimpleCmd(SDCard_CMD0, 0u, 1u);
}

uint8 SDCard_Cmd_01(void)
{
    return SDCard_SimpleCmd(SDCard_CMD1, 0u, 1u);
}

uint8 SDCard_Cmd_55(void)
{
    return SDCard_SimpleCmd(SDCard_CMD55, 0u, 1u);
}

uint8 SDCard_Cmd_59(void)
{
    return SDCard_SimpleCmd(SDCard_CMD59, 1u, 1u);   /* bit 0: CRC checking on */
}

uint8 SDCard_ACmd_41(uint32 Param)
{
    return SDCard_SimpleCmd(SDCard_ACMD41, Param, 1u);  /* 0, or SDCard_HCS */
}

uint8 SDCard_Cmd_08(void)
{
    return SDCard_SimpleCmd(SDCard_CMD8, SDCard_IF_COND, 4u);
}

uint8 SDCard_Cmd_58(void)
{
    return SDCard_SimpleCmd(SDCard_CMD58, 0u, 4u);
}

uint8 SDCard_SetSize(uint32 size)
{
    uint8 r1 = 0u;                              /* one store of the result, not two (a size choice) */

    if (!SDCard_BLOCK_ADDRESSED())
    {
        r1 = SDCard_SimpleCmd(SDCard_CMD16, size, 1u);  /* a block-addressed card's blocks are 512 bytes */
    }
    SDCard_SizeFail = r1;
    return r1;
}
