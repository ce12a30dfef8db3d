/* ========================================================================
 * SDCard_Fat - FAT entries and cluster chains
 *
 * Following a link and searching for a free cluster read single entries;
 * changing entries goes through the sector buffer and reaches every FAT
 * copy (SDCard_Fat.cpp says how). Values are judged in one place: an
 * end-of-chain value, a free or reserved value, or a number beyond the
 * last cluster all read as SDCard_FatEnd, so no walk leaves the volume.
 * ======================================================================== */
#ifndef SDCARD_FAT_H
#define SDCARD_FAT_H

#include "SDCard_Mount.h"

/* FAT32 FSInfo sector: the structure signature at byte 484, then the free
 * count and the next-free hint */
#define SDCard_FSI_STRUCT_SIG       (484u)
#define SDCard_FSI_STRUCT_SIGNATURE (0x61417272u)
#define SDCard_FSI_FREE_COUNT       (4u)                /* from the structure signature */
#define SDCard_FSI_NEXT_FREE        (8u)

extern uint8  SDCard_FatFail;       /* set by a FAT entry read that got no answer, or a link read as bad */

uint32 SDCard_FatLink(uint32 raw);      /* a stored value as the next cluster, or SDCard_FatEnd */
uint32 SDCard_FatTrack(uint32 FatNum);  /* the link of cluster FatNum, or for 0 a free cluster */
void   SDCard_NextFat(uint8 Fptr);      /* the handle's position into its next cluster, appended if it may grow */
uint32 SDCard_LastFat(uint8 Fptr);      /* the chain's last cluster from the position on; 0: no chain */
/* A free cluster marked taken at the chain's end (every FAT copy); for a
 * handle without a chain the caller then names it in the directory entry:
 * it is SDCard_EmptyFat less one. 0, or SDCard_FAIL. */
uint8  SDCard_AddFat(uint8 Fptr);
void   SDCard_NoteFatFail(uint8 Fptr);  /* an open handle records a FAT that did not answer */
uint8  SDCard_FatReclaim(uint32 FirstFat);  /* frees the chain up to a bad mark: 0, or SDCard_FAIL */
/* Every further FAT copy made equal to the first: each sector that differs
 * is rewritten from the first copy's. For a writable open of a file without
 * a cluster, the state a cut inside a truncation or a first cluster's
 * allocation leaves, with the copies different where no later change need
 * come. 0, or SDCard_FAIL when a sector could not be read or written. */
uint8  SDCard_MatchFats(void);

#endif /* SDCARD_FAT_H */
