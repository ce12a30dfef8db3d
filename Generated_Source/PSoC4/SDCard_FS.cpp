/* ========================================================================
 * SDCard_FS - driver state
 *
 * Every variable of the driver lives here. All start at zero, cleared by
 * the start-up code: the driver has no initialised data (none to copy at
 * start-up, a size choice). What a volume needs non-zero (FAT entry size,
 * end-of-chain value, file count limit, free-cluster search start) its
 * mount sets; nothing reads them before a volume is mounted.
 * ======================================================================== */
/* The one file that includes every layer: it defines their variables. */
#include "SDCard_File.h"

/* The definitions are ordered by width, the narrowest first, and marked to
 * be placed in that order (the optimiser would otherwise sort them by first
 * use): one base register then reaches every scalar with the short offsets
 * of byte, halfword and word loads. A size layout (some 200 bytes of the
 * board image): the order says nothing about what belongs together. */
#if defined(__has_attribute) && __has_attribute(no_reorder)
#define SDCard_IN_ORDER     __attribute__((no_reorder))
#else
#define SDCard_IN_ORDER     /* a compiler without it (clang of the fuzz build) places them its own way */
#endif

/* ---- Bytes ---------------------------------------------------------------- */

/* In the order that measured smallest (a size layout, 40 bytes of the
 * board image): the compiler picks its base registers by it. */
uint8  SDCard_CurSect[3] SDCard_IN_ORDER;
uint8  SDCard_Speed SDCard_IN_ORDER = 0u;
uint8  SDCard_CardBusy SDCard_IN_ORDER = 0u;
uint8  rbuff SDCard_IN_ORDER = 0u;
uint8  SDCard_DirtyFlag SDCard_IN_ORDER = 0u;
uint8  SDCard_BuffOwner SDCard_IN_ORDER = 0u;
uint8  SDCard_CurAttr[2] SDCard_IN_ORDER;
/* Nothing in the firmware reads it back: a failed write reaches the
 * application through the call that made it, or the close of the handle
 * whose data it was. It is kept (used) so that a debugger or the emulator
 * can see that one failed. */
uint8  SDCard_WriteFail SDCard_IN_ORDER __attribute__((used)) = 0u;
uint8  SDCard_SizeFail SDCard_IN_ORDER = 0u;
uint8  SDCard_ClusterSize SDCard_IN_ORDER = 0u;
uint8  SDCard_FatCount SDCard_IN_ORDER = 0u;
uint8  SDCard_FatFail SDCard_IN_ORDER = 0u;
uint8  SDCard_FatEntrySize SDCard_IN_ORDER = 0u;
uint8  SDCard_FileMode[2] SDCard_IN_ORDER;
uint8  SDCard_FileError[2] SDCard_IN_ORDER;
uint8  SDCard_CardType SDCard_IN_ORDER = 0u;
uint8  SDCard_LostImage SDCard_IN_ORDER = 0u;

/* ---- Halfwords -------------------------------------------------------------- */

uint16 SDCard_DirSize SDCard_IN_ORDER = 0u;
uint16 SDCard_RootEntries SDCard_IN_ORDER = 0u;
uint16 SDCard_DataCrc SDCard_IN_ORDER = 0u;
uint16 SDCard_Offset SDCard_IN_ORDER = 0u;
uint16 SDCard_CurDirOffset[2] SDCard_IN_ORDER;

/* ---- Words ------------------------------------------------------------------ */

/* A word load reaches 124 bytes past its base with a short offset: the
 * words used most come first, in the order that measured smallest (a size
 * layout, 32 bytes of the board image), the rarely used ones after them. */
uint32 SDCard_CurSize[3] SDCard_IN_ORDER;
uint8* SDCard_Buffer1 SDCard_IN_ORDER = 0;
uint8* SDCard_Buffer2 SDCard_IN_ORDER = 0;
uint32 SDCard_BuffLoc SDCard_IN_ORDER = 0u;
uint32 SDCard_Address SDCard_IN_ORDER = 0u;
uint32 SDCard_Fat1Start SDCard_IN_ORDER = 0u;
uint32 SDCard_DirStart SDCard_IN_ORDER = 0u;
uint32 SDCard_DataStart SDCard_IN_ORDER = 0u;
uint32 SDCard_FatEnd SDCard_IN_ORDER = 0u;
uint32 SDCard_EmptyFat SDCard_IN_ORDER = 0u;
uint32 SDCard_ClusterCount SDCard_IN_ORDER = 0u;
uint32 SDCard_AreaSize SDCard_IN_ORDER = 0u;
uint32 SDCard_CurDir[2] SDCard_IN_ORDER;
uint32 SDCard_CurStart[3] SDCard_IN_ORDER;
uint32 SDCard_CurFat[3] SDCard_IN_ORDER;
uint32 SDCard_CurOffset[3] SDCard_IN_ORDER;

/* Fewer uses: beyond the short reach */
uint32 SDCard_Reply SDCard_IN_ORDER = 0u;
uint32 SDCard_MemoryStart SDCard_IN_ORDER = 0u;
uint32 SDCard_Fat2Start SDCard_IN_ORDER = 0u;
uint32 SDCard_DirFat SDCard_IN_ORDER = 0u;
uint32 SDCard_PartLast SDCard_IN_ORDER = 0u;
uint32 SDCard_FsInfo SDCard_IN_ORDER = 0u;

/* ---- Blocks ----------------------------------------------------------------- */

/* Template of a new directory entry from byte 11 on: the name is the key's,
 * no bytes of it kept here (a size choice) */
const uint8 SDCard_BlankDir[21] = {          /* in flash: no initialised data */
    0x20u,              /* attribute: archive */
    0x18u,              /* name and extension shown in lower case */
    0x4Fu,              /* creation time, 790 ms */
    0xACu, 0x4Eu,       /* creation time 09:53:24 */
    0x36u, 0x31u,       /* creation date 2004-09-22 */
    0x36u, 0x31u,       /* last access date 2004-09-22 */
    0x00u, 0x00u,       /* first cluster, high half */
    0x86u, 0x7Bu,       /* last write time 15:28:12 */
    0x30u, 0x31u,       /* last write date 2004-09-16 */
    0x00u, 0x00u,       /* first cluster, low half */
    0x00u, 0x00u, 0x00u, 0x00u  /* size */
};

/* The name an open searches for, and the directory entry a scan judges
 * (the key first measured 12 bytes smaller: a size layout) */
uint8  SDCard_Key[12] SDCard_IN_ORDER;
uint8  SDCard_Entry[32] SDCard_IN_ORDER;

/* The sector buffer: bytes 0..255 and 256..511 of the buffered sector */
uint8  SDCard_SectBuf1[256] SDCard_IN_ORDER;
uint8  SDCard_SectBuf2[256] SDCard_IN_ORDER;
