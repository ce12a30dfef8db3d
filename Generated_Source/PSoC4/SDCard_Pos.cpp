/* ========================================================================
 * SDCard_Pos - file positions and sector addresses
 *
 * A position is three values that move in step: the byte offset, the
 * cluster holding that byte and the sector index inside the cluster. The
 * position always names the sector of the next byte: crossing the end of a
 * cluster moves to the next cluster at once, appending one when the
 * handle may grow its file.
 * ======================================================================== */
#include "SDCard_FS.h"

void SDCard_GetAddress(uint8 Fptr, uint8 mode)
{
    uint32 address = SDCard_CurFat[Fptr] - 2u;

    address *= SDCard_ClusterSize;
    address += SDCard_CurSect[Fptr];
    address *= 512u;
    address += SDCard_DataStart;
    if (mode == 1u)
    {
        address += SDCard_CurOffset[Fptr] & 0x1FFu;
    }
    SDCard_Address = address;
}

void SDCard_IncOffset(uint8 Fptr, uint8 mode)
{
    SDCard_CurOffset[Fptr]++;
    if (((SDCard_CurOffset[Fptr] & 0x1FFu) != 0u) || (SDCard_CurOffset[Fptr] == 0u))
    {
        return;                                 /* same sector (or the offset wrapped) */
    }
    if (SDCard_CurSect[Fptr] != (uint8)(SDCard_ClusterSize - 1u))
    {
        SDCard_CurSect[Fptr]++;
        return;
    }
    SDCard_CurSect[Fptr] = 0u;                  /* left the last sector of the cluster */
    if (mode == 0u)
    {
        if (SDCard_CurFat[Fptr] != SDCard_FatEnd)
        {
            SDCard_CurFat[Fptr] = SDCard_FatTrack(SDCard_CurFat[Fptr]);
        }
    }
    else
    {
        SDCard_NextFat(Fptr);
    }
}

uint8 SDCard_fseek(uint8 Fptr, uint32 Offset)
{
    uint32 clusterBytes = (uint32)SDCard_ClusterSize * 512u;
    uint32 Clusters;
    uint32 i;

    if (Fptr > 1u)
    {
        return 0x20u;
    }
    if (SDCard_VolumeMounted() == 0u)
    {
        SDCard_FileError[Fptr] |= SDCard_ERR_SEEK;  /* no geometry to seek in */
        return SDCard_FileError[Fptr];
    }
    if (SDCard_CurStart[Fptr] == 0u)
    {
        return SDCard_FileError[Fptr];          /* no cluster: nothing moves */
    }
    if ((Offset < SDCard_CurSize[Fptr]) ||
        ((Offset == SDCard_CurSize[Fptr]) && ((SDCard_FileMode[Fptr] & SDCard_MODE_APPEND) != 0u)))
    {
        Clusters = SDCard_Divide(Offset, clusterBytes);
        SDCard_CurFat[Fptr] = SDCard_FatLink(SDCard_CurStart[Fptr]);
        for (i = 0u; i < Clusters; i++)
        {
            SDCard_NextFat(Fptr);
        }
        SDCard_CurSect[Fptr] = (uint8)((Offset / 512u) - Clusters * SDCard_ClusterSize);
        SDCard_CurOffset[Fptr] = Offset;
    }
    else
    {
        SDCard_FileError[Fptr] |= SDCard_ERR_SEEK;
    }
    return SDCard_FileError[Fptr];
}
