/* ========================================================================
 * SDCard_Write - block writes for loggers: SDCard_fwrite
 *
 * The same file, the same order of writes and the same power-loss
 * guarantees as SDCard_fputc byte by byte, with less on the wire:
 *  - a whole sector at a sector's start goes to the card straight from the
 *    caller's bytes (the buffer is not used, nothing is read);
 *  - a sector that lies wholly past the file's end is started blank in the
 *    buffer instead of being read first: it holds no byte of the file;
 *  - every other byte goes through SDCard_fputc.
 * Clusters are taken as SDCard_fputc takes them (SDCard_PutReady): marked in
 * every FAT copy, then linked, once per cluster. The directory entry's size
 * reaches the card at SDCard_fflush and SDCard_fclose, as before.
 * The project's application does not call it: the link leaves it out.
 * ======================================================================== */
#include "SDCard_File.h"

#define SDCard_SECT_BYTES   (512u)

/* The sector of the position, wholly replaced by the caller's 512 bytes at
 * data: written from there (the buffer keeps the image it held, unless that
 * was this sector). 0, or SDCard_FAIL (recorded in the handle's errors). */
static uint8 SDCard_PutWhole(uint8 Fptr, const uint8* data)
{
    uint32 held = SDCard_BuffLoc;
    uint8 status;

    if (held == SDCard_Address)
    {
        held = SDCard_NO_SECT;                  /* its old image is stale now */
    }
    /* The data phase sends the two halves the buffer pointers name: pointed
     * at the caller's bytes, which it only reads, it sends those. */
    SDCard_Buffer1 = (uint8*)data;
    SDCard_Buffer2 = (uint8*)data + 256u;
    status = SDCard_WriteSect(SDCard_Address);
    SDCard_Buffer1 = SDCard_SectBuf1;
    SDCard_Buffer2 = SDCard_SectBuf2;
    SDCard_BuffLoc = held;                      /* the write named the sector; the buffer does not image it */
    if (status != 0u)
    {
        SDCard_FileError[Fptr] |= SDCard_ERR_WRITE;
    }
    return status;
}

/* The buffer becomes the image of the position's sector, which lies wholly
 * past the file's end: zeros, not the card's stale bytes, which no reader
 * of the file sees. */
static void SDCard_StartBlank(void)
{
    uint16 x;

    for (x = 0u; x < SDCard_SECT_BYTES; x++)
    {
        *SDCard_GetBuffPtr(x) = 0u;
    }
    SDCard_BuffLoc = SDCard_Address;
}

/* A clean buffer that images a FAT sector of a copy other than the first
 * (the last one a FAT change wrote: every copy is written from the same
 * image) is taken as the first copy's sector, which is the one a FAT
 * change reads: the next cluster's FAT change then reads nothing. */
static void SDCard_HoldFirstFat(void)
{
    uint32 step = SDCard_Fat2Start - SDCard_Fat1Start;  /* sectors from one copy to the next */
    uint32 sect = SDCard_BuffLoc - SDCard_Fat1Start;
    uint8 n;

    if (((SDCard_DirtyFlag & SDCard_DIRTY) != 0u) || (SDCard_FatCount < 2u) || (sect < step))
    {
        return;                                 /* changed, one copy, or the first copy or no FAT at all */
    }
    for (n = 1u; n < SDCard_FatCount; n++)
    {
        sect -= step;
        if (sect < step)
        {
            SDCard_BuffLoc = SDCard_Fat1Start + sect;
            return;
        }
    }
}

uint32 SDCard_fwrite(const uint8* data, uint32 count, uint8 Fptr)
{
    uint32 done = 0u;
    uint32 offset;

    if (Fptr > 1u)
    {
        return 0u;                              /* no table entry to read */
    }
    while (done < count)
    {
        offset = SDCard_CurOffset[Fptr];
        if (((offset & SDCard_SECT_MASK) == 0u) &&
            (((count - done) >= SDCard_SECT_BYTES) || (offset >= SDCard_CurSize[Fptr])))
        {
            SDCard_HoldFirstFat();
            if (SDCard_PutReady(Fptr) != 0u)
            {
                break;                          /* refused, or no cluster for the sector */
            }
            SDCard_GetAddress(Fptr, 0u);
            if (SDCard_OwnLoss(Fptr) != 0u)
            {
                break;                          /* its own pending sector is lost: as SDCard_fputc */
            }
            if ((count - done) >= SDCard_SECT_BYTES)
            {
                if (SDCard_PutWhole(Fptr, data + done) != 0u)
                {
                    break;
                }
                offset += SDCard_SECT_BYTES;
                if (offset > SDCard_CurSize[Fptr])
                {
                    SDCard_CurSize[Fptr] = offset;
                    SDCard_FileMode[Fptr] |= SDCard_MODE_SIZE_CHANGED;
                }
                SDCard_CurOffset[Fptr] = offset;
                SDCard_CurSect[Fptr]++;         /* the next sector, as the byte path moves on */
                done += SDCard_SECT_BYTES;
                continue;
            }
            SDCard_StartBlank();                /* the bytes below go into it without a read */
        }
        if (SDCard_fputc(data[done], Fptr) != 0u)
        {
            break;
        }
        done++;
    }
    return done;
}
