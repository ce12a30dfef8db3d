/* ========================================================================
 * SDCard_Name - 8.3 file names
 * ======================================================================== */
#ifndef SDCARD_NAME_H
#define SDCARD_NAME_H

#include "SDCard_FS.h"

/* The 8.3 directory form of Filename into Key (12 bytes: 11 and a NUL): 0,
 * or SDCard_FAIL for no 8.3 name (Key then holds no name) */
uint8  SDCard_ParseFilename(const uint8* Filename, uint8* Key);

#endif /* SDCARD_NAME_H */
