/* ========================================================================
 * SDCard_FS - SD/MMC card driver: the public interface
 *
 * A polled SPI-mode driver for SD cards of every capacity (standard, SDHC,
 * SDXC) and MMC cards, with a FAT12/16/32 volume, its root directory and a
 * two-handle stream interface for writing files. An application includes
 * this header and nothing else of the driver.
 *
 * Layers, lowest first; each source includes only the headers of its own
 * layer and of the layers below it (checked by the build's layer check,
 * cmake/check_driver_layers.cmake):
 *   SDCard_SPI    SPI byte transport, card select and power
 *   SDCard_Cmd    SPI-mode command protocol, pacing waits
 *   SDCard_Sect   sector transfer, the shared sector buffer, on-card values
 *   SDCard_Handle the handle tables (state only)
 *   SDCard_Mount  partition table, GPT and boot sector: the volume
 *   SDCard_Init   start, stop and card bring-up (no header of its own)
 *   SDCard_Fat    FAT entries and cluster chains
 *   SDCard_Pos    file positions and sector addresses, seek
 *   SDCard_Dir    root directory entries and listing
 *   SDCard_Name   8.3 file name parsing
 *   SDCard_File   file handles and stream interface (SDCard_File.cpp,
 *                 SDCard_Write.cpp)
 * SDCard_FS.cpp defines every layer's variables in one block (a size
 * layout: one base register reaches them all), so it alone includes them
 * all.
 * ======================================================================== */
#ifndef SDCARD_FS_H
#define SDCARD_FS_H

#include "cardlog_platform.h"
#include "SDCard_SPI.h"                 /* SDCard_Select */

/* ---- Results -------------------------------------------------------------- */

#define SDCard_FAIL                 (0xAAu) /* failure, time-out or refusal */
#define SDCard_NO_HANDLE            (2u)    /* fopen: no file opened; scratch slot of directory walks */
/* Results of a call with a handle other than 0 and 1 */
#define SDCard_SEEK_BAD_HANDLE      (0x20u)
#define SDCard_CLOSE_BAD_HANDLE     (0xA0u)

/* SDCard_InitCard's card type byte. High nibble: file-system type */
#define SDCard_TYPE_MASK            (0xF0u)
#define SDCard_TYPE_FAT12           (0x10u)
#define SDCard_TYPE_FAT16           (0x40u)
#define SDCard_TYPE_FAT32           (0xB0u)
/* Low nibble: card kind */
#define SDCard_KIND_MASK            (0x0Fu)
#define SDCard_KIND_MMC             (0x01u)
#define SDCard_KIND_SD              (0x02u)            /* byte-addressed SD card, v1 or v2 */
#define SDCard_KIND_SDHC            (0x03u)            /* block-addressed SD card (SDHC, SDXC) */

/* ---- Inlining in the board build ------------------------------------------
 * The board image is optimised as a whole at link time: a function called
 * once folds into its caller, which saves flash and a stack frame, and
 * small functions called from several places stay calls. These are the
 * exceptions, marked where they are defined:
 *
 * SDCard_KEEP, a function of its own:
 *   main, SDCard_fopen, SDCard_fputc  the emulator and a debugger find them
 *                         by their symbols and watch what the two calls
 *                         return; their frames stay out of main's, which
 *                         lies under every call (an application's main is
 *                         marked so too)
 *   SDCard_GetBoot        its many values would otherwise widen main's frame
 *                         (and it takes 44 bytes more; measured)
 *   SDCard_Mount          folded into the bring-up in main it takes 20
 *                         bytes more (measured)
 *   SDCard_IsBad, SDCard_LastSector, SDCard_Le16Or32  inlined into their
 *                         two callers each they take 4, 8 and 4 bytes
 *                         more (measured)
 *   SDCard_Differs        folded into the FAT sector write it takes 4 bytes
 *                         and 8 of stack more (measured)
 * SDCard_RESULT, a call whose result stays in r0 at its return although
 *   the application ignores it (no inlining and no interprocedural change
 *   of its interface): SDCard_fclose, whose result the emulator reports
 *   (48 bytes of flash, measured against noinline alone, which lets the
 *   optimiser drop the unused result, and a store of it in main)
 * ------------------------------------------------------------------------- */
#define SDCard_KEEP                 __attribute__((noinline))
#if defined(__clang__)                  /* the fuzz build's compiler has no noipa */
#define SDCard_RESULT               __attribute__((noinline))
#else
#define SDCard_RESULT               __attribute__((noipa))
#endif

/* ---- Public interface ----------------------------------------------------
 * C linkage: the calls have their plain names in the image and the host
 * build, where the emulator, a debugger and the harness's observers find
 * them. SDCard_Select comes with SDCard_SPI.h. */

extern "C" {
void   SDCard_Start(void);
void   SDCard_Stop(void);
uint8  SDCard_InitCard(void);

uint16 SDCard_GetFileCount(void);
uint8* SDCard_GetFilename(uint16 Entry);

uint8  SDCard_fopen(const uint8* Filename, const uint8* Mode);  /* const strings: a (uint8*) cast still compiles */
uint8  SDCard_fputc(uint8 Data, uint8 Fptr);
uint8  SDCard_fputcs(const uint8* str, uint8 Fptr);
uint32 SDCard_fwrite(const uint8* data, uint32 count, uint8 Fptr);  /* bytes stored */
void   SDCard_fflush(uint8 Fptr);
SDCard_RESULT uint8 SDCard_fclose(uint8 Fptr);
uint8  SDCard_fseek(uint8 Fptr, uint32 Offset);
} /* extern "C" */

#endif /* SDCARD_FS_H */
