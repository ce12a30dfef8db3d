/* ========================================================================
 * SDCard_Init - start, stop and card bring-up
 *
 * Identification runs at the slow rate (divider 1499, 2.67 kHz) with the
 * 100 ms pacing waits on: CMD0, then up to 255 passes of CMD55 + ACMD41
 * (SD), then up to 255 CMD1 (MMC). The divider found at entry is restored
 * afterwards and the first partition is mounted.
 * ======================================================================== */
#include "SDCard_FS.h"

#define SDCard_ID_PASSES    (255u)
#define SDCard_ID_DIVIDER   (1499u)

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

/* Up to 255 passes of CMD55 + ACMD41 (bApp non-zero: SD) or of CMD1
 * (MMC); 0 when one of them, the last included, answered ready. */
static uint8 SDCard_Identify(uint8 bApp)
{
    uint32 loop;
    uint8 status;
    for (loop = 0u; loop < SDCard_ID_PASSES; loop++)
    {
        if (bApp != 0u)
        {
            (void)SDCard_Cmd_55();              /* its answer is not judged; ACMD41's is */
            status = SDCard_ACmd_41();
        }
        else
        {
            status = SDCard_Cmd_01();
        }
        if (status == 0u)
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

    TmpClkIn = SDCard_SD_Clock_GetDividerRegister();
    SDCard_Speed = 0u;
    SDCard_SD_Clock_SetFractionalDividerRegister(SDCard_ID_DIVIDER, 0u);
    SDCard_Wait2();

    for (i = 0u; i < 10u; i++)                  /* 80 wake-up clocks, card deselected */
    {
        rbuff = SDCard_Xfer(0xFFu);
    }
    (void)SDCard_Cmd_00();                      /* identification goes on whatever it answered */

    if (SDCard_Identify(1u) == 0u)
    {
        SDCard_CardType = SDCard_KIND_SD;
    }
    else if (SDCard_Identify(0u) == 0u)
    {
        SDCard_CardType = SDCard_KIND_MMC;
    }
    else
    {
        SDCard_CardType = 0u;
    }

    SDCard_SD_Clock_SetFractionalDividerRegister((uint16)TmpClkIn, 0u);
    SDCard_Speed = 1u;

    SDCard_MemoryStart = SDCard_GetTable();
    if ((SDCard_CardType & SDCard_KIND_MASK) != 0u)
    {
        (void)SDCard_GetBoot(SDCard_MemoryStart);   /* the type nibble tells the outcome */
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
