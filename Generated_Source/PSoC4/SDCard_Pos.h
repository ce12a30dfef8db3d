/* ========================================================================
 * SDCard_Pos - file positions and sector addresses
 *
 * A position is three values that move in step (SDCard_Handle.h): the byte
 * offset, the cluster holding that byte and the sector index inside the
 * cluster (SDCard_Pos.cpp has the one exception at a cluster's end).
 * ======================================================================== */
#ifndef SDCARD_POS_H
#define SDCARD_POS_H

#include "SDCard_Fat.h"

extern uint32 SDCard_Address;       /* result of address computations and directory scans: a sector */

void   SDCard_GetAddress(uint8 Fptr, uint8 mode);   /* the position's sector into SDCard_Address */

#endif /* SDCARD_POS_H */
