/* ========================================================================
 * SDCard_Mount - partition table and boot sector
 *
 * Only the first partition entry is used. Mount refuses what it cannot use
 * (the type nibble of SDCard_CardType stays 0 and nothing is ever
 * written): a missing 0xAA55 signature, a partition at sector 0 or ending
 * past what the card's addressing reaches (4 GiB in bytes, 2 TiB in
 * sectors), sectors other than 512 bytes (so exFAT, whose field is 0), a
 * cluster size that is no power of two, no reserved sector, no FAT, a
 * volume larger than its partition or a FAT too small for its clusters,
 * a FAT32 root cluster that is no cluster of the volume, more clusters
 * than FAT32 numbers or a FAT of 2 GiB or more, a layout that
 * contradicts its type. A FAT32 layout (16-bit FAT size and root entry
 * count 0) is FAT32; any other takes its type from the cluster count
 * (below 4085 FAT12, below 65525 FAT16) and must have both fields; the
 * boot sector's type text is not read.
 * Both reads go straight into the sector buffer and leave no sector
 * buffered.
 * ======================================================================== */
#include "SDCard_FS.h"

#define SDCard_ADDR_SECTORS (0x00800000u)       /* sectors of 4 GiB: the last byte has address 0xFFFFFFFF */
#define SDCard_BLOCK_SECTORS (0xFFFFFFFFu)      /* of a block-addressed card; the last is SDCard_NO_SECT, never reached */
#define SDCard_FAT32_CLUSTERS (0x0FFFFFF5u)     /* most clusters FAT32 numbers below its reserved values */

/* Little-endian values in the first buffer half. */
static uint32 SDCard_Le16(uint8 bOffset)
{
    return SDCard_LoadLe(SDCard_Buffer1 + bOffset, 2u);
}

static uint32 SDCard_Le32(uint8 bOffset)
{
    return SDCard_LoadLe(SDCard_Buffer1 + bOffset, 4u);
}

/* A 16-bit field of the first half, or when it is 0 the 32-bit one. */
static uint32 SDCard_Le16Or32(uint8 bOffset16, uint8 bOffset32)
{
    uint32 value = SDCard_Le16(bOffset16);
    return (value != 0u) ? value : SDCard_Le32(bOffset32);
}

/* Non-zero when the two bytes at p are the signature 0x55 0xAA. */
static uint8 SDCard_Signed(const uint8* p)
{
    return (uint8)(SDCard_LoadLe(p, 2u) == 0xAA55u);
}

/* A volume is mounted exactly when its areas are known: every bring-up
 * clears them first (SDCard_InitCard), and only a mount of a card that
 * answered sets them. */
uint8 SDCard_VolumeMounted(void)
{
    return (uint8)(SDCard_AreaSize != 0u);
}

uint32 SDCard_GetTable(void)
{
    uint32 result = 0u;
    uint32 start;
    uint32 count;
    uint32 limit = SDCard_BLOCK_ADDRESSED() ? SDCard_BLOCK_SECTORS : SDCard_ADDR_SECTORS;

    SDCard_BuffLoc = SDCard_NO_SECT;            /* a block-addressed card's table comes through the buffer */
    (void)SDCard_SetSize(SDCard_MBR_SIZE);      /* the four partition entries and the signature */
    if (SDCard_ReadBytes(0u, SDCard_MBR_TABLE, SDCard_Buffer1, SDCard_MBR_SIZE) == 0u)
    {
        start = SDCard_Le32(SDCard_MBR_START);
        count = SDCard_Le32(SDCard_MBR_COUNT);
        if ((SDCard_Signed(SDCard_Buffer1 + SDCard_MBR_SIGNATURE) != 0u) && ((start - 1u) < (limit - 1u)) &&
            (count <= limit - start))           /* not at sector 0, ends within the card's addressing */
        {
            result = start;                     /* first entry's start sector */
            SDCard_PartSize = count;
        }
    }
    SDCard_BuffLoc = SDCard_NO_SECT;
    return result;
}

SDCard_KEEP uint8 SDCard_GetBoot(uint32 BootStart)
{
    uint8 status = SDCard_FAIL;
    uint8 type = 0u;
    uint8 spc;
    uint8 fats;
    uint32 reserved;
    uint32 fatSize;
    uint32 total;
    uint32 used;
    uint32 clusters;
    uint32 need;
    uint32 root;
    uint32 fat16;

    (void)SDCard_SetSize(512u);                 /* refused: the read fails without data phase */
    if ((BootStart != 0u) && (SDCard_ReadData(BootStart, 0u, SDCard_Buffer1, 512u) == 0u))
    {
        spc = SDCard_Buffer1[SDCard_BPB_CLUSTER_SECTS];
        reserved = SDCard_Le16(SDCard_BPB_RESERVED);
        fats = SDCard_Buffer1[SDCard_BPB_FATS];
        SDCard_RootEntries = (uint16)SDCard_Le16(SDCard_BPB_ROOT_ENTRIES);
        total = SDCard_Le16Or32(SDCard_BPB_TOTAL16, SDCard_BPB_TOTAL32);
        fatSize = SDCard_Le16Or32(SDCard_BPB_FAT_SIZE16, SDCard_BPB_FAT_SIZE32);
        root = ((uint32)SDCard_RootEntries * 32u + 511u) >> 9;   /* sectors of the fixed root area */
        fat16 = SDCard_Le16(SDCard_BPB_FAT_SIZE16);
        if ((SDCard_Signed(SDCard_Buffer2 + (SDCard_BOOT_SIGNATURE - 256u)) != 0u) && (SDCard_Le16(SDCard_BPB_SECT_BYTES) == 512u) &&
            (spc != 0u) && ((spc & (spc - 1u)) == 0u) && (reserved != 0u) && (fats != 0u) &&
            (total <= SDCard_PartSize) && (fatSize < total) &&
            ((fatSize >> 22) == 0u))            /* a FAT below 2^22 sectors (FAT32 needs 2^21 at most): no sum wraps */
        {
            used = reserved + fats * fatSize + root;    /* below 2^31: every term is bounded above */
            clusters = SDCard_Divide(total - used, spc);    /* huge when used > total: refused below */
            need = (clusters + 2u) * 2u;                /* FAT16: two bytes per entry */
            type = SDCard_TYPE_FAT16;
            if (clusters >= 65525u)
            {
                type = SDCard_TYPE_FAT32;
            }
            else if (clusters < 4085u)
            {
                type = SDCard_TYPE_FAT12;
            }
            /* A FAT32 layout is FAT32 whatever its count (as fsck.fat and
             * Linux read it); any other layout must match its count's type:
             * FAT12/16 need both the fixed root and the 16-bit FAT size. */
            if ((fat16 | SDCard_RootEntries) == 0u)    /* no 16-bit FAT size, no fixed root */
            {
                type = SDCard_TYPE_FAT32;
            }
            else if ((type == SDCard_TYPE_FAT32) || (SDCard_RootEntries == 0u) || (fat16 == 0u))
            {
                type = 0u;                              /* the layout contradicts the type: refused */
            }
            if (type == SDCard_TYPE_FAT32)
            {
                need *= 2u;                             /* four bytes per entry */
            }
            else if (type == SDCard_TYPE_FAT12)
            {
                need = (need * 3u + 3u) >> 2;           /* one and a half bytes per entry */
            }
            SDCard_DirFat = 0u;
            if (type == SDCard_TYPE_FAT32)
            {
                SDCard_DirFat = SDCard_Le32(SDCard_BPB_ROOT_CLUSTER);       /* the root directory is a chain */
                if (((SDCard_DirFat - 2u) >= clusters) || (clusters > SDCard_FAT32_CLUSTERS))
                {
                    type = 0u;                          /* no cluster of the volume; more than FAT32 numbers */
                }
            }
            if ((total <= used) || ((fatSize << 9) < need))    /* below 2^31: fatSize < 2^22 */
            {
                type = 0u;                              /* no data area, or a FAT too small (or none) */
            }
        }
    }
    SDCard_BuffLoc = SDCard_NO_SECT;
    SDCard_CardType = (uint8)((SDCard_CardType & SDCard_KIND_MASK) | type);
    if (type != 0u)
    {
        SDCard_ClusterSize = spc;
        SDCard_FatCount = fats;
        SDCard_Fat1Start = reserved + BootStart;
        SDCard_Fat2Start = (fats > 1u) ? (fatSize + SDCard_Fat1Start) : 0u;
        SDCard_DirStart = fats * fatSize + SDCard_Fat1Start;        /* the fixed root area */
        SDCard_DataStart = root + SDCard_DirStart;
        SDCard_ClusterCount = clusters;
        SDCard_AreaSize = clusters * spc + (SDCard_DataStart - SDCard_Fat1Start);
        SDCard_FatEnd = 0xFFFFu;
        SDCard_FatEntrySize = 2u;
        SDCard_DirSize = SDCard_RootEntries;            /* no more files than root entries */
        if (type == SDCard_TYPE_FAT32)
        {
            SDCard_DirStart = (SDCard_DirFat - 2u) * spc + SDCard_DataStart;
            SDCard_FatEnd = SDCard_FAT32_LINK;
            SDCard_FatEntrySize = 4u;
            SDCard_DirSize = 0xFFFEu;
            root = SDCard_Le16(SDCard_BPB_FSINFO);                    /* FSInfo sector, in the reserved area */
            if ((root - 1u) < (reserved - 1u))     /* 1 .. reserved - 1 */
            {
                SDCard_FsInfo = root + BootStart;
            }
        }
        SDCard_CurStart[2] = SDCard_DirFat;
        status = 0u;
    }
    return status;
}
