/* ========================================================================
 * SDCard_Dir - root directory entries and listing
 *
 * The scan reads one 32-byte entry at a time into SDCard_Entry: straight
 * from a byte-addressed card (block length 32), through the sector buffer
 * from a block-addressed one (one block read per directory sector), and
 * judges it there; an open's search key waits in SDCard_Key. Changes to
 * an entry go through the whole directory sector in the buffer. Only the root
 * directory exists: the fixed area of FAT12/FAT16, or the cluster chain of
 * the FAT32 root, walked with the scratch slot 2.
 *
 * Entry states by byte 0: 0x00 ends the directory, 0xE5 is deleted, a
 * letter (either case: names are compared in upper case) with neither the
 * volume-label nor the directory attribute is a file; anything else (long
 * names, other first characters) is skipped. A search by name finds any
 * entry of that name but a volume label, a directory too, so that a file
 * never takes a directory's name; a label is no name of the directory. The
 * FAT32 root walk stops at a loop as soon as it comes back to a cluster it
 * kept: the scratch slot's offset (no file's) holds the cluster reached after
 * 1, 2, 4, 8 ... links, so that any loop is found before the walk has gone
 * three times the chain's length (a chain without a loop ends within the
 * volume's clusters: no count of links is needed).
 * ======================================================================== */
#include "SDCard_Dir.h"

/* ---- Scan ----------------------------------------------------------------- */

/* Moves the scan to the next entry, its place into SDCard_Address and
 * SDCard_Offset; address 0 at the end of the directory (sector 0 holds no
 * directory: no flag of its own, a size choice). The place moves on from
 * the last one: a sector every 16 entries, within a FAT32 cluster and
 * across the fixed area alike, and a new cluster's first sector (a running
 * place, not one computed from the entry number: a size choice). The
 * scratch slot's size counts the entries of either root (a global, not a
 * local passed around, and the word nearest the variables' base: a size
 * choice). */
static void SDCard_NextEntry(void)
{
    uint32 y = ++SDCard_CurSize[2];

    /* the fixed area's end, reached one by one; a FAT32 root has 0 fixed
     * entries (the mount's test of the type), which the count from 1 on
     * never meets: one compare for either root (a size choice) */
    if (y == SDCard_RootEntries)
    {
        SDCard_Address = 0u;
        return;
    }
    SDCard_Offset = (uint16)((y & 15u) * SDCard_DIR_ENTRY_SIZE);   /* 16 entries a sector */
    if ((y & 15u) != 0u)
    {
        return;                                 /* the same sector */
    }
    SDCard_Address++;
    if (SDCard_CurStart[2] != 0u)
    {
        SDCard_CurSect[2]++;
        if (SDCard_CurSect[2] == SDCard_ClusterSize)
        {
            SDCard_CurSect[2] = 0u;
            SDCard_CurFat[2] = SDCard_FatTrack(SDCard_CurFat[2]);  /* the walk never grows the directory */
            if ((SDCard_CurFat[2] == SDCard_FatEnd) || (SDCard_CurFat[2] == SDCard_CurOffset[2]))
            {
                SDCard_Address = 0u;            /* the end, or a cluster seen before: a loop */
                return;
            }
            /* y entries fill a power-of-two number of clusters exactly when y
             * is a power of two (clusters of 2^n sectors, 16 entries each) */
            if ((y & (y - 1u)) == 0u)
            {
                SDCard_CurOffset[2] = SDCard_CurFat[2];   /* the cluster after 1, 2, 4, ... links */
            }
            SDCard_GetAddress(2u, 1u);          /* the new cluster's first sector */
        }
    }
}

/* A name character as upper case: some tools store short names in lower case. */
uint8 SDCard_Upper(uint8 c)
{
    return (uint8)(((c >= 'a') && (c <= 'z')) ? (c - 0x20u) : c);
}

/* Non-zero when the entry in SDCard_Entry matches the scan's selector;
 * *count counts the files seen. */
static uint8 SDCard_Judge(uint16 FileNum, uint32* count)
{
    uint8* e = SDCard_Entry;
    uint32 x;                                   /* a word: no narrowing in the loop (a size choice) */
    uint8 attr = e[SDCard_DIR_ATTR];

    /* A live entry: a letter of either case (bit 5 set turns A..Z into
     * a..z, one range test: a size choice) without the label bit (volume
     * labels, and long names' 0x0F). A search by name judges these alone
     * (its key starts with a letter), the file count those of them that
     * are no directory. */
    if (((uint8)((e[0] | 0x20u) - 'a') < 26u) && ((attr & SDCard_ATTR_LABEL) == 0u))
    {
        if (FileNum == SDCard_FIND_NAME)
        {
            for (x = 0u; x < SDCard_DIR_NAME_LEN; x++)
            {
                if (SDCard_Upper(e[x]) != SDCard_Key[x])
                {
                    return 0u;
                }
            }
            return 1u;
        }
        if ((attr & SDCard_ATTR_SKIP) == 0u)
        {
            (*count)++;
            return (uint8)(*count == FileNum);  /* n-th file; the count mode never gets there */
        }
    }
    if ((FileNum == SDCard_FIND_FREE) && ((e[0] == SDCard_DIR_DELETED) || (e[0] == SDCard_DIR_END)))
    {
        return 1u;                              /* not counted: no one reads this search's count */
    }
    return 0u;
}

/* Reads the entry at the scan's place into SDCard_Entry; 0, or SDCard_FAIL
 * with nothing read. */
static uint8 SDCard_ReadScanEntry(void)
{
    (void)SDCard_SetSize(SDCard_DIR_ENTRY_SIZE);    /* refused: the read fails without data phase */
    return SDCard_ReadBytes(SDCard_Address, SDCard_Offset, SDCard_Entry, SDCard_DIR_ENTRY_SIZE);
}

/* The found entry becomes the open handle's file. */
static void SDCard_TakeEntry(uint8 Fptr)
{
    uint8* e = SDCard_Entry;
    /* the high half counts on FAT32 only (FAT12/16 keep other data there) */
    uint32 Fat = (SDCard_FatEntrySize == 4u) ? (SDCard_LoadLe(e + SDCard_DIR_CLUSTER_HI, 2u) << 16) : 0u;

    Fat += SDCard_LoadLe(e + SDCard_DIR_CLUSTER_LO, 2u);
    SDCard_CurStart[Fptr] = Fat;
    SDCard_CurFat[Fptr] = (Fat == 0u) ? 0u : SDCard_FatLink(Fat);   /* a damaged start leads nowhere */
    SDCard_CurDir[Fptr] = SDCard_Address;
    SDCard_CurDirOffset[Fptr] = SDCard_Offset;
    SDCard_CurSize[Fptr] = SDCard_LoadLe(e + SDCard_DIR_SIZE, 4u);
    SDCard_CurAttr[Fptr] = e[SDCard_DIR_ATTR];
}

/* Walks the root from its first entry to the first that matches FileNum:
 * 0 with it in SDCard_Entry (and, for handle 0 or 1, in the handle's table
 * entries) and the next entry's place in SDCard_Address and SDCard_Offset
 * (address 0 when it was the last); else the handle's error bits, not
 * found at the end of the directory, read as well when an entry or a FAT
 * read did not answer. *count counts the files seen. */
static uint8 SDCard_Scan(uint8 Fptr, uint16 FileNum, uint32* count)
{
    uint8 found;

    SDCard_FatFail = 0u;
    SDCard_CurFat[2] = SDCard_CurStart[2];      /* set for a fixed root too, which never reads them: no test */
    SDCard_CurOffset[2] = SDCard_CurStart[2];
    SDCard_CurSect[2] = 0u;
    SDCard_CurSize[2] = 0u;
    SDCard_Address = SDCard_DirStart;           /* entry 0 of either root: the mount's first root sector */
    SDCard_Offset = 0u;
    do
    {
        if (SDCard_ReadScanEntry() != 0u)
        {
            return (uint8)(SDCard_ERR_READ | SDCard_ERR_NOT_FOUND);  /* judge nothing that was not read */
        }
        found = SDCard_Judge(FileNum, count);
        if ((found != 0u) && (Fptr < 2u))
        {
            SDCard_TakeEntry(Fptr);             /* the entry's own place: before the next one's */
        }
        SDCard_NextEntry();                     /* for a found entry too: its FAT read, the next place */
        if (found != 0u)
        {
            return 0u;
        }
        /* the end marker ends the walk for every selector: the free-entry
         * search has just taken it, no other can match it */
    } while ((SDCard_Address != 0u) && (SDCard_Entry[0] != SDCard_DIR_END));
    /* the walk ended on a FAT that did not answer: read as well */
    return (uint8)((SDCard_FatFail * SDCard_ERR_READ) | SDCard_ERR_NOT_FOUND);  /* it is 0 or 1: no branch */
}

uint16 SDCard_FindFile(uint8 Fptr, uint16 FileNum)
{
    uint32 count = 0u;                        /* a word: no narrowing at each file (a size choice); returned as its low half */
    uint8 errors;

    if (SDCard_VolumeMounted() == 0u)
    {
        return 0u;                              /* no volume, no files: nothing read */
    }
    (void)SDCard_WriteBack();                  /* a failure is reported by the owner's close */
    errors = SDCard_Scan(Fptr, FileNum, &count);
    if (Fptr < 2u)
    {
        SDCard_FileError[Fptr] |= errors;       /* the listing tells a found file by the count */
    }
    SDCard_BuffLoc = SDCard_NO_SECT;
    return (uint16)count;
}

/* ---- Entry changes -------------------------------------------------------- */

uint8* SDCard_ReadDirSect(uint8 Fptr)
{
    return SDCard_ReadAt(SDCard_CurDir[Fptr], SDCard_CurDirOffset[Fptr]);
}

/* The directory sector SDCard_ReadDirSect buffered back to the card: its
 * number is the buffer's own (no handle's entry looked up, a size choice). */
uint8 SDCard_WriteDirSect(void)
{
    return SDCard_WriteSect(SDCard_BuffLoc);
}
/* Stores the first cluster in the handle's directory entry (cluster 0, a
 * truncation, with size 0: one sector access for both) and writes the
 * directory sector; 0, or SDCard_FAIL when the sector could not be read
 * or written. */
uint8 SDCard_SetDirCluster(uint8 Fptr, uint32 Fat)
{
    uint8* p = SDCard_ReadDirSect(Fptr);

    if (p == 0)
    {
        SDCard_FatFail = 1u;
        return SDCard_FAIL;
    }
    if (Fat == 0u)
    {
        SDCard_StoreLe(p + SDCard_DIR_SIZE, 0u, 4u);    /* a truncation: no cluster, no size */
    }
    SDCard_StoreLe(p + SDCard_DIR_CLUSTER_LO, Fat, 2u);
    if (SDCard_FatEntrySize == 4u)
    {
        SDCard_StoreLe(p + SDCard_DIR_CLUSTER_HI, Fat >> 16, 2u);
    }
    return SDCard_WriteDirSect();
}


/* An open handle's table entries back to an empty file at position 0. */
void SDCard_EmptyHandle(uint8 Fptr)
{
    SDCard_CurStart[Fptr] = 0u;
    SDCard_CurFat[Fptr] = 0u;
    SDCard_CurSize[Fptr] = 0u;
    SDCard_CurOffset[Fptr] = 0u;
    SDCard_CurSect[Fptr] = 0u;
}

uint8 SDCard_NewFile(uint8 Fptr, uint8* Filename)
{
    uint8* p;
    uint8 x;

    SDCard_FileError[Fptr] &= (uint8)~SDCard_ERR_NOT_FOUND;
    (void)SDCard_FindFile(Fptr, SDCard_FIND_FREE);
    if ((SDCard_FileError[Fptr] & SDCard_ERR_NOT_FOUND) != 0u)
    {
        return SDCard_NO_HANDLE;                /* directory full or unreadable */
    }
    /* Taking the end marker's slot: the entry after it becomes the end, so
     * that no stale entry behind it comes to life. It goes to the card before
     * the new entry (an entry already 0x00, as on a clean card, costs no write). */
    if ((SDCard_Entry[0] == SDCard_DIR_END) && (SDCard_Address != 0u))
    {
        p = SDCard_ReadAt(SDCard_Address, SDCard_Offset);   /* the scan left the next entry's place there */
        if (p == 0)
        {
            return SDCard_NO_HANDLE;
        }
        if (*p != SDCard_DIR_END)
        {
            *p = SDCard_DIR_END;
            if (SDCard_WriteSect(SDCard_Address) != 0u)
            {
                return SDCard_NO_HANDLE;
            }
        }
    }
    p = SDCard_ReadDirSect(Fptr);
    if (p == 0)
    {
        return SDCard_NO_HANDLE;
    }
    for (x = 0u; x < SDCard_DIR_ENTRY_SIZE; x++)   /* name and template in one loop: no copy call (a size choice) */
    {
        p[x] = (x < SDCard_DIR_NAME_LEN) ? Filename[x] : SDCard_BlankDir[x - SDCard_DIR_NAME_LEN];   /* the key lies outside the buffer */
    }
    SDCard_CurAttr[Fptr] = 0u;                  /* the next size update writes attribute 0x00 */
    SDCard_EmptyHandle(Fptr);
    return (SDCard_WriteDirSect() == 0u) ? Fptr : (uint8)SDCard_NO_HANDLE;
}

/* The entry loses its first cluster and size before the chain is freed,
 * so that no power cut leaves it naming a free cluster; 0, or SDCard_FAIL
 * when the entry or the FAT could not be changed. An entry without a
 * cluster is what a cut inside a truncation or a first allocation leaves:
 * the FAT copies are matched instead (SDCard_MatchFats). */
uint8 SDCard_FileZero(uint8 Fptr, uint8 Del)
{
    uint32 first = SDCard_CurStart[Fptr];

    (void)Del;                                  /* always a truncation to size 0 */
    if (SDCard_SetDirCluster(Fptr, 0u) != 0u)   /* cluster and size */
    {
        return SDCard_FAIL;
    }
    SDCard_EmptyHandle(Fptr);                   /* the freed chain is never written again */
    return (first != 0u) ? SDCard_FatReclaim(first) : SDCard_MatchFats();  /* none: a cut may have left one */
}

void SDCard_UpdateDir(uint8 Fptr)
{
    uint8* p = SDCard_ReadDirSect(Fptr);

    if (p == 0)
    {
        return;                                 /* the size stays due */
    }
    p[SDCard_DIR_ATTR] = SDCard_CurAttr[Fptr];
    SDCard_StoreLe(p + SDCard_DIR_SIZE, SDCard_CurSize[Fptr], 4u);
    if (SDCard_WriteDirSect() == 0u)
    {
        SDCard_FileMode[Fptr] &= (uint8)~SDCard_MODE_SIZE_CHANGED;
    }                                           /* else the size stays due: the close fails */
}

/* ---- Listing -------------------------------------------------------------- */

uint16 SDCard_GetFileCount(void)
{
    return SDCard_FindFile(2u, SDCard_FIND_COUNT);
}

uint8* SDCard_GetFilename(uint16 Entry)
{
    uint8* name = SDCard_Buffer2 + 16;
    uint8* e = SDCard_Entry;
    uint32 x;                                   /* a word: no narrowing in the loop (a size choice) */

    (void)SDCard_WriteBack();                  /* the name goes into the buffer; a failure is the owner's */
    SDCard_BuffLoc = SDCard_NO_SECT;
    /* 1 .. 0xFFFE: 0xFFFF, which a root of 65535 entries allows, selects
     * the free-entry search and would name a deleted entry. The walk stops
     * at the file it counts to: fewer files, a read that did not answer or
     * no volume leave the count below it. */
    if (((uint16)(Entry + 1u) > 1u) && (Entry <= SDCard_DirSize) &&     /* 0, 0xFFFF: 1, 0 (no constant) */
        (SDCard_FindFile(2u, Entry) == Entry))
    {
        /* name and extension in one loop, the extension one place on; then
         * the dot between them (a size choice) */
        for (x = 0u; x < SDCard_DIR_NAME_LEN; x++)
        {
            name[x + (uint32)(x >= 8u)] = e[x];
        }
        name[8] = (uint8)'.';
        name[12] = 0u;
    }
    else
    {
        name[0] = 0u;
    }
    return name;
}
