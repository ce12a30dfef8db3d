/* ========================================================================
 * SDCard_Fat - FAT entries and cluster chains
 *
 * Two ways to the FAT:
 *  - following a link and searching for a free cluster read single entries
 *    straight from a byte-addressed card (block length = entry width) and
 *    never touch the sector buffer; a block-addressed card, which sends
 *    whole blocks only, has them read through the buffer, so a scan of the
 *    FAT costs one block per FAT sector, not one per entry;
 *  - changing entries goes through the sector buffer: the sector of the
 *    first FAT is read, changed and written to every FAT copy.
 * Both go through one function (SDCard_FatEntry): one offset, one mask and
 * one byte loop for every FAT type.
 *
 * FAT16 and FAT32 entries are 2 and 4 bytes at multiples of their width.
 * SDCard_FatEntrySize is 2 on FAT12 too: the bytes a direct read takes.
 * FAT12 entries are 12 bits packed in 3 bytes per pair of clusters: the
 * entry of cluster n starts at byte n + n/2, and one in 341 straddles two
 * FAT sectors (and one in two sectors straddles the two buffer halves).
 * Values are judged here once: an end-of-chain value of the FAT type, a
 * free or reserved value, or a number beyond the last cluster all read as
 * SDCard_FatEnd, so no walk leaves the volume.
 * ======================================================================== */
#include "SDCard_Fat.h"

/* ---- Entry geometry ----------------------------------------------------- */

static uint8 SDCard_IsFat12(void)
{
    return (uint8)((SDCard_CardType & SDCard_TYPE_MASK) == SDCard_TYPE_FAT12);
}

/* Byte offset of the entry of cluster Fat from the start of a FAT. */
static uint32 SDCard_EntryOffset(uint32 Fat)
{
    if (SDCard_IsFat12() != 0u)
    {
        return Fat + (Fat >> 1);
    }
    return Fat * SDCard_FatEntrySize;
}

/* A FAT12 entry whose second byte lies in the next sector. */
static uint8 SDCard_Straddles(uint32 offset)
{
    return (uint8)((SDCard_IsFat12() != 0u) && ((offset & SDCard_SECT_MASK) == SDCard_SECT_MASK));
}

/* Non-zero for a number that is no cluster of the volume: 0, 1, one past
 * the last, SDCard_FatEnd among them (a range test of the number alone). */
static uint8 SDCard_NoCluster(uint32 n)
{
    return (uint8)((n - 2u) >= SDCard_ClusterCount);
}

/* The last cluster number lies below every reserved, bad and end-of-chain
 * value of the volume's FAT type (a FAT32 layout with few clusters too):
 * one range check judges them all. */
uint32 SDCard_FatLink(uint32 raw)
{
    raw &= SDCard_FAT32_LINK;                   /* FAT32's upper four bits are reserved; no FAT12/16 value has them */
    if (SDCard_NoCluster(raw) != 0u)
    {
        return SDCard_FatEnd;                   /* free, reserved, bad, end of chain or past the last */
    }
    return raw;
}

/* Non-zero for the bad-cluster mark of the FAT type: 0xFF7, 0xFFF7 or
 * 0x0FFFFFF7, the end-of-chain value less 8. A call of its own (a size
 * choice: SDCard_FS.h). */
SDCard_KEEP static uint8 SDCard_IsBad(uint32 raw)
{
    uint32 end = (SDCard_IsFat12() != 0u) ? 0x0FFFu : SDCard_FatEnd;

    return (uint8)((raw & end) == (end - 8u));
}

/* ---- FAT sectors in every copy ------------------------------------------ */

/* Non-zero unless the card's sector equals the buffered image, compared
 * byte by byte as it arrives. Its CRC is not checked: a block changed on
 * its way reads as different and is only written once more. The block
 * length is 512 already: the sector read or written just before set it.
 * A call of its own (a size choice: SDCard_FS.h). */
SDCard_KEEP static uint32 SDCard_Differs(uint32 sector)
{
    uint32 i;
    uint32 diff;                                /* a word: no narrowing in the loop (a size choice) */

    diff = SDCard_ReadCmd(sector, 0u);
    if (diff == 0u)
    {
        for (i = 0u; i < 512u; i++)
        {
            diff |= (uint32)SDCard_Xfer(0xFFu) ^ *SDCard_GetBuffPtr((uint16)i);
        }
        SDCard_FILLERS(2u);                     /* the CRC16 */
    }
    SDCard_EndCmd();
    return diff;
}

/* Writes the buffer to the FAT sector sect of the first FAT and to the
 * same sector of every further copy; 0, or SDCard_FAIL when a copy was not
 * written. With match non-zero (the buffer images the first copy's sector:
 * the copies' repair, sharing this loop) the first copy is not written, a
 * further one only where it differs, and the first write that fails ends
 * the loop. */
static uint8 SDCard_FatSectWrite(uint32 sect, uint8 match)
{
    uint32 n;                                   /* words: no narrowing in the loop (a size choice) */
    uint32 status = 0u;

    for (n = SDCard_FatCount; (n != 0u) && ((match == 0u) || (status == 0u)); n--)
    {
        if ((match == 0u) || ((n != SDCard_FatCount) && (SDCard_Differs(sect) != 0u)))
        {
            status |= SDCard_WriteSect(sect);
        }
        sect += SDCard_Fat2Start - SDCard_Fat1Start;        /* copies follow each other */
    }
    return (uint8)status;
}

uint8 SDCard_MatchFats(void)
{
    uint32 sect;

    for (sect = SDCard_Fat1Start; (SDCard_Fat2Start != 0u) && (sect < SDCard_Fat2Start); sect++)
    {                                           /* no second FAT (Fat2Start 0): nothing to match */
        if ((SDCard_ReadSect(sect) != 0u) || (SDCard_FatSectWrite(sect, 1u) != 0u))
        {
            return SDCard_FAIL;                 /* the buffer still images the first copy's sector */
        }
    }
    return 0u;
}

/* ---- One entry: read straight from the card or changed in the buffer ---- */

/* The entry of cluster Fat, one path for every FAT type: its stored value
 * into *old, and with held non-null value stored in its place in the
 * buffered FAT sector. *held is the sector the buffer holds changed and not
 * yet written (SDCard_NO_SECT: none); another one is first written to every
 * copy, and the one changed here is left held. A read (held null) takes the
 * bytes straight from a byte-addressed card (the caller set the block
 * length to the entry width; a straddling FAT12 entry is read a byte from
 * each sector) and a block-addressed card's from the buffered sector (read
 * when the buffer holds another), which it leaves as it was. Byte by byte:
 * a changed FAT12 entry that straddles two sectors has its first sector
 * written and the next read, one that spans the buffer halves is found in
 * both. 0, or SDCard_FAIL (*held then of no further use; a sector that
 * could not be read sets SDCard_FatFail: an unknown entry is neither
 * followed nor taken). */
static uint8 SDCard_FatEntry(uint32 Fat, uint32 value, uint32* old, uint32* held)
{
    uint32 offset = SDCard_EntryOffset(Fat);
    uint32 at;
    uint32 sect;
    uint32 mask = 0xFFFFFFFFu;
    uint8 shift = 0u;
    uint32 n = SDCard_FatEntrySize;             /* bytes per direct read */
    uint8 status = 0u;
    uint32 x;                                   /* words: no narrowing in the loop (a size choice) */
    uint8* p;
    uint32 acc = 0u;

    if (SDCard_IsFat12() != 0u)
    {
        /* The two bytes read as a little-endian 16-bit value hold the entry in
         * bits 0..11 (even cluster) or 4..15 (odd cluster). */
        shift = (uint8)((Fat & 1u) << 2);
        mask = (uint32)SDCard_FAT12_LINK << shift;
        value <<= shift;                        /* SDCard_FatEnd is stored as 0xFFF */
    }
    if ((held == 0) && (SDCard_Straddles(offset) != 0u))
    {
        n = 1u;                                 /* no read may cross a block */
        (void)SDCard_SetSize(1u);               /* refused: the reads fail */
    }
    for (x = 0u; x < SDCard_FatEntrySize; x++)  /* FAT12 too: its entries take two bytes */
    {
        at = offset + x;
        sect = SDCard_Fat1Start + (at >> 9);
        if ((held != 0) && (*held != sect))
        {
            if ((*held != SDCard_NO_SECT) && (SDCard_FatSectWrite(*held, 0u) != 0u))
            {
                status = SDCard_FAIL;
                break;                          /* a FAT write that failed: no FAT read failed */
            }
            *held = sect;
        }
        if ((held == 0) && !SDCard_BLOCK_ADDRESSED())
        {
            p = (uint8*)old + x;                /* read into *old's own bytes (no buffer of its own: a stack choice) */
            if (((x == 0u) || (n == 1u)) &&     /* the entry, or each byte of a straddling one */
                (SDCard_ReadData(sect, (uint16)(at & SDCard_SECT_MASK), p, (uint16)n) != 0u))
            {
                p = 0;
            }
        }
        else
        {
            p = SDCard_ReadAt(sect, (uint16)(at & SDCard_SECT_MASK));  /* nothing sent when buffered */
        }
        if (p == 0)
        {
            SDCard_FatFail = 1u;
            status = SDCard_FAIL;
            break;                              /* nothing changed in a sector not held */
        }
        acc |= (uint32)(*p & mask) << (8u * x);
        if (held != 0)
        {
            *p = (uint8)((*p & ~mask) | (value & mask));
        }
        value >>= 8;
        mask >>= 8;
    }
    if (n == 1u)
    {
        (void)SDCard_SetSize(2u);               /* refused: the next entry read fails */
    }
    *old = acc >> shift;
    return status;
}

/* ---- Links and free clusters --------------------------------------------- */

/* The cluster after cluster Fat of the volume in its chain, or
 * SDCard_FatEnd: at the chain's end, and when the entry did not answer or
 * holds the bad-cluster mark (SDCard_FatFail set: a chain that ends in a
 * bad cluster is not appended to). */
static uint32 SDCard_FollowLink(uint32 Fat)
{
    uint32 raw;

    if (SDCard_FatEntry(Fat, 0u, &raw, 0) != 0u)
    {
        return SDCard_FatEnd;
    }
    SDCard_FatFail |= SDCard_IsBad(raw);        /* the mark stays: no link overwrites it */
    return SDCard_FatLink(raw);
}

/* The first free cluster from SDCard_EmptyFat on, going on from cluster 2
 * past the last one, so that every cluster is examined once whatever the
 * start (a hint from the FSInfo sector, another volume's value, the one
 * after the last cluster). SDCard_EmptyFat moves along and stays at the
 * cluster found, the next search's start (the caller marks it). 0 when the
 * volume is full or an entry did not answer (SDCard_FatFail set). */
static uint32 SDCard_FindFree(void)
{
    uint32 left;
    uint32 raw;

    for (left = SDCard_ClusterCount; left != 0u; left--)
    {
        if (SDCard_NoCluster(SDCard_EmptyFat) != 0u)
        {
            SDCard_EmptyFat = 2u;               /* no cluster of the volume (past the last, 0, 1): the first */
        }
        if (SDCard_FatEntry(SDCard_EmptyFat, 0u, &raw, 0) != 0u)
        {
            return 0u;
        }
        if ((raw & SDCard_FAT32_LINK) == 0u)    /* free: every type's free value, the reserved bits aside */
        {
            return SDCard_EmptyFat;
        }
        SDCard_EmptyFat++;
    }
    return 0u;                                  /* every cluster examined: volume full */
}

/* The link of cluster FatNum, or for FatNum 0 a free cluster; SDCard_FatEnd
 * for a FatNum that is no cluster of the volume (nothing is read). The
 * block length is the entry width for both (one setting: a size choice). */
uint32 SDCard_FatTrack(uint32 FatNum)
{
    if ((FatNum != 0u) && (SDCard_NoCluster(FatNum) != 0u))
    {
        return SDCard_FatEnd;
    }
    (void)SDCard_SetSize(SDCard_FatEntrySize);  /* refused: the entry reads fail */
    return (FatNum != 0u) ? SDCard_FollowLink(FatNum) : SDCard_FindFree();
}

/* ---- The FSInfo hint and FAT failures ------------------------------------ */

/* FAT32: before the first FAT change of a mount, the FSInfo sector's
 * next-free hint becomes the free-cluster search's start (SDCard_FindFree
 * starts from cluster 2 when it is no cluster of the volume) and its free
 * count becomes "unknown" (all ones), which every reader recomputes, so
 * that no stale count is left behind. The hint stays: a hint that names a
 * taken cluster is still a good start, and it is what the FAT
 * documentation says systems store (the last cluster they took). 0, or
 * SDCard_FAIL when the sector could not be read or written: the FAT must
 * then stay as it is, and the next change tries again. */
static uint8 SDCard_UseFsInfo(void)
{
    uint32 address = SDCard_FsInfo;
    uint8* p;
    uint8 x;

    if (address == 0u)
    {
        return 0u;                              /* done for this mount, or no FSInfo */
    }
    p = SDCard_ReadAt(address, SDCard_FSI_STRUCT_SIG);     /* the structure signature, then the two fields */
    if (p == 0)
    {
        return SDCard_FAIL;
    }
    if (SDCard_LoadLe(p, 4u) == SDCard_FSI_STRUCT_SIGNATURE)
    {
        SDCard_EmptyFat = SDCard_LoadLe(p + SDCard_FSI_NEXT_FREE, 4u);
        for (x = SDCard_FSI_FREE_COUNT; x < SDCard_FSI_NEXT_FREE; x++)
        {
            p[x] = 0xFFu;
        }
        if (SDCard_PutSect(address, 1u) != 0u)  /* in the reserved area */
        {
            return SDCard_FAIL;
        }
    }
    SDCard_FsInfo = 0u;                         /* once per mount */
    return 0u;
}

/* An open file's handle records a FAT that did not answer (every caller
 * holds a file handle, 0 or 1). */
void SDCard_NoteFatFail(uint8 Fptr)
{
    if (SDCard_FatFail != 0u)
    {
        SDCard_FileError[Fptr] |= SDCard_ERR_READ;
    }
}

/* ---- Chains --------------------------------------------------------------- */

void SDCard_NextFat(uint8 Fptr)
{
    uint32 SaveFat = SDCard_CurFat[Fptr];

    if (SaveFat == SDCard_FatEnd)
    {
        return;
    }
    SDCard_FatFail = 0u;
    SDCard_CurFat[Fptr] = SDCard_FatTrack(SaveFat);
    if ((SDCard_CurFat[Fptr] == SDCard_FatEnd) && (SDCard_FatFail == 0u) &&
        ((SDCard_FileMode[Fptr] & SDCard_MODE_READ) == 0u))
    {
        SDCard_CurFat[Fptr] = SaveFat;          /* the append walks from here */
        if (SDCard_AddFat(Fptr) == 0u)
        {
            SDCard_CurFat[Fptr] = SDCard_FatTrack(SaveFat);   /* the appended cluster */
        }
        else
        {
            SDCard_CurFat[Fptr] = SDCard_FatEnd;
        }
    }
    SDCard_NoteFatFail(Fptr);
    SDCard_CurSect[Fptr] = 0u;
}

uint32 SDCard_LastFat(uint8 Fptr)
{
    uint32 n = SDCard_CurFat[Fptr];
    uint32 last = n;
    uint32 links = 0u;

    if (SDCard_CurStart[Fptr] == 0u)
    {
        return 0u;
    }
    while (n != SDCard_FatEnd)
    {
        if ((links > SDCard_ClusterCount) ||    /* a cycle: the chain has no last cluster */
            (SDCard_NoCluster(n) != 0u))       /* a start that is no cluster of the volume */
        {
            SDCard_FatFail = 1u;
            break;
        }
        last = n;
        n = SDCard_FatTrack(n);
        links++;
    }
    return last;
}

/* A new cluster is marked taken in every FAT copy before anything names
 * it: the link from the chain's last cluster (written with the mark when
 * both entries share a FAT sector), or, for a file without clusters, its
 * directory entry, which the file layer writes after this. A power cut in
 * between leaves a lost cluster at worst. */
uint8 SDCard_AddFat(uint8 Fptr)
{
    uint32 FreeNum;
    uint32 LastNum;
    uint32 held = SDCard_NO_SECT;
    uint32 old;

    SDCard_FatFail = 0u;
    if (SDCard_UseFsInfo() != 0u)
    {
        goto failed;                            /* nothing changed */
    }
    FreeNum = SDCard_FatTrack(0u);
    if (FreeNum == 0u)
    {
        goto failed;                            /* volume full, or the FAT did not answer */
    }
    LastNum = SDCard_LastFat(Fptr);
    if (SDCard_FatFail != 0u)
    {
        goto failed;                            /* the chain's end is not known */
    }
    if (FreeNum == LastNum)                     /* the chain's own last cluster, its link read as free */
    {
        SDCard_EmptyFat = FreeNum + 1u;         /* it is taken: search on behind it */
        FreeNum = SDCard_FatTrack(0u);
        if ((FreeNum == 0u) || (FreeNum == LastNum))
        {
            goto failed;                        /* around the volume back to it: no other is free */
        }
    }
    if ((SDCard_FatEntry(FreeNum, SDCard_FatEnd, &old, &held) != 0u) ||
        ((LastNum != 0u) && (SDCard_FatEntry(LastNum, FreeNum, &old, &held) != 0u)) ||
        (SDCard_FatSectWrite(held, 0u) != 0u))
    {
        goto failed;                            /* not surely taken: nothing names it */
    }
    SDCard_EmptyFat = FreeNum + 1u;             /* without a chain the caller names FreeNum, this less one */
    return 0u;

failed:
    SDCard_NoteFatFail(Fptr);
    return SDCard_FAIL;
}

/* Frees the chain from FirstFat on, up to a cluster marked bad, which is
 * never freed; 0, or SDCard_FAIL when a FAT sector could not be read or
 * written (the rest of the chain is then lost). */
uint8 SDCard_FatReclaim(uint32 FirstFat)
{
    uint32 cur = FirstFat;
    uint32 raw;
    uint32 held = SDCard_NO_SECT;
    uint32 links = 0u;

    if (SDCard_NoCluster(cur) != 0u)
    {
        return 0u;                              /* no cluster of the volume: nothing to free */
    }
    if (SDCard_UseFsInfo() != 0u)
    {
        return SDCard_FAIL;                     /* nothing freed: the chain stays whole */
    }
    for (;;)
    {
        if (SDCard_FatEntry(cur, 0u, &raw, &held) != 0u)
        {
            return SDCard_FAIL;
        }
        if (SDCard_IsBad(raw) != 0u)            /* a bad cluster stays marked: the walk ends before it */
        {
            return ((SDCard_FatEntry(cur, raw, &raw, &held) != 0u) ? (uint8)SDCard_FAIL : SDCard_FatSectWrite(held, 0u));
        }
        if (cur < SDCard_EmptyFat)
        {
            SDCard_EmptyFat = cur;
        }
        cur = SDCard_FatLink(raw);
        links++;
        if ((cur == SDCard_FatEnd) || (links > SDCard_ClusterCount))
        {
            return SDCard_FatSectWrite(held, 0u);   /* the end, or a cycle: stop after every cluster once */
        }
    }
}
