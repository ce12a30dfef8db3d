/* ========================================================================
 * SDCard_Mount - partition table, GPT and boot sector
 *
 * Where the volume starts: the first partition entry of sector 0 (a GPT
 * card, whose first entry is the protective type 0xEE: its first
 * basic-data partition); when that yields no volume, sector 0 itself, if
 * it is a boot sector (a card formatted without a partition table, or
 * with mkfs.fat --mbr's table whose entry starts at sector 0). A card
 * whose first partition mounts is read exactly as it always was.
 *
 * Mount refuses what it cannot use (the type nibble of SDCard_CardType
 * stays 0 and nothing is ever written): a missing 0xAA55 signature, an
 * entry whose status byte is neither 0x00 nor 0x80, a partition at sector
 * 0 or ending past what the card's addressing reaches (4 GiB in bytes,
 * 2 TiB in sectors: one that ends exactly there is served), a GPT header
 * that fails its CRC32 (its test: the "EFI PART" signature adds nothing a
 * 32-bit check does not), entries other than 128 bytes, no basic-data
 * partition or one outside the card's usable sectors, a sector 0 without
 * a jump instruction as a boot sector, sectors other than 512 bytes (so exFAT, whose field is 0),
 * a cluster size that is no power of two, no reserved sector, no FAT, a
 * volume larger than its partition or a FAT too small for its clusters,
 * a FAT32 root cluster that is no cluster of the volume, more clusters
 * than FAT32 numbers or a FAT of 2 GiB or more, a layout that
 * contradicts its type. A FAT32 layout (16-bit FAT size and root entry
 * count 0) is FAT32; any other takes its type from the cluster count
 * (below 4085 FAT12, below 65525 FAT16) and must have both fields; the
 * boot sector's type text is not read.
 * Every read goes into the sector buffer and none leaves a sector
 * buffered.
 * ======================================================================== */
#include "SDCard_Mount.h"

#define SDCard_BYTE_LAST (0x007FFFFFu)          /* last sector of 4 GiB: its last byte has address 0xFFFFFFFF */
#define SDCard_BLOCK_LAST (0xFFFFFFFFu)         /* last sector of 2 TiB (SDCard_NO_SECT: see SDCard_GetBoot) */
#define SDCard_FAT32_CLUSTERS (0x0FFFFFF5u)     /* most clusters FAT32 numbers below its reserved values */

/* First partition entry: status byte and type (of the 66 bytes read) */
#define SDCard_MBR_STATUS (0u)                  /* 0x00, or 0x80 for the partition to boot */
#define SDCard_MBR_TYPE (4u)
#define SDCard_MBR_GPT (0xEEu)                  /* protective entry of a GPT card */

/* GPT header, in sector 1, and its partition entries */
#define SDCard_GPT_HEADER_SIZE (12u)
#define SDCard_GPT_HEADER_CRC (16u)
#define SDCard_GPT_LAST_USABLE (48u)
#define SDCard_GPT_ENTRIES (72u)                /* sector of the entry array */
#define SDCard_GPT_ENTRY_COUNT (80u)
#define SDCard_GPT_ENTRY_SIZE (84u)
#define SDCard_GPT_MAX_ENTRIES (128u)           /* entries searched at most: the 16 KiB array formatters write */
#define SDCard_GPT_BASIC_DATA (0xEBD0A0A2u)     /* first field of the basic-data type GUID EBD0A0A2-B9E5-... */
#define SDCard_GPT_FIRST (32u)                  /* entry: first and last sector, 64 bits each */
#define SDCard_GPT_LAST (40u)
#define SDCard_CRC32_POLY (0xEDB88320u)         /* IEEE 802.3, bit-reversed */

/* Little-endian values of the buffered sector, by their offset in it
 * (one form for the table, the GPT header and entries and the boot sector:
 * smaller than pointers into the halves). */
static uint32 SDCard_Le16(uint16 offset)
{
    return SDCard_LoadLe(SDCard_GetBuffPtr(offset), 2u);
}

static uint32 SDCard_Le32(uint16 offset)
{
    return SDCard_LoadLe(SDCard_GetBuffPtr(offset), 4u);
}

/* A 16-bit field, or when it is 0 the 32-bit one. A call of its own (a
 * size choice: SDCard_FS.h). */
SDCard_KEEP static uint32 SDCard_Le16Or32(uint16 offset16, uint16 offset32)
{
    uint32 value = SDCard_Le16(offset16);
    return (value != 0u) ? value : SDCard_Le32(offset32);
}

/* Non-zero when the two bytes at offset are the signature 0x55 0xAA. */
static uint8 SDCard_Signed(uint16 offset)
{
    return (uint8)(SDCard_Le16(offset) == 0xAA55u);
}

/* A volume is mounted exactly when its areas are known: every bring-up
 * clears them first (SDCard_InitCard), and only a mount of a card that
 * answered sets them. */
uint8 SDCard_VolumeMounted(void)
{
    return (uint8)(SDCard_AreaSize != 0u);
}

/* The last sector the card's addresses reach. A call of its own (a size
 * choice: SDCard_FS.h). */
SDCard_KEEP static uint32 SDCard_LastSector(void)
{
    return SDCard_BLOCK_ADDRESSED() ? SDCard_BLOCK_LAST : SDCard_BYTE_LAST;
}

/* CRC32 of the first count bytes of the buffer, those of the GPT
 * header's own CRC field taken as 0. Bit by bit: a table would take 1 KB
 * of flash for one header read at each bring-up. Folded into its one
 * caller: 20 bytes less than a call of its own (measured). */
static uint32 SDCard_HeaderCrc(uint32 count)
{
    uint32 crc = 0xFFFFFFFFu;
    uint32 i;
    uint32 bit;

    for (i = 0u; i < count; i++)
    {
        crc ^= ((i - SDCard_GPT_HEADER_CRC) < 4u) ? 0u : SDCard_Buffer1[i];
        for (bit = 8u; bit != 0u; bit--)
        {
            crc = (crc >> 1) ^ (SDCard_CRC32_POLY & (0u - (crc & 1u)));    /* the polynomial when bit 0 was set */
        }
    }
    return ~crc;
}

/* The first basic-data partition of a GPT card: its first sector, with
 * its last in SDCard_PartLast, or 0 when the header or that entry cannot
 * be used. The header is judged by its signature and CRC32; the entry
 * array has a CRC32 too, but checking it would read the whole array (32
 * sectors) where one sector usually holds the entry, and the entry's
 * volume must pass the boot sector's checks all the same. limit: the last
 * sector the card's addresses reach, which SDCard_GetTable has already (not
 * asked twice: smaller). */
static uint32 SDCard_GptStart(uint32 limit)
{
    uint32 count;
    uint16 entry;
    uint32 array;
    uint32 usable;
    uint32 i;
    uint32 first;
    uint32 last;

    if (SDCard_ReadSect(1u) != 0u)
    {
        return 0u;
    }
    count = SDCard_Le32(SDCard_GPT_HEADER_SIZE);
    if (((count - 92u) > (256u - 92u)) ||
        (SDCard_HeaderCrc(count) != SDCard_Le32(SDCard_GPT_HEADER_CRC)) ||
        (SDCard_Le32(SDCard_GPT_ENTRY_SIZE) != 128u))
    {
        return 0u;      /* no header, a damaged one (92 bytes up to a buffer half), entries not of 128 bytes */
    }
    array = SDCard_Le32(SDCard_GPT_ENTRIES);    /* the low halves: a card ends below 2 TiB */
    if (array > limit - (SDCard_GPT_MAX_ENTRIES / 4u))
    {
        return 0u;      /* entries past what the card's addresses reach (a byte address would wrap) */
    }
    usable = SDCard_Le32(SDCard_GPT_LAST_USABLE);
    count = SDCard_Le32(SDCard_GPT_ENTRY_COUNT);
    if (count > SDCard_GPT_MAX_ENTRIES)
    {
        count = SDCard_GPT_MAX_ENTRIES;
    }
    for (i = 0u; i < count; i++)
    {
        entry = (uint16)((i << 30) >> 23);      /* (i & 3) * 128, four entries a sector: two shifts, no mask to load */
        if (SDCard_ReadAt(array + (i >> 2), entry) == 0)
        {
            return 0u;
        }
        if (SDCard_Le32(entry) == SDCard_GPT_BASIC_DATA)     /* its GUID's first field names it alone */
        {
            first = SDCard_Le32(entry + SDCard_GPT_FIRST);
            last = SDCard_Le32(entry + SDCard_GPT_LAST);
            SDCard_PartLast = last - first;     /* huge when reversed: out of reach */
            if ((last > usable) ||
                ((SDCard_Le32(entry + SDCard_GPT_FIRST + 4u) | SDCard_Le32(entry + SDCard_GPT_LAST + 4u)) != 0u))
            {
                first = 0u;                     /* past the card's usable sectors, or past 2 TiB */
            }
            return first;
        }
    }
    return 0u;
}

uint32 SDCard_GetTable(void)
{
    uint32 result = 0u;
    uint32 start;
    uint32 limit = SDCard_LastSector();

    SDCard_BuffLoc = SDCard_NO_SECT;            /* a block-addressed card's table comes through the buffer */
    (void)SDCard_SetSize(SDCard_MBR_SIZE);      /* the four partition entries and the signature */
    if ((SDCard_ReadBytes(0u, SDCard_MBR_TABLE, SDCard_Buffer1, SDCard_MBR_SIZE) == 0u) &&
        (SDCard_Signed(SDCard_MBR_SIGNATURE) != 0u))
    {
        start = SDCard_Le32(SDCard_MBR_START);
        SDCard_PartLast = SDCard_Le32(SDCard_MBR_COUNT) - 1u;
        if (SDCard_Buffer1[SDCard_MBR_TYPE] == SDCard_MBR_GPT)
        {
            start = SDCard_GptStart(limit);
        }
        else if ((SDCard_Buffer1[SDCard_MBR_STATUS] & 0x7Fu) != 0u)
        {
            start = 0u;                         /* no status byte: no entry (a boot sector's code or text) */
        }
        if (((start - 1u) < limit) && (SDCard_PartLast <= limit - start))
        {
            result = start;                     /* not at sector 0, ends within the card's addressing */
        }
    }
    SDCard_BuffLoc = SDCard_NO_SECT;
    return result;
}

/* The first partition's volume; when it yields none, the volume of a boot
 * sector at sector 0. A boot sector's bytes 446..509 are code, or
 * mkfs.fat --mbr's entry that starts at sector 0, and may name any start,
 * so the entry is tried first: a card whose partition mounts is read as
 * before. */
SDCard_KEEP void SDCard_Mount(void)
{
    uint32 start = SDCard_GetTable();

    while ((SDCard_GetBoot(start) != 0u) && (start != 0u))
    {
        start = 0u;                             /* once more, at sector 0; the type nibble tells the outcome */
    }
    SDCard_MemoryStart = start;
}

SDCard_KEEP uint8 SDCard_GetBoot(uint32 BootStart)
{
    uint8 type = 0u;
    uint32 reserved;
    uint32 fatSize;
    uint32 total;
    uint32 used;
    uint32 clusters;
    uint32 need;
    uint32 fat16;
    uint32 entries;
    uint32 last;

    /* The sector read as every other (the table left none buffered).
     * Sector 0 is a boot sector only with a jump at byte 0: 0xEB or 0xE9, one test */
    if ((SDCard_ReadSect(BootStart) == 0u) &&
        ((BootStart != 0u) || ((SDCard_Buffer1[0] | 2u) == 0xEBu)))
    {
        /* a volume without a partition may reach as far as the card's addresses */
        last = (BootStart != 0u) ? SDCard_PartLast : SDCard_LastSector();
        /* the geometry read and computed straight into its variables (no
         * local copies: smaller); it counts only once a volume is mounted,
         * and a bring-up that mounts none clears it */
        SDCard_ClusterSize = SDCard_Buffer1[SDCard_BPB_CLUSTER_SECTS];
        reserved = SDCard_Le16(SDCard_BPB_RESERVED);
        SDCard_FatCount = SDCard_Buffer1[SDCard_BPB_FATS];
        entries = SDCard_Le16(SDCard_BPB_ROOT_ENTRIES);    /* a word copy for the sums and tests below: */
        SDCard_RootEntries = (uint16)entries;               /* no halfword reloads (a size choice) */
        total = SDCard_Le16Or32(SDCard_BPB_TOTAL16, SDCard_BPB_TOTAL32);
        fatSize = SDCard_Le16Or32(SDCard_BPB_FAT_SIZE16, SDCard_BPB_FAT_SIZE32);
        fat16 = SDCard_Le16(SDCard_BPB_FAT_SIZE16);
        if ((SDCard_Signed(SDCard_BOOT_SIGNATURE) != 0u) &&
            (SDCard_Le16(SDCard_BPB_SECT_BYTES) == 512u) &&
            (SDCard_ClusterSize != 0u) && ((SDCard_ClusterSize & (SDCard_ClusterSize - 1u)) == 0u) &&
            (reserved != 0u) && (SDCard_FatCount != 0u) &&
            ((total - 1u) <= last) && (fatSize < total) &&
            ((fatSize >> 22) == 0u))            /* a FAT below 2^22 sectors (FAT32 needs 2^21 at most): no sum wraps */
        {
            SDCard_Fat1Start = reserved + BootStart;
            SDCard_Fat2Start = (SDCard_FatCount > 1u) ? (fatSize + SDCard_Fat1Start) : 0u;
            SDCard_DirStart = SDCard_FatCount * fatSize + SDCard_Fat1Start;        /* the fixed root area */
            /* the fixed root area's sectors: 16 entries each */
            SDCard_DataStart = ((entries + 15u) >> 4) + SDCard_DirStart;
            used = SDCard_DataStart - BootStart;    /* below 2^31: every term is bounded above */
            clusters = SDCard_Divide(total - used, SDCard_ClusterSize);    /* huge when used > total: refused below */
            /* A FAT32 layout (no 16-bit FAT size, no fixed root) is FAT32
             * whatever its count (as fsck.fat and Linux read it); any other
             * must have both fields and a FAT12/16 count, the type the count
             * gives (its bounds as bit widths of the count plus 11: shifts,
             * no constants to load, a size choice; the sum wraps only when
             * at most 10 sectors precede the data, a FAT too small for such
             * a count). need: the FAT bytes its clusters and the two
             * reserved entries take. The root directory's first cluster
             * is set with the type, like the geometry above. */
            need = clusters + 2u;
            if ((fat16 | entries) == 0u)
            {
                type = SDCard_TYPE_FAT32;
                need <<= 2;                             /* four bytes per entry */
                SDCard_DirFat = SDCard_Le32(SDCard_BPB_ROOT_CLUSTER);       /* the root directory is a chain */
            }
            /* both fields (a product of two 16-bit values: one test, a size choice), below 65525 */
            else if (((fat16 * entries) != 0u) && (((clusters + 11u) >> 16) == 0u))
            {
                type = SDCard_TYPE_FAT16;
                need <<= 1;                             /* two bytes per entry */
                SDCard_DirFat = 0u;                     /* the fixed root area */
                if (((clusters + 11u) >> 12) == 0u)    /* below 4085 */
                {
                    type = SDCard_TYPE_FAT12;
                    need = (need * 3u + 3u) >> 2;       /* one and a half bytes per entry */
                }
            }
            if ((BootStart + total) == 0u)
            {
                clusters--;     /* the volume ends at sector 0xFFFFFFFF, SDCard_NO_SECT: its last cluster stays unused */
            }
            SDCard_ClusterCount = clusters;
            if ((type == SDCard_TYPE_FAT32) &&
                (((SDCard_DirFat - 2u) >= clusters) || (clusters > SDCard_FAT32_CLUSTERS)))
            {
                type = 0u;                              /* no cluster of the volume; more than FAT32 numbers */
            }
            if ((total <= used) || ((fatSize << 9) < need))    /* below 2^31: fatSize < 2^22 */
            {
                type = 0u;                              /* no data area, or a FAT too small (or none) */
            }
        }
    }
    SDCard_BuffLoc = SDCard_NO_SECT;
    SDCard_CardType = (uint8)((SDCard_CardType & SDCard_KIND_MASK) | type);
    if (type == 0u)
    {
        return SDCard_FAIL;
    }
    SDCard_AreaSize = SDCard_ClusterCount * SDCard_ClusterSize + (SDCard_DataStart - SDCard_Fat1Start);
    SDCard_FatEnd = 0xFFFFu;
    SDCard_FatEntrySize = 2u;
    SDCard_DirSize = SDCard_RootEntries;            /* no more files than root entries */
    if (type == SDCard_TYPE_FAT32)
    {
        SDCard_DirStart = (SDCard_DirFat - 2u) * SDCard_ClusterSize + SDCard_DataStart;
        SDCard_FatEnd = SDCard_FAT32_LINK;
        SDCard_FatEntrySize = 4u;
        SDCard_DirSize = 0xFFFEu;
        fat16 = SDCard_Le16(SDCard_BPB_FSINFO);                   /* FSInfo sector, in the reserved area */
        if ((fat16 - 1u) < (reserved - 1u))     /* 1 .. reserved - 1 */
        {
            SDCard_FsInfo = fat16 + BootStart;
        }
    }
    SDCard_CurStart[2] = SDCard_DirFat;
    return 0u;
}
