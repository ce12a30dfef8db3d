/* ========================================================================
 * SDCard_Pos - file positions and sector addresses
 *
 * A position is three values that move in step: the byte offset, the
 * cluster holding that byte and the sector index inside the cluster. The
 * position names the sector of the next byte, with one exception: a file
 * handle that has just stored the last byte of a cluster, or was sought to
 * the end of a file that fills its last cluster, stays on that cluster with
 * sector index ClusterSize. Its next byte moves it on (SDCard_fputc), and
 * only then is the next cluster followed or appended, so a file that fills
 * a whole number of clusters never holds a spare one.
 * ======================================================================== */
#include "SDCard_Pos.h"

/* The sector of the position into SDCard_Address; the byte's offset in it
 * is the position's offset modulo 512 (mode no longer changes the result). */
void SDCard_GetAddress(uint8 Fptr, uint8 mode)
{
    uint32 sector = SDCard_CurFat[Fptr] - 2u;

    (void)mode;                                 /* a sector number carries no byte offset */
    sector *= SDCard_ClusterSize;
    sector += SDCard_CurSect[Fptr];
    SDCard_Address = sector + SDCard_DataStart;
}

uint8 SDCard_fseek(uint8 Fptr, uint32 Offset)
{
    uint32 size;
    uint32 step;
    uint32 rest;

    if (Fptr > 1u)
    {
        return SDCard_SEEK_BAD_HANDLE;
    }
    size = SDCard_CurSize[Fptr];
    if (SDCard_VolumeMounted() != 0u)           /* no volume: no geometry to seek in */
    {
        if (SDCard_CurStart[Fptr] == 0u)
        {
            return SDCard_FileError[Fptr];      /* no cluster: nothing moves */
        }
        /* inside the file, or at its end in append mode (one test of both) */
        if ((Offset <= size) && (((size - Offset) | (SDCard_FileMode[Fptr] & SDCard_MODE_APPEND)) != 0u))
        {
            /* A cluster at a time, no division (a size choice). The end of
             * the file counts in the cluster of its last byte: a cluster is
             * left only while more than its bytes remain, and at the end of
             * the last cluster the sector index is ClusterSize. */
            step = (uint32)SDCard_ClusterSize * 512u;
            SDCard_CurOffset[Fptr] = Offset;    /* first: the walk reads no offset (a size choice) */
            SDCard_CurFat[Fptr] = SDCard_FatLink(SDCard_CurStart[Fptr]);
            for (rest = Offset; rest >= step + (uint32)(Offset == size); rest -= step)
            {
                SDCard_NextFat(Fptr);
            }
            SDCard_CurSect[Fptr] = (uint8)(rest / 512u);
            return SDCard_FileError[Fptr];
        }
    }
    SDCard_FileError[Fptr] |= SDCard_ERR_SEEK;
    return SDCard_FileError[Fptr];
}
