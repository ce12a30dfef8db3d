/* ========================================================================
 * SDCard_Handle - the handle tables
 *
 * State only: [0] and [1] are the two file handles, [2] (where it exists)
 * the scratch slot of directory walks. The FAT, position, directory and
 * file layers read and write them; the mount starts the scratch slot on
 * the root directory's first cluster.
 * ======================================================================== */
#ifndef SDCARD_HANDLE_H
#define SDCARD_HANDLE_H

#include "SDCard_FS.h"

/* SDCard_FileMode bits; the low nibble is the mode the file was opened with */
#define SDCard_MODE_READ            (0x01u)
#define SDCard_MODE_WRITE           (0x02u)
#define SDCard_MODE_APPEND          (0x04u)
#define SDCard_MODE_UPDATE          (0x08u)
#define SDCard_MODE_SIZE_CHANGED    (0x10u)
#define SDCard_MODE_OPENED          (0x0Fu)             /* the bits of the mode string */

/* SDCard_FileError bits */
#define SDCard_ERR_NOT_FOUND        (0x02u)
#define SDCard_ERR_SEEK             (0x04u)
#define SDCard_ERR_READ             (0x08u)
#define SDCard_ERR_WRITE            (0x10u) /* a cluster taken for its byte could not be read, or a
                                             * whole sector of its data did not reach the card; a lost
                                             * write-back: SDCard_LostImage */

extern uint32 SDCard_CurDir[2];     /* sector of the file's directory entry */
extern uint16 SDCard_CurDirOffset[2];   /* the entry's offset in that sector */
extern uint32 SDCard_CurStart[3];   /* first cluster; 0: none */
extern uint32 SDCard_CurFat[3];     /* cluster of the current position */
extern uint8  SDCard_CurSect[3];    /* sector of the position within that cluster */
extern uint32 SDCard_CurOffset[3];  /* byte position; scratch slot: the cluster a walk checks for loops */
extern uint32 SDCard_CurSize[3];    /* file size; scratch slot: the root walk's entry number */
extern uint8  SDCard_CurAttr[2];    /* attribute byte, written back with the size */
extern uint8  SDCard_FileMode[2];   /* SDCard_MODE_* bits; 0: handle free */
extern uint8  SDCard_FileError[2];  /* SDCard_ERR_* bits */

#endif /* SDCARD_HANDLE_H */
