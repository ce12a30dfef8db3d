/* ========================================================================
 * SDCard_Init - start, stop and card bring-up
 *
 * Identification runs at the slow rate (divider 1499, 2.67 kHz) with the
 * 100 ms pacing waits on: CMD0 until the card answers idle (at most 8
 * times; a card that never does gets nothing more), CMD59 to turn CRC
 * checking on, CMD8 with 2.7-3.6 V and the check pattern 0xAA, then:
 *  - a card that echoed both (SD v2) gets up to 255 passes of CMD55 +
 *    ACMD41 with HCS, then CMD58: CCS set is a block-addressed card
 *    (SDHC/SDXC), CCS clear a byte-addressed SD card;
 *  - a card that answered CMD8 otherwise (illegal command: SD v1, MMC; or
 *    not at all) gets up to 255 passes of CMD55 + ACMD41 with argument 0
 *    (SD), then up to 255 CMD1 (MMC);
 *  - a card whose echo is wrong is not usable and stays unidentified.
 * The divider found at entry is restored afterwards, and the first
 * partition of an identified card is mounted; a card that was not
 * identified gets no further command. A card that a write's busy wait
 * gave up on (SDCard_Cmd.cpp) is waited for once more before CMD0.
 * ======================================================================== */
#include "SDCard_Mount.h"

#define SDCard_ID_PASSES    (255u)
#define SDCard_ID_DIVIDER   (1499u)
#define SDCard_CMD0_TRIES   (8u)                /* CMD0 sent until idle, at most this often */

void SDCard_Start(void)
{
    SDCard_Buffer1 = SDCard_SectBuf1;
    SDCard_Buffer2 = SDCard_SectBuf2;
    SDCard_InitHdwr(0u);
}

void SDCard_Stop(void)
{
    SDCard_Buffer1 = (uint8*)0xFF;              /* points at no buffer */
    SDCard_Buffer2 = (uint8*)0xFF;
    SDCard_UnInitHdwr();
}

/* Up to 255 passes of CMD55 + ACMD41 with Param (CmdNum SDCard_ACMD41: SD)
 * or of CMD1 (MMC); 0 when one of them, the last included, answered ready. */
static uint8 SDCard_Identify(uint8 CmdNum, uint32 Param)
{
    uint32 loop;
    for (loop = 0u; loop < SDCard_ID_PASSES; loop++)
    {
        if (CmdNum == SDCard_ACMD41)
        {
            (void)SDCard_Cmd_55();              /* its answer is not judged; ACMD41's is */
        }
        if (SDCard_SimpleCmd(CmdNum, Param, 1u) == 0u)
        {
            return 0u;
        }
    }
    return SDCard_FAIL;
}

uint8 SDCard_InitCard(void)
{
    uint32 TmpClkIn;
    uint32 i;
    uint32 hcs;

    TmpClkIn = SDCard_SD_Clock_GetDividerRegister();
    SDCard_Speed = 0u;
    SDCard_SD_Clock_SetFractionalDividerRegister(SDCard_ID_DIVIDER, 0u);
    SDCard_Wait2();

    SDCard_CardBusy &= SDCard_BUSY_WAIT;        /* a card given up on: CMD0 waits for its release first */
    SDCard_AreaSize = 0u;                       /* nothing writable until a volume is mounted */
    SDCard_FsInfo = 0u;
    SDCard_MemoryStart = 0u;
    SDCard_CardType = 0u;
    SDCard_FILLERS(10u);                        /* 80 wake-up clocks, card deselected */
    /* CMD0 until the card answers idle: only then is it in SPI mode */
    for (i = SDCard_CMD0_TRIES; (i != 0u) && (SDCard_Cmd_00() != SDCard_R1_IDLE); i--)
    {
    }

    if (i != 0u)
    {
        (void)SDCard_Cmd_59();                  /* a card without CRC checking still works */
        /* SD v2 answers idle: HCS, and only with the right echo (it stays
         * in SDCard_Reply until the next command) */
        hcs = (SDCard_Cmd_08() == SDCard_R1_IDLE) ? SDCard_HCS : 0u;
        if ((hcs == 0u) || ((SDCard_Reply & 0xFFFu) == SDCard_IF_COND))
        {
            if (SDCard_Identify(SDCard_ACMD41, hcs) != 0u)
            {
                if ((hcs == 0u) && (SDCard_Identify(SDCard_CMD1, 0u) == 0u))
                {
                    SDCard_CardType = SDCard_KIND_MMC;
                }
            }
            else if (hcs == 0u)
            {
                SDCard_CardType = SDCard_KIND_SD;
            }
            else if ((SDCard_Cmd_58() == 0u) && (SDCard_Reply >= SDCard_OCR_READY))
            {
                /* OCR bits 31 (ready, set here) and 30 (CCS) are the kind: 2 SD, 3 SDHC/SDXC */
                SDCard_CardType = (uint8)(SDCard_Reply >> 30);
            }
        }
    }

    SDCard_SD_Clock_SetFractionalDividerRegister((uint16)TmpClkIn, 0u);
    SDCard_Speed = 1u;

    if (SDCard_CardType != 0u)                  /* else not identified: nothing more is sent */
    {
        SDCard_Mount();                         /* the type nibble tells the outcome */
    }

    if (SDCard_VolumeMounted() == 0u)
    {
        SDCard_ClusterSize = 0u;
        SDCard_Fat1Start = 0u;
        SDCard_Fat2Start = 0u;
        SDCard_DirStart = 0u;
        SDCard_DataStart = 0u;
        SDCard_EmptyFat = 2u;
        SDCard_ClusterCount = 0u;
    }
    return SDCard_CardType;
}
