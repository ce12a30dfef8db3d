/* ========================================================================
 * SDCard_Name - 8.3 file names
 *
 * "file1.txt" becomes the 11-byte directory form "FILE1   TXT" in the key:
 * name part upper case and padded to 8, extension padded to 3, no dot,
 * NUL in byte 11. The caller's name is only read.
 * ======================================================================== */
#include "SDCard_Name.h"
#include "SDCard_Dir.h"                 /* the entry's name length, the upper case of its names */

/* Characters no short name may hold, besides control characters (DEL is
 * in the list). A space may stand anywhere but first (the first must be a
 * letter). */
static uint8 SDCard_Forbidden(uint8 c)
{
    static const char sBad[] = "\"*+,/:;<=>?[\\]|\x7F";
    uint32 i;

    if (c < 0x20u)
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

/* One pass: each character, in upper case, goes to the next place of its
 * part in Key, which starts as spaces (the padding); the first dot moves
 * on to the extension's places. The first character refused ends the
 * parse (Key then holds no name: nothing reads it). */
SDCard_KEEP uint8 SDCard_ParseFilename(const uint8* Filename, uint8* Key)
{
    uint32 pos = 0u;                            /* words, not bytes: no narrowing (a size choice) */
    uint32 end = 8u;                            /* the name part's end; the extension's (11) after the dot */
    uint8 c;
    uint32 x;

    for (x = 0u; x < SDCard_DIR_NAME_LEN; x++)
    {
        Key[x] = ' ';
    }
    for (x = 0u; Filename[x] != 0u; x++)
    {
        c = SDCard_Upper(Filename[x]);
        if ((c == '.') && (end == 8u))
        {
            pos = 8u;                           /* the first dot: the extension follows */
            end = SDCard_DIR_NAME_LEN;
        }
        else if ((pos == end) || (c == '.') || (SDCard_Forbidden(c) != 0u))
        {
            return SDCard_FAIL;                 /* a part too long, a second dot, a forbidden character */
        }
        else
        {
            Key[pos] = c;
            pos++;
        }
    }
    Key[SDCard_DIR_NAME_LEN] = 0u;
    /* a dot first leaves a space there */
    return ((Key[0] < 'A') || (Key[0] > 'Z')) ? (uint8)SDCard_FAIL : 0u;
}
