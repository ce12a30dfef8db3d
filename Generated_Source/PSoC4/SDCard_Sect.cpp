/* ========================================================================
 * SDCard_Sect - sector transfer and the shared sector buffer
 *
 * Rules kept by every user of the buffer:
 *  - SDCard_BuffLoc is SDCard_NO_SECT or the number of the sector the
 *    buffer images (its start-up value 0 is replaced by the partition
 *    table read of every bring-up, before any sector is read);
 *  - the dirty bit is set only right after changing that image;
 *  - a changed image is written back before anything else enters the
 *    buffer (SDCard_ReadSect does it itself);
 *  - code that fills the buffer by other means leaves SDCard_BuffLoc at
 *    SDCard_NO_SECT; the one exception is a file's sector that lies wholly
 *    past its end, which SDCard_fwrite starts blank (SDCard_Write.cpp).
 * ======================================================================== */
#include "SDCard_Sect.h"

uint8* SDCard_GetBuffPtr(uint16 Offset)
{
    return (((Offset & 0x100u) == 0u) ? SDCard_Buffer1 : SDCard_Buffer2) + (Offset & 0xFFu);   /* bit 8: the half */
}

uint8 SDCard_ReadSect(uint32 sector)
{
    uint8 status;

    if (sector == SDCard_BuffLoc)
    {
        return 0u;                              /* already buffered, dirty or not */
    }
    (void)SDCard_WriteBack();                   /* a failure is reported by the owner's close */

    (void)SDCard_SetSize(512u);                 /* refused: the read fails without data phase */
    status = SDCard_ReadData(sector, 0u, SDCard_Buffer1, 512u);

    SDCard_BuffLoc = (status == 0u) ? sector : SDCard_NO_SECT;
    return status;
}

/* The volume's FAT, root directory and data areas are the only sectors
 * written, whatever computed the address; none before a volume is mounted. */
uint8 SDCard_WriteSect(uint32 sector)
{
    uint8 status = SDCard_PutSect(sector, (uint8)((sector - SDCard_Fat1Start) < SDCard_AreaSize));

    if (status != 0u)
    {
        SDCard_WriteFail = 1u;
    }
    return status;
}

/* The data phase of a write: N_WR, start token, the two halves, their
 * CRC16, the data response and the busy wait; 0, or SDCard_FAIL. */
static uint8 SDCard_PutData(void)
{
    rbuff = SDCard_Xfer(0xFFu);                 /* N_WR: at least one byte between R1 and the token */
    rbuff = SDCard_Xfer(SDCard_TOKEN_START);
    SDCard_DataPhase(SDCard_Buffer1, 512u, 0x00u);     /* with the CRC: a block changed on its way is rejected */
    if ((SDCard_Xfer(0xFFu) & SDCard_DATA_RESP_MASK) != SDCard_DATA_ACCEPTED)
    {
        return SDCard_FAIL;                     /* data rejected: no busy phase */
    }
    rbuff = SDCard_Xfer(0xFFu);
    if (SDCard_AwaitByte(0xFFu, 0x00u, SDCard_BUSY_POLLS) == 0u)   /* MISO low while programming */
    {
        SDCard_CardBusy = SDCard_BUSY_WAIT;     /* the next command waits for the release first */
        return SDCard_FAIL;
    }
    return 0u;
}

uint8 SDCard_PutSect(uint32 sector, uint8 bWritable)
{
    uint8 status;

    SDCard_BuffLoc = sector;                    /* the buffer images this sector, written or not */
    SDCard_DirtyFlag = 0u;                      /* bit 0 is its only bit: a plain store (a size choice) */
    if ((bWritable == 0u) || (SDCard_SetSize(512u) != 0u))
    {
        return SDCard_FAIL;                     /* no data phase */
    }
    status = SDCard_DataCmd(SDCard_CMD24, sector, 0u);  /* 0, or SDCard_FAIL */
    if (status == 0u)
    {
        status = SDCard_PutData();
    }
    SDCard_EndCmd();
    return status;
}

uint8 SDCard_WriteBack(void)
{
    uint8 status = 0u;

    if ((SDCard_DirtyFlag & SDCard_DIRTY) != 0u)
    {
        status = SDCard_WriteSect(SDCard_BuffLoc);  /* clears the dirty bit */
        if (status != 0u)
        {
            SDCard_LostImage |= (uint8)(SDCard_BuffOwner + 1u);   /* 1 << the owner (0 or 1); its close says so */
        }
    }
    return status;
}

uint8* SDCard_ReadAt(uint32 sector, uint16 offset)
{
    if (SDCard_ReadSect(sector) != 0u)
    {
        return 0;                               /* no sector: callers change nothing */
    }
    return SDCard_GetBuffPtr(offset);
}

/* A block-addressed card's fewer bytes come through the sector buffer: it
 * sends whole blocks, and the buffer keeps the block for the next bytes
 * wanted of it (FAT entries, directory entries, the partition table). */
uint8 SDCard_ReadBytes(uint32 sector, uint16 offset, uint8* sRamBuff, uint8 bCnt)
{
    uint32 i;                                   /* an index, not moving pointers: the smaller loop */

    if (!SDCard_BLOCK_ADDRESSED())
    {
        return SDCard_ReadData(sector, offset, sRamBuff, bCnt);
    }
    if (SDCard_ReadAt(sector, offset) == 0)
    {
        return SDCard_FAIL;
    }
    for (i = 0u; i < bCnt; i++)
    {
        sRamBuff[i] = *SDCard_GetBuffPtr((uint16)(offset + i)); /* byte by byte: a FAT12 entry may span the halves */
    }
    return 0u;
}

/* ---- Arithmetic --------------------------------------------------------- */

/* On-card values are little-endian, assembled and stored byte by byte. */
uint32 SDCard_LoadLe(const uint8* p, uint8 bCnt)
{
    uint32 value = 0u;
    uint32 n;                                   /* a word count: no narrowing in the loop (a size choice) */

    for (n = bCnt; n != 0u; n--)
    {
        value = (value << 8) + p[n - 1u];       /* most significant byte first */
    }
    return value;
}

void SDCard_StoreLe(uint8* p, uint32 value, uint8 bCnt)
{
    uint8 x;
    for (x = 0u; x < bCnt; x++)
    {
        p[x] = (uint8)value;                    /* least significant byte first */
        value >>= 8;
    }
}

/* n / d for a power of two d (a cluster size in sectors or bytes). The
 * Cortex-M0 has no divide instruction, and every divisor the driver uses
 * is a power of two. */
uint32 SDCard_Divide(uint32 n, uint32 d)
{
    for (; d > 1u; d >>= 1)
    {
        n >>= 1;
    }
    return n;
}
