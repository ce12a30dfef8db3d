/* ========================================================================
 * SDCard_Mount - partition table and boot sector
 *
 * Only the first partition entry's start sector is used. The boot sector's
 * type text decides FAT12/FAT16 (offset 54) or FAT32 (offset 82); the
 * geometry follows from the reserved sectors, the FAT count and size, the
 * root entry count (FAT12/16) or root cluster (FAT32) and the volume size.
 * Both reads go straight into the sector buffer and leave SDCard_BuffLoc 0.
 * ======================================================================== */
#include "SDCard_FS.h"

/* Little-endian values in the first buffer half. */
static uint32 SDCard_Le16(uint8 bOffset)
{
    return SDCard_LoadLe(SDCard_Buffer1 + bOffset, 2u);
}

static uint32 SDCard_Le32(uint8 bOffset)
{
    return SDCard_LoadLe(SDCard_Buffer1 + bOffset, 4u);
}

/* Non-zero when the bCnt bytes at bOffset read the first bCnt of sText. */
static uint8 SDCard_TextIs(uint8 bOffset, const char* sText, uint8 bCnt)
{
    uint8 i;
    for (i = 0u; i < bCnt; i++)
    {
        if (SDCard_Buffer1[bOffset + i] != (uint8)sText[i])
        {
            return 0u;
        }
    }
    return 1u;
}

uint8 SDCard_VolumeMounted(void)
{
    return (uint8)(((SDCard_CardType & SDCard_KIND_MASK) != 0u) &&
                   ((SDCard_CardType & SDCard_TYPE_MASK) != 0u));
}

uint32 SDCard_GetTable(void)
{
    uint32 result = 0u;

    (void)SDCard_SetSize(64u);                  /* the four partition entries */
    if (SDCard_ReadCmd(446u) == 0u)
    {
        SDCard_ReadBuff(SDCard_Buffer1, 32u);   /* entries 1 and 2 */
        SDCard_ReadBuff(SDCard_Buffer2, 32u);   /* entries 3 and 4 */
        result = SDCard_Le32(8u) << 9;          /* first entry's start sector, as bytes */
    }
    SDCard_EndCmd();
    SDCard_BuffLoc = 0u;
    return result;
}

/* Clusters of the volume from its total sector count; 0 when the count
 * does not reach the data area. */
static uint32 SDCard_CountClusters(uint32 BootStart)
{
    uint32 total = SDCard_Le16(19u);
    uint32 used = (SDCard_DataStart - BootStart) >> 9;

    if (total == 0u)
    {
        total = SDCard_Le32(32u);
    }
    if ((SDCard_ClusterSize == 0u) || (total <= used))
    {
        return 0u;
    }
    return SDCard_Divide(total - used, SDCard_ClusterSize);
}

uint8 SDCard_GetBoot(uint32 BootStart)
{
    uint8 status = 0u;
    uint8 type;
    uint32 S;
    uint32 N;

    (void)SDCard_SetSize(512u);
    if (BootStart == 0u)
    {
        status = SDCard_FAIL;
    }
    else if (SDCard_ReadCmd(BootStart) != 0u)
    {
        status = SDCard_FAIL;
    }
    else
    {
        SDCard_ReadBuff256(SDCard_Buffer1);
        SDCard_ReadBuff256(SDCard_Buffer2);
        SDCard_ClusterSize = SDCard_Buffer1[13];
        SDCard_Fat1Start = SDCard_Le16(14u) * 512u + BootStart;

        SDCard_FatEnd = 0xFFFFu;
        SDCard_FatEntrySize = 2u;
        SDCard_DirSize = 512u;
        type = 0u;
        if (SDCard_TextIs(54u, "FAT1", 4u) != 0u)
        {
            if (SDCard_Buffer1[58] == '2')
            {
                type = SDCard_TYPE_FAT12;
            }
            else if (SDCard_Buffer1[58] == '6')
            {
                type = SDCard_TYPE_FAT16;
            }
        }
        else if ((SDCard_TextIs(54u, "FAT32", 3u) == 0u) && (SDCard_TextIs(82u, "FAT32", 5u) != 0u))
        {
            type = SDCard_TYPE_FAT32;           /* only when offset 54 does not read "FAT" */
            SDCard_FatEnd = 0x0FFFFFFFu;
            SDCard_FatEntrySize = 4u;
            SDCard_DirSize = 0xFFFEu;
        }
        SDCard_CardType = (uint8)((SDCard_CardType & SDCard_KIND_MASK) | type);

        if (type != 0u)
        {
            N = SDCard_Buffer1[16];
            S = (type == SDCard_TYPE_FAT32) ? SDCard_Le32(36u) : SDCard_Le16(22u);
            SDCard_Fat2Start = (N > 1u) ? (S * 512u + SDCard_Fat1Start) : 0u;
            S = S * N * 512u + SDCard_Fat1Start;        /* the area after the FATs */
            if (type == SDCard_TYPE_FAT32)
            {
                SDCard_DataStart = S;
                SDCard_DirFat = SDCard_Le32(44u);       /* the root directory is a chain */
                SDCard_DirStart = (SDCard_DirFat - 2u) * SDCard_ClusterSize * 512u + S;
                SDCard_RootEntries = 0u;
            }
            else
            {
                SDCard_DirStart = S;                    /* the fixed root area */
                SDCard_DirFat = 0u;
                SDCard_RootEntries = (uint16)SDCard_Le16(17u);
                SDCard_DataStart = (uint32)SDCard_RootEntries * 32u + S;
            }
            SDCard_CurStart[2] = SDCard_DirFat;
            SDCard_ClusterCount = SDCard_CountClusters(BootStart);
            if (SDCard_EmptyFat > SDCard_ClusterCount + 1u)
            {
                SDCard_EmptyFat = 2u;           /* hint left by another, larger volume */
            }
        }
    }
    SDCard_EndCmd();
    SDCard_BuffLoc = 0u;
    return status;
}
