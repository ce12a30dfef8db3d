/* ========================================================================
 * SDCard_File - file handles and stream interface
 *
 * The public stream calls (SDCard_FS.h) of SDCard_File.cpp and the block
 * write SDCard_fwrite of SDCard_Write.cpp, which share these steps.
 * ======================================================================== */
#ifndef SDCARD_FILE_H
#define SDCARD_FILE_H

#include "SDCard_Dir.h"
#include "SDCard_Name.h"

uint8  SDCard_PutReady(uint8 Fptr);     /* checks and cluster step ahead of a byte: 0, or SDCard_FAIL */
uint8  SDCard_OwnLoss(uint8 Fptr);      /* buffer written back: non-zero when this handle's bytes were lost */

#endif /* SDCARD_FILE_H */
