/* ========================================================================
 * SDCard_Sect - sector transfer, the shared sector buffer, on-card values
 *
 * One 512-byte sector buffer in two 256-byte halves belongs to no file:
 * both handles, the FAT, the directory and the mount use it in turn.
 * Rules kept by every user of the buffer:
 *  - SDCard_BuffLoc is SDCard_NO_SECT or the number of the sector the
 *    buffer images;
 *  - the dirty bit is set only right after changing that image, with the
 *    owner (the handle whose byte changed it) in SDCard_BuffOwner;
 *  - a changed image is written back before anything else enters the
 *    buffer (SDCard_ReadSect does it itself);
 *  - code that fills the buffer by other means leaves SDCard_BuffLoc at
 *    SDCard_NO_SECT.
 * ======================================================================== */
#ifndef SDCARD_SECT_H
#define SDCARD_SECT_H

#include "SDCard_Cmd.h"

/* ---- Constants ---------------------------------------------------------- */

/* SDCard_BuffLoc when the buffer holds no sector: the last sector number,
 * which no volume reaches (a partition ends below it) */
#define SDCard_NO_SECT              (0xFFFFFFFFu)
/* Byte offset within a 512-byte sector; its complement is the sector's start */
#define SDCard_SECT_MASK            (0x1FFu)
/* SDCard_DirtyFlag bit: the buffered image changed, not yet on the card */
#define SDCard_DIRTY                (0x01u)

/* ---- State -------------------------------------------------------------- */

extern uint8  SDCard_SectBuf1[256]; /* bytes 0..255 of the buffered sector */
extern uint8  SDCard_SectBuf2[256]; /* bytes 256..511 */
extern uint32 SDCard_BuffLoc;       /* sector number of the buffered sector; SDCard_NO_SECT: none */
extern uint8  SDCard_DirtyFlag;     /* bit 0: buffered image changed, not yet on the card */
extern uint8  SDCard_BuffOwner;     /* handle whose byte made the buffered image dirty */
/* Bit 1 << h (h + 1 for the two handles): a changed image of handle h's
 * did not reach the card when it was written back (the file layer's close
 * reports it and clears the bit) */
extern uint8  SDCard_LostImage;
extern uint8  SDCard_WriteFail;     /* non-zero once a sector write failed (for a debugger or observer) */
/* The sectors writes may reach: from SDCard_Fat1Start on, SDCard_AreaSize
 * of them (the volume's FAT, root and data areas; 0: none). The mount sets
 * both; the FAT layer reads the first FAT from SDCard_Fat1Start. */
extern uint32 SDCard_Fat1Start;
extern uint32 SDCard_AreaSize;

/* ---- Operations ----------------------------------------------------------- */

/* On-card values are little-endian, assembled and stored byte by byte;
 * n / d for a power of two d (the M0 has no divide instruction) */
uint32 SDCard_LoadLe(const uint8* p, uint8 bCnt);
void   SDCard_StoreLe(uint8* p, uint32 value, uint8 bCnt);
uint32 SDCard_Divide(uint32 n, uint32 d);

uint8* SDCard_GetBuffPtr(uint16 Offset);  /* the buffered byte at Offset (modulo 512) */
uint8  SDCard_ReadSect(uint32 sector);
uint8  SDCard_WriteSect(uint32 sector);   /* refused outside the writable sectors */
/* A changed image to the card: 0, or SDCard_FAIL (its owner's bit set in
 * SDCard_LostImage) */
uint8  SDCard_WriteBack(void);
uint8  SDCard_PutSect(uint32 sector, uint8 bWritable);  /* a sector write; refused unless bWritable */
uint8* SDCard_ReadAt(uint32 sector, uint16 offset);   /* buffers the sector: the byte at offset, or null */
/* bCnt bytes at offset in the sector into sRamBuff: SDCard_ReadData, or on
 * a block-addressed card through the sector buffer. 0, or SDCard_FAIL */
uint8  SDCard_ReadBytes(uint32 sector, uint16 offset, uint8* sRamBuff, uint8 bCnt);

#endif /* SDCARD_SECT_H */
