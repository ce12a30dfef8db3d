/* ========================================================================
 * SDCard_File - file handles and stream interface
 *
 * Two handles, 0 and 1; 2 means no file. A handle is taken while its mode
 * byte is non-zero. Every byte passes through the one sector buffer, which
 * both handles share: a flush through one handle writes the other's
 * pending sector too. Bytes reach the card when the position leaves the
 * buffered sector, at SDCard_fflush and at SDCard_fclose; the directory
 * entry's size only at the last two.
 * ======================================================================== */
#include "SDCard_File.h"

/* The handle is free: its mode and errors back to 0, its position empty.
 * Its entry's place and attribute stay: every open sets them again, and
 * nothing reads them of a free handle (the one-handle check asks the mode
 * first). */
static void SDCard_FreeHandle(uint8 Fptr)
{
    SDCard_EmptyHandle(Fptr);
    SDCard_FileMode[Fptr] = 0u;
    SDCard_FileError[Fptr] = 0u;
}

/* Mode bits of a mode string; 0 unless it holds exactly one of r, w, a. */
static uint8 SDCard_ParseMode(const uint8* Mode)
{
    static const char sLetters[] = "rwa+";      /* bit i of the mode is letter i */
    uint8 bits = 0u;
    uint32 count = 0u;                          /* words: no narrowing in the loop (a size choice) */
    uint32 i;

    for (; *Mode != 0u; Mode++)
    {
        for (i = 0u; i < 4u; i++)
        {
            if (*Mode == (uint8)sLetters[i])
            {
                bits |= (uint8)(1u << i);
                count += (uint32)(i < 3u);      /* "+" only adds to the mode */
            }
        }                                       /* "b" and the like are ignored */
    }
    return (count == 1u) ? bits : 0u;
}

/* ---- Opening -------------------------------------------------------------- */

/* Finds or creates the file named by the key in SDCard_Key for the
 * chosen handle, opened with the mode bits mode; non-zero when the file
 * cannot be opened. */
static uint8 SDCard_OpenEntry(uint8 Fptr, uint8 mode)
{
    SDCard_FileError[Fptr] = 0u;                /* a new file starts without errors */
    (void)SDCard_FindFile(Fptr, SDCard_FIND_NAME);
    if ((SDCard_FileError[Fptr] & SDCard_ERR_READ) != 0u)
    {
        return SDCard_FAIL;
    }
    if ((SDCard_FileError[Fptr] & SDCard_ERR_NOT_FOUND) != 0u)
    {
        if ((mode & SDCard_MODE_READ) != 0u)
        {
            return SDCard_FAIL;                 /* "r" needs an existing file */
        }
        if (SDCard_NewFile(Fptr, SDCard_Key) == SDCard_NO_HANDLE)
        {
            return SDCard_FAIL;
        }
        return 0u;                              /* created: SDCard_ERR_NOT_FOUND is clear again */
    }
    /* By fixed index (a size choice): the handles are 0 and 1, whichever
     * this one is, and the other is open when handle 1's mode is set (this
     * one's is set already; the open takes handle 1 only with 0 taken). */
    if (((SDCard_CurAttr[Fptr] & SDCard_ATTR_SKIP) != 0u) ||
        (((SDCard_CurAttr[Fptr] & SDCard_ATTR_READ_ONLY) != 0u) && ((mode & (uint8)~SDCard_MODE_READ) != 0u)) ||
        ((SDCard_FileMode[1] != 0u) && (SDCard_CurDir[0] == SDCard_CurDir[1]) &&
         (SDCard_CurDirOffset[0] == SDCard_CurDirOffset[1])))
    {
        return SDCard_FAIL;                     /* a directory; a read-only file for writing; one entry, one handle */
    }
    if ((mode & SDCard_MODE_READ) != 0u)
    {
        return 0u;                              /* at the start of the file */
    }
    if ((mode & SDCard_MODE_WRITE) != 0u)
    {
        return SDCard_FileZero(Fptr, 0u);       /* truncate; a failed one opens nothing */
    }
    else
    {
        (void)SDCard_fseek(Fptr, SDCard_CurSize[Fptr]);     /* append: to the end */
    }
    return 0u;
}

/* The open's first phase: the name, parsed into its 8.3 form, becomes the
 * search key in SDCard_Key; non-zero when the mode, the name or the volume
 * refuse the open (nothing written then). A name of more than 12
 * characters is no 8.3 name: the parse refuses it. */
static uint8 SDCard_OpenKey(uint8 mode, const uint8* Filename)
{
    if ((mode == 0u) || (SDCard_VolumeMounted() == 0u) || (SDCard_ParseFilename(Filename, SDCard_Key) != 0u))
    {
        return SDCard_FAIL;
    }
    return 0u;
}

SDCard_KEEP uint8 SDCard_fopen(const uint8* Filename, const uint8* Mode)
{
    uint8 Fptr;
    uint8 mode;

    for (Fptr = 0u; (Fptr < 2u) && (SDCard_FileMode[Fptr] != 0u); Fptr++)
    {
    }
    if (Fptr == 2u)
    {
        return SDCard_NO_HANDLE;                /* both taken; nothing changed */
    }

    /* "w" is told apart before the general parse: a caller that passes it
     * as a constant (the application does) leaves the parse and the other
     * modes' code out of its image. */
    mode = ((Mode[0] == 'w') && (Mode[1] == 0u)) ? (uint8)SDCard_MODE_WRITE : SDCard_ParseMode(Mode);
    SDCard_FileMode[Fptr] = mode;               /* the open reads its bits from here: a known mode */
    if ((SDCard_OpenKey(mode, Filename) != 0u) || (SDCard_OpenEntry(Fptr, mode) != 0u))
    {
        SDCard_FreeHandle(Fptr);
        return SDCard_NO_HANDLE;
    }
    return Fptr;
}

/* ---- Writing -------------------------------------------------------------- */

/* The buffered sector goes back to the card if it changed; non-zero when
 * it held this handle's bytes and they did not get there (the byte or
 * block at hand is then not stored). The other handle's loss is that
 * handle's to report. */
uint8 SDCard_OwnLoss(uint8 Fptr)
{
    return (uint8)((SDCard_WriteBack() != 0u) && (SDCard_BuffOwner == Fptr));
}

/* A file's first cluster: marked taken in every FAT copy, then named by
 * the file's directory entry. 0, or SDCard_FAIL with the handle still
 * without a cluster (one the entry could not name is a lost cluster, and
 * the next search starts at it again). */
static uint8 SDCard_FirstCluster(uint8 Fptr)
{
    uint32 first;

    if (SDCard_AddFat(Fptr) != 0u)
    {
        return SDCard_FAIL;                     /* volume full, or the FAT did not answer */
    }
    first = SDCard_EmptyFat - 1u;               /* the cluster it took: the search goes on behind it */
    if (SDCard_SetDirCluster(Fptr, first) != 0u)
    {
        SDCard_EmptyFat = first;
        SDCard_NoteFatFail(Fptr);               /* the entry's sector did not answer */
        return SDCard_FAIL;
    }
    SDCard_CurStart[Fptr] = first;
    SDCard_CurFat[Fptr] = first;
    return 0u;
}

/* The checks and the cluster step ahead of a byte at the handle's
 * position (SDCard_fputc, SDCard_fwrite): 0 when the position then names
 * a sector of a cluster of the file, or SDCard_FAIL. */
uint8 SDCard_PutReady(uint8 Fptr)
{
    uint8 mode;
    uint32 offset;
    uint32 size;

    if (Fptr > 1u)
    {
        return SDCard_FAIL;
    }
    mode = SDCard_FileMode[Fptr];
    offset = SDCard_CurOffset[Fptr];
    size = SDCard_CurSize[Fptr];
    if ((mode <= SDCard_MODE_READ) ||                           /* free (no bits) or read-only (a reader's only bit): one test */
        (SDCard_CurFat[Fptr] == SDCard_FatEnd) ||               /* past the last cluster */
        (offset == 0xFFFFFFFFu) ||                              /* a file's size stops at 4 GiB - 1 */
        ((offset > size) && (((mode & SDCard_MODE_WRITE) == 0u) || (offset - size > 1u))))
    {
        return SDCard_FAIL;                     /* by subtraction: size + 1 wraps at 4 GiB - 1 */
    }
    if ((SDCard_CurStart[Fptr] == 0u) && (SDCard_FirstCluster(Fptr) != 0u))
    {
        return SDCard_FAIL;                     /* no first cluster: volume full or FAT unread */
    }
    if (SDCard_CurSect[Fptr] == SDCard_ClusterSize)
    {
        if (SDCard_OwnLoss(Fptr) != 0u)
        {
            return SDCard_FAIL;                 /* written back before the chain grows: its loss is this call's */
        }
        SDCard_NextFat(Fptr);                   /* into the next cluster, appended if the file may grow */
        if (SDCard_CurFat[Fptr] == SDCard_FatEnd)
        {
            return SDCard_FAIL;                 /* past the last cluster, or the volume is full */
        }
    }
    return 0u;
}

SDCard_KEEP uint8 SDCard_fputc(uint8 Data, uint8 Fptr)
{
    uint8 grow;
    uint32 offset;

    if (SDCard_PutReady(Fptr) != 0u)
    {
        return SDCard_FAIL;
    }
    offset = SDCard_CurOffset[Fptr];
    grow = (uint8)(offset == SDCard_CurSize[Fptr]);

    SDCard_GetAddress(Fptr, 0u);
    if (SDCard_Address != SDCard_BuffLoc)
    {
        if (SDCard_OwnLoss(Fptr) != 0u)
        {
            return SDCard_FAIL;
        }
        if (SDCard_ReadSect(SDCard_Address) != 0u)  /* read before write, always */
        {
            if ((grow != 0u) && (SDCard_CurSect[Fptr] == 0u) && ((offset & SDCard_SECT_MASK) == 0u))
            {
                /* A cluster was taken for this byte: the chain is longer
                 * than the size needs, so the close fails; a file that
                 * got no byte gives its first cluster back. */
                SDCard_FileError[Fptr] |= SDCard_ERR_WRITE;
                if (offset == 0u)
                {
                    (void)SDCard_FileZero(Fptr, 0u);    /* failed: the close fails all the same */
                }
            }
            return SDCard_FAIL;
        }
    }
    *SDCard_GetBuffPtr((uint16)(offset & SDCard_SECT_MASK)) = Data;
    /* The position one byte on, from the offset at hand (a size choice: no
     * call that loads it again). It stays on its cluster: past the last
     * sector's end the sector index is ClusterSize, and the next byte
     * moves into the next cluster (SDCard_PutReady). */
    offset++;                                   /* never wraps: SDCard_PutReady refuses a byte at 4 GiB - 1 */
    if (grow != 0u)
    {
        SDCard_CurSize[Fptr] = offset;          /* the size was the old offset: the new one, no load */
        SDCard_FileMode[Fptr] |= SDCard_MODE_SIZE_CHANGED;
    }
    SDCard_DirtyFlag = SDCard_DIRTY;            /* its only bit: a plain store (a size choice) */
    SDCard_BuffOwner = Fptr;
    SDCard_CurOffset[Fptr] = offset;
    if ((offset & SDCard_SECT_MASK) == 0u)
    {
        SDCard_CurSect[Fptr]++;                 /* the next sector */
    }
    return 0u;
}

uint8 SDCard_fputcs(const uint8* str, uint8 Fptr)
{
    uint8 result = SDCard_FAIL;                 /* an empty string writes nothing */

    while ((*str != 0u) && ((result = SDCard_fputc(*str, Fptr)) == 0u))
    {
        str++;                                  /* up to the first byte refused */
    }
    return result;
}

void SDCard_fflush(uint8 Fptr)
{
    (void)SDCard_WriteBack();                  /* a failure is reported by the owner's close */
    if ((Fptr < 2u) && ((SDCard_FileMode[Fptr] & SDCard_MODE_SIZE_CHANGED) != 0u))
    {
        SDCard_UpdateDir(Fptr);                 /* data first, then the entry */
    }
}

static_assert(SDCard_ERR_WRITE == SDCard_MODE_SIZE_CHANGED, "the close tests both with one mask");

uint8 SDCard_fclose(uint8 Fptr)
{
    uint32 lost;
    uint8 result;

    if (Fptr > 1u)
    {
        return SDCard_CLOSE_BAD_HANDLE;
    }
    if (SDCard_FileMode[Fptr] != SDCard_MODE_READ)     /* a reader's size never changes: no other bit */
    {
        SDCard_fflush(Fptr);                    /* a reader's close writes nothing, not the other's sector */
    }
    lost = SDCard_LostImage & (Fptr + 1u);      /* handle 0's bit is 1, handle 1's is 2 */
    SDCard_LostImage ^= (uint8)lost;            /* that bit cleared */
    /* One test for every mode: a reader never has these set (only a
     * writer's byte makes the buffer dirty, and its close clears it). A
     * write error and a size still due are both bit 4 (a size choice). */
    result = ((((SDCard_FileError[Fptr] | SDCard_FileMode[Fptr]) & SDCard_ERR_WRITE) | lost) != 0u)
                 ? SDCard_FAIL                  /* its data was lost, or the size never reached the entry */
                 : 0u;
    SDCard_FreeHandle(Fptr);
    return result;
}
