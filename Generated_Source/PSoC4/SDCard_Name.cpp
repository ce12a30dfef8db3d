/* ========================================================================
 * SDCard_Name - 8.3 file names
 *
 * "file1.txt" becomes the 11-byte directory form "FILE1   TXT" in place:
 * name part upper case and padded to 8, extension padded to 3, no dot,
 * NUL in byte 11. The buffer must hold 12 bytes whatever the name's length.
 * ======================================================================== */
#include "SDCard_FS.h"

/* Characters no short name may hold, besides control characters and DEL.
 * A space may stand anywhere but first (the first must be a letter). */
static uint8 SDCard_Forbidden(uint8 c)
{
    static const char sBad[] = "\"*+,/:;<=>?[\\]|";
    uint32 i;

    if ((c < 0x20u) || (c == 0x7Fu))
    {
        return 1u;
    }
    for (i = 0u; sBad[i] != '\0'; i++)
    {
        if (c == (uint8)sBad[i])
        {
            return 1u;
        }
    }
    return 0u;
}

uint8 SDCard_ParseFilename(uint8* Filename)
{
    uint8 status = 0u;
    uint8 x;
    uint8 dot = 0u;                             /* 0: no dot (a dot at index 0 is never recorded) */
    uint8 nameLen;
    uint8 extLen;
    uint32 i;
    uint8 ext[3];

    for (x = 0u; Filename[x] != 0u; x++)
    {
        if ((Filename[x] >= 'a') && (Filename[x] <= 'z'))
        {
            Filename[x] = (uint8)(Filename[x] - 0x20u);
        }
        if (Filename[x] == '.')
        {
            if (dot != 0u)
            {
                status = SDCard_FAIL;           /* a second dot */
            }
            else if (x != 0u)
            {
                dot = x;
            }
        }
        else if (SDCard_Forbidden(Filename[x]) != 0u)
        {
            status = SDCard_FAIL;
        }
    }                                           /* the caller passes at most 12 characters */

    if (dot != 0u)
    {
        nameLen = dot;
        extLen = (uint8)(x - dot - 1u);
    }
    else
    {
        nameLen = x;
        extLen = 0u;
    }
    if ((Filename[0] < 'A') || (Filename[0] > 'Z') || (nameLen > 8u) || (extLen > 3u))
    {
        status = SDCard_FAIL;
    }
    if (status != 0u)
    {
        return SDCard_FAIL;
    }

    for (i = 0u; i < 3u; i++)
    {
        ext[i] = (i < extLen) ? Filename[dot + 1u + i] : (uint8)' ';   /* saved: the padding may overwrite it */
    }
    for (i = nameLen; i < 8u; i++)
    {
        Filename[i] = ' ';
    }
    for (i = 0u; i < 3u; i++)
    {
        Filename[8u + i] = ext[i];
    }
    Filename[11] = 0u;
    return 0u;
}
