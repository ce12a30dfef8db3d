/* ========================================================================
 * SDCard_SPI - byte transport, card select and power
 *
 * The bottom layer of the driver: it uses the platform and nothing of the
 * layers above it.
 * ======================================================================== */
#include "SDCard_SPI.h"

/* ---- Link start and stop ----------------------------------------------- */

void SDCard_InitHdwr(uint8 bConfiguration)
{
    (void)bConfiguration;                           /* one fixed configuration */
    SDCard_SD_CS_Write(0u);                         /* power-control is left as it is */
    SDCard_SD_Clock_SetFractionalDividerRegister(0u, 0u);   /* SCLK 4 MHz */
    SDCard_SPIM_Start();
    SDCard_SPIM_SpiUartClearTxBuffer();
    SDCard_SPIM_SpiUartClearRxBuffer();
}

void SDCard_UnInitHdwr(void)
{
    SDCard_Select(0u);                              /* chip-select high, then power-control low */
    SDCard_SPIM_Stop();
}

void SDCard_Select(uint8 bEnable)
{
    uint8 on = (uint8)(bEnable != 0u);

    SDCard_SD_CS_Write((uint8)(on ^ 1u));           /* chip-select always changes first */
    SDCard_SD_PWR_Write(on);
}

/* ---- Single bytes ------------------------------------------------------ */

void SDCard_SendTxData(uint8 bTxData)
{
    SDCard_SPIM_SpiUartWriteTxData(bTxData);
}

uint8 SDCard_bReadStatus(void)
{
    return (uint8)SDCard_SPIM_SpiUartGetRxBufferSize();
}

uint8 SDCard_bReadRxData(void)
{
    return (uint8)(SDCard_SPIM_SpiUartReadRxData() & 0xFFu);
}

void SDCard_XferWait(void)
{
    while (SDCard_bReadStatus() == 0u)
    {
    }
}

uint8 SDCard_Xfer(uint8 bTxData)
{
    SDCard_SendTxData(bTxData);
    SDCard_XferWait();
    return SDCard_bReadRxData();
}

/* ---- Blocks: one exchange per byte ------------------------------------- */

/* CRC16 with the polynomial x^16 + x^12 + x^5 + 1, a byte at a time without
 * a table: the byte's effect folds into four shifts. */
uint16 SDCard_Crc16(uint16 crc, uint8 bData)
{
    uint32 x = (uint32)((crc >> 8) ^ bData);

    x ^= x >> 4;
    return (uint16)(((uint32)crc << 8) ^ (x << 12) ^ (x << 5) ^ x);
}

/* One loop for both directions, without a branch in it: it is the block
 * code of the whole image. */
void SDCard_Block(uint8* sRamBuff, uint32 count, uint8 bFill)
{
    uint32 i;
    uint8 rx;

    for (i = 0u; i < count; i++)
    {
        rx = SDCard_Xfer((uint8)(sRamBuff[i] | bFill));     /* MISO is meaningless while sending data */
        sRamBuff[i] = (uint8)((rx & bFill) | (sRamBuff[i] & (uint8)~bFill));    /* kept when sending */
        SDCard_DataCrc = SDCard_Crc16(SDCard_DataCrc, sRamBuff[i]);
    }
}

void SDCard_WriteBuff256(uint8* sRamBuff)
{
    SDCard_Block(sRamBuff, 256u, 0x00u);
}

void SDCard_ReadBuff(uint8* sRamBuff, uint8 bCnt)
{
    SDCard_Block(sRamBuff, bCnt, 0xFFu);
}

void SDCard_ReadBuff256(uint8* sRamBuff)
{
    SDCard_Block(sRamBuff, 256u, 0xFFu);
}
