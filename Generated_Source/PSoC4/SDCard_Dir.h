/* ========================================================================
 * SDCard_Dir - root directory entries and listing
 *
 * Only the root directory exists: the fixed area of FAT12/FAT16, or the
 * cluster chain of the FAT32 root, walked with the scratch slot 2. A scan
 * judges one 32-byte entry at a time in SDCard_Entry; changes to an entry
 * go through its whole directory sector in the buffer.
 * ======================================================================== */
#ifndef SDCARD_DIR_H
#define SDCARD_DIR_H

#include "SDCard_Pos.h"

/* Directory entry: 32 bytes, fields at these offsets */
#define SDCard_DIR_ENTRY_SIZE       (32u)
#define SDCard_DIR_NAME_LEN         (11u)               /* name and extension, no dot */
#define SDCard_DIR_ATTR             (11u)
#define SDCard_DIR_CLUSTER_HI       (20u)               /* FAT32 only */
#define SDCard_DIR_CLUSTER_LO       (26u)
#define SDCard_DIR_SIZE             (28u)
#define SDCard_DIR_END              (0x00u)             /* byte 0: no entry from here on */
#define SDCard_DIR_DELETED          (0xE5u)             /* byte 0: a free entry */
/* Directory entry attributes */
#define SDCard_ATTR_READ_ONLY       (0x01u)
#define SDCard_ATTR_LABEL           (0x08u) /* volume label, and part of a long name's 0x0F */
#define SDCard_ATTR_SKIP            (0x18u) /* volume label, directory: no file */

/* SDCard_FindFile selectors (1 .. 0xFFFD select the n-th file) */
#define SDCard_FIND_NAME            (0x0000u)
#define SDCard_FIND_COUNT           (0xFFFEu)
#define SDCard_FIND_FREE            (0xFFFFu)

extern uint16 SDCard_Offset;        /* with SDCard_Address, the scan's entry offset in that sector; after
                                     * a found entry the next one's place (address 0: none) */
extern uint8  SDCard_Entry[32];     /* the directory entry the scan judges */
extern uint8  SDCard_Key[12];       /* the 8.3 name a search by name looks for, with a NUL */
extern const uint8 SDCard_BlankDir[21]; /* template of a new file's entry from byte 11 on (the name is the key's) */

uint16 SDCard_FindFile(uint8 Fptr, uint16 FileNum);    /* files counted; without a volume 0, nothing read */
uint8  SDCard_Upper(uint8 c);          /* a name character in upper case (entries and the key alike) */
uint8  SDCard_NewFile(uint8 Fptr, uint8* Filename);
uint8  SDCard_FileZero(uint8 Fptr, uint8 Del);
void   SDCard_UpdateDir(uint8 Fptr);
void   SDCard_EmptyHandle(uint8 Fptr);  /* open handle back to an empty file at position 0 */
uint8* SDCard_ReadDirSect(uint8 Fptr);  /* buffers the handle's entry: the entry, or null */
uint8  SDCard_WriteDirSect(void);          /* the sector SDCard_ReadDirSect buffered, written */
uint8  SDCard_SetDirCluster(uint8 Fptr, uint32 Fat);   /* first cluster (0: and size 0) into the directory entry, sector written */

#endif /* SDCARD_DIR_H */
