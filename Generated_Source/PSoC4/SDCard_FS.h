/* ========================================================================
 * SDCard_FS - SD/MMC card driver: command protocol, bring-up, sector
 * buffer, FAT12/16/32 volume, root directory and a two-handle stream
 * interface for writing files.
 *
 * All state is static (below). One 512-byte sector buffer, in two 256-byte
 * halves, is shared by everything. Card positions are sector numbers (32
 * bits, 2 TiB) with a byte offset inside the sector: block-addressed cards
 * (SDHC/SDXC) take the sector number, byte-addressed ones (standard-capacity
 * SD, MMC) its byte address, so these reach 4 GiB.
 *
 * Source files, one per layer, all behind this header:
 *   SDCard_SPI.cpp   SPI byte transport, card select and power (SDCard_SPI.h;
 *                    it uses nothing of the layers above it)
 *   SDCard_FS.cpp    driver state, pacing waits
 *   SDCard_Cmd.cpp   SPI-mode command protocol
 *   SDCard_Init.cpp  start, stop and card bring-up
 *   SDCard_Sect.cpp  sector transfer and the sector buffer
 *   SDCard_Mount.cpp partition table and boot sector
 *   SDCard_Fat.cpp   FAT entries and cluster chains
 *   SDCard_Pos.cpp   file positions and sector addresses
 *   SDCard_Dir.cpp   root directory entries and listing
 *   SDCard_Name.cpp  8.3 file name parsing
 *   SDCard_File.cpp  file handles and stream interface
 *   SDCard_Write.cpp block writes (SDCard_fwrite)
 * ======================================================================== */
#ifndef SDCARD_FS_H
#define SDCARD_FS_H

#include "cardlog_platform.h"
#include "SDCard_SPI.h"

/* ---- Constants ---------------------------------------------------------- */

#define SDCard_FAIL                 (0xAAu) /* failure, time-out or refusal */

/* Polls of the waits for a data start token and for the end of write busy:
 * 200 ms and 500 ms at the working rate (2 us a byte) */
#define SDCard_TOKEN_POLLS          (100000u)
#define SDCard_BUSY_POLLS           (250000u)
/* SDCard_CardBusy: the card may still hold MISO low, the next command
 * waits for the release first; it did not release: no command until the
 * next bring-up */
#define SDCard_BUSY_WAIT            (1u)
#define SDCard_BUSY_LOST            (3u)             /* SDCard_BUSY_WAIT with bit 1: masking it off waits again */
#define SDCard_NO_HANDLE            (2u)    /* fopen: no file opened; scratch slot of directory walks */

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
#define SDCard_ERR_WRITE            (0x10u) /* a sector of this handle's data did not reach the card,
                                             * or a cluster taken for its byte could not be read */

/* Directory entry attributes */
#define SDCard_ATTR_READ_ONLY       (0x01u)
#define SDCard_ATTR_LABEL           (0x08u) /* volume label, and part of a long name's 0x0F */
#define SDCard_ATTR_SKIP            (0x18u) /* volume label, directory: no file */

/* SDCard_BuffLoc when the buffer holds no sector: the last sector number,
 * which no volume reaches (a partition ends below it) */
#define SDCard_NO_SECT              (0xFFFFFFFFu)
/* Byte offset within a 512-byte sector; its complement is the sector's start */
#define SDCard_SECT_MASK            (0x1FFu)
/* SDCard_DirtyFlag bit: the buffered image changed, not yet on the card */
#define SDCard_DIRTY                (0x01u)

/* Results of a call with a handle other than 0 and 1 */
#define SDCard_SEEK_BAD_HANDLE      (0x20u)
#define SDCard_CLOSE_BAD_HANDLE     (0xA0u)

/* Command frames start with 0x40 | the command index */
#define SDCard_CMD(n)               ((uint8)(0x40u | (n)))
#define SDCard_CMD0                 SDCard_CMD(0u)      /* GO_IDLE_STATE */
#define SDCard_CMD1                 SDCard_CMD(1u)      /* SEND_OP_COND (MMC) */
#define SDCard_CMD8                 SDCard_CMD(8u)      /* SEND_IF_COND */
#define SDCard_CMD16                SDCard_CMD(16u)     /* SET_BLOCKLEN */
#define SDCard_CMD17                SDCard_CMD(17u)     /* READ_SINGLE_BLOCK */
#define SDCard_CMD24                SDCard_CMD(24u)     /* WRITE_BLOCK */
#define SDCard_CMD55                SDCard_CMD(55u)     /* APP_CMD */
#define SDCard_CMD58                SDCard_CMD(58u)     /* READ_OCR */
#define SDCard_CMD59                SDCard_CMD(59u)     /* CRC_ON_OFF */
#define SDCard_ACMD41               SDCard_CMD(41u)     /* SD_SEND_OP_COND, after CMD55 */
#define SDCard_R1_IDLE              (0x01u)             /* R1 of a card in the idle state, no error */
/* CMD8: 2.7-3.6 V and the check pattern, echoed in R7's low 12 bits */
#define SDCard_IF_COND              (0x1AAu)
#define SDCard_HCS                  (0x40000000u)       /* ACMD41: the host takes high capacity */
#define SDCard_OCR_READY            (0x80000000u)       /* OCR: power-up finished */
/* Data tokens and responses */
#define SDCard_TOKEN_START          (0xFEu)             /* start of a single-block data phase */
#define SDCard_DATA_RESP_MASK       (0x0Fu)
#define SDCard_DATA_ACCEPTED        (0x05u)

/* FAT entry values: the bits that hold a link (FAT32: the upper four are reserved) */
#define SDCard_FAT12_LINK           (0x0FFFu)
#define SDCard_FAT32_LINK           (0x0FFFFFFFu)
/* FAT32 FSInfo sector: the structure signature at byte 484, then the free
 * count and the next-free hint */
#define SDCard_FSI_STRUCT_SIG       (484u)
#define SDCard_FSI_STRUCT_SIGNATURE (0x61417272u)
#define SDCard_FSI_FREE_COUNT       (4u)                /* from the structure signature */
#define SDCard_FSI_NEXT_FREE        (8u)

/* Directory entry: 32 bytes, fields at these offsets */
#define SDCard_DIR_ENTRY_SIZE       (32u)
#define SDCard_DIR_NAME_LEN         (11u)               /* name and extension, no dot */
#define SDCard_DIR_ATTR             (11u)
#define SDCard_DIR_CLUSTER_HI       (20u)               /* FAT32 only */
#define SDCard_DIR_CLUSTER_LO       (26u)
#define SDCard_DIR_SIZE             (28u)
#define SDCard_DIR_END              (0x00u)             /* byte 0: no entry from here on */
#define SDCard_DIR_DELETED          (0xE5u)             /* byte 0: a free entry */

/* Partition table: at byte 446 of the card, four 16-byte entries and the signature */
#define SDCard_MBR_TABLE            (446u)
#define SDCard_MBR_SIZE             (66u)
#define SDCard_MBR_START            (8u)                /* first entry: start sector */
#define SDCard_MBR_COUNT            (12u)               /* first entry: sectors */
#define SDCard_MBR_SIGNATURE        (64u)
/* Boot sector fields */
#define SDCard_BPB_SECT_BYTES       (11u)
#define SDCard_BPB_CLUSTER_SECTS    (13u)
#define SDCard_BPB_RESERVED         (14u)
#define SDCard_BPB_FATS             (16u)
#define SDCard_BPB_ROOT_ENTRIES     (17u)
#define SDCard_BPB_TOTAL16          (19u)
#define SDCard_BPB_FAT_SIZE16       (22u)
#define SDCard_BPB_TOTAL32          (32u)
#define SDCard_BPB_FAT_SIZE32       (36u)
#define SDCard_BPB_ROOT_CLUSTER     (44u)               /* FAT32 */
#define SDCard_BPB_FSINFO           (48u)               /* FAT32 */
#define SDCard_BOOT_SIGNATURE       (510u)              /* 0x55 0xAA, in the sector's second half */

/* SDCard_FindFile selectors (1 .. 0xFFFD select the n-th file) */
#define SDCard_FIND_NAME            (0x0000u)
#define SDCard_FIND_COUNT           (0xFFFEu)
#define SDCard_FIND_FREE            (0xFFFFu)

/* High nibble of SDCard_CardType: file-system type */
#define SDCard_TYPE_MASK            (0xF0u)
#define SDCard_TYPE_FAT12           (0x10u)
#define SDCard_TYPE_FAT16           (0x40u)
#define SDCard_TYPE_FAT32           (0xB0u)
/* Low nibble of SDCard_CardType: card kind */
#define SDCard_KIND_MASK            (0x0Fu)
#define SDCard_KIND_MMC             (0x01u)
#define SDCard_KIND_SD              (0x02u)            /* byte-addressed SD card, v1 or v2 */
#define SDCard_KIND_SDHC            (0x03u)            /* block-addressed SD card (SDHC, SDXC) */
/* Commands carry sector numbers, and whole blocks are read: no CMD16 */
#define SDCard_BLOCK_ADDRESSED()    ((SDCard_CardType & SDCard_KIND_MASK) == SDCard_KIND_SDHC)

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
 *                         lies under every call
 *   SDCard_GetBoot        its many values would otherwise widen main's frame
 *   SDCard_ParseFilename  folded into the open it takes 20 bytes more (its
 *                         loop's values crowd the open's registers; measured)
 * SDCard_RESULT, a call whose result stays in r0 at its return although
 *   the application ignores it (no inlining and no interprocedural change
 *   of its interface): SDCard_fclose, whose result the emulator reports
 *   (48 bytes of flash, measured against noinline alone, which lets the
 *   optimiser drop the unused result, and a store of it in main)
 * SDCard_FOLD, folded into each caller: none at present. SDCard_OpenKey,
 * SDCard_PutData, SDCard_HoldFatSect and SDCard_SelectForCmd were once
 * kept apart or forced inline for the stack; since the sector numbers of
 * high-capacity cards the optimiser's own choice is 92 bytes smaller, for
 * 8 bytes of stack (the deepest path now runs through the buffered FAT
 * read).
 * ------------------------------------------------------------------------- */
#define SDCard_KEEP                 __attribute__((noinline))
#define SDCard_FOLD                 inline __attribute__((always_inline))
#if defined(__clang__)                  /* the fuzz build's compiler has no noipa */
#define SDCard_RESULT               __attribute__((noinline))
#else
#define SDCard_RESULT               __attribute__((noipa))
#endif

/* ---- Driver state ------------------------------------------------------- */

/* Card and link */
extern uint8  SDCard_CardType;      /* kind (low nibble) and file-system type (high nibble) */
extern uint8  SDCard_Speed;         /* 0: identification rate, pacing waits on; 1: working rate */
extern uint8  SDCard_CardBusy;      /* SDCard_BUSY_*: after a write whose busy wait ran out; else 0 */
extern uint8  rbuff;                /* sink for received bytes that are not needed */
extern uint32 SDCard_Reply;         /* the four bytes after R1 of the last CMD8 (R7) or CMD58 (R3) */

/* Sector buffer */
extern uint8  SDCard_SectBuf1[256]; /* bytes 0..255 of the buffered sector */
extern uint8  SDCard_SectBuf2[256]; /* bytes 256..511 */
extern uint8* SDCard_Buffer1;       /* -> SDCard_SectBuf1 between Start and Stop */
extern uint8* SDCard_Buffer2;       /* -> SDCard_SectBuf2 between Start and Stop */
extern uint32 SDCard_BuffLoc;       /* sector number of the buffered sector; SDCard_NO_SECT: none */
extern uint8  SDCard_DirtyFlag;     /* bit 0: buffered image changed, not yet on the card */
extern uint8  SDCard_BuffOwner;     /* handle whose byte made the buffered image dirty */
extern uint32 SDCard_Address;       /* result of address computations and directory scans: a sector */
extern uint16 SDCard_Offset;        /* with it, the directory scan's entry offset in that sector */
extern uint8  SDCard_Entry[32];     /* the directory entry the scan judges */
extern uint8  SDCard_Key[12];       /* the 8.3 name an open searches for, with a NUL */
extern uint8  SDCard_WriteFail;     /* non-zero once a sector write failed (for a debugger or observer) */
extern uint8  SDCard_SizeFail;      /* R1 of the last CMD16; non-zero: no transfer until the next */

/* Volume geometry */
extern uint32 SDCard_MemoryStart;   /* sector of the first partition's boot sector */
extern uint8  SDCard_ClusterSize;   /* sectors per cluster */
extern uint32 SDCard_Fat1Start;     /* sector of the first FAT */
extern uint32 SDCard_Fat2Start;     /* sector of the second FAT; 0 with one FAT */
extern uint8  SDCard_FatCount;      /* FAT copies, all kept identical */
extern uint32 SDCard_DirStart;      /* sector of the root directory */
extern uint32 SDCard_DataStart;     /* sector of cluster 2 */
extern uint32 SDCard_DirFat;        /* first cluster of the FAT32 root directory; 0 otherwise */
extern uint32 SDCard_FatEnd;        /* end-of-chain value: 0xFFFF, or 0x0FFFFFFF on FAT32 */
extern uint8  SDCard_FatEntrySize;  /* bytes per FAT entry: 2, or 4 on FAT32 */
extern uint16 SDCard_DirSize;       /* largest file number SDCard_GetFilename accepts */
extern uint32 SDCard_EmptyFat;      /* cluster where the next free-cluster search starts */
extern const uint8 SDCard_BlankDir[32]; /* directory entry template for new files */
extern uint32 SDCard_ClusterCount;  /* clusters of the volume: the last is ClusterCount + 1 */
extern uint16 SDCard_RootEntries;   /* entries of the fixed FAT12/FAT16 root directory */
extern uint8  SDCard_FatFail;       /* set by a FAT entry read that got no answer, or a link read as bad */
extern uint32 SDCard_PartLast;      /* the partition's last sector, counted from its first (its size less one) */
extern uint32 SDCard_AreaSize;      /* sectors from the first FAT to the end of the last cluster; 0: none */
extern uint32 SDCard_FsInfo;        /* FAT32 FSInfo sector still to take the hint from and mark; 0: none */
extern uint32 SDCard_NextDir;       /* sector of the entry after the one a scan found; 0: none */
extern uint16 SDCard_NextDirOffset; /* that entry's offset in its sector */

/* Per-handle tables: [0], [1] open files; [2] scratch slot of directory walks */
extern uint32 SDCard_CurDir[2];     /* sector of the file's directory entry */
extern uint16 SDCard_CurDirOffset[2];   /* the entry's offset in that sector */
extern uint32 SDCard_CurStart[3];   /* first cluster; 0: none */
extern uint32 SDCard_CurFat[3];     /* cluster of the current position */
extern uint8  SDCard_CurSect[3];    /* sector of the position within that cluster */
extern uint32 SDCard_CurOffset[3];  /* byte position; scratch slot: entry offset in its sector */
extern uint32 SDCard_CurSize[3];    /* file size */
extern uint8  SDCard_CurAttr[2];    /* attribute byte, written back with the size */
extern uint8  SDCard_FileMode[2];   /* SDCard_MODE_* bits; 0: handle free */
extern uint8  SDCard_FileError[2];  /* SDCard_ERR_* bits */

/* ---- Public interface ----------------------------------------------------
 * C linkage: the calls have their plain names in the image and the host
 * build, where the emulator, a debugger and the harness's observers find
 * them. */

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

/* ---- Internal operations, one group per layer ---------------------------- */

/* Arithmetic: n / d for a power of two d; little-endian values of bCnt bytes */
uint32 SDCard_Divide(uint32 n, uint32 d);
uint32 SDCard_LoadLe(const uint8* p, uint8 bCnt);
void   SDCard_StoreLe(uint8* p, uint32 value, uint8 bCnt);

/* Pacing waits */
void   SDCard_Wait(void);
void   SDCard_Wait2(void);

/* Command protocol */
void   SDCard_Cmd(uint8 CmdNum, uint32 Param);
uint8  SDCard_GetR1(void);             /* R1, then one more byte */
uint8  SDCard_AwaitR1(void);           /* R1: the first byte with bit 7 clear, or the last polled */
void   SDCard_EndCmd(void);
/* Clocks 0xFF while the bits under bMask of the byte received equal bIdle,
 * at most polls bytes; returns the last byte received. */
uint8  SDCard_AwaitByte(uint8 bMask, uint8 bIdle, uint32 polls);
/* Frame, R1, bCnt more bytes (into SDCard_Reply), end of command; R1 */
uint8  SDCard_SimpleCmd(uint8 CmdNum, uint32 Param, uint8 bCnt);
uint8  SDCard_Cmd_00(void);
uint8  SDCard_Cmd_01(void);
uint8  SDCard_Cmd_08(void);             /* R1; R7 in SDCard_Reply */
uint8  SDCard_Cmd_55(void);
uint8  SDCard_Cmd_59(void);            /* CRC checking on */
uint8  SDCard_ACmd_41(uint32 Param);
uint8  SDCard_Cmd_58(void);             /* R1; the OCR in SDCard_Reply */
uint8  SDCard_SetSize(uint32 size);     /* no command to a block-addressed card */
uint32 SDCard_CardArg(uint32 sector, uint16 offset);   /* a data command's argument */
/* CMD17 up to the data of the sector, from offset on a byte-addressed
 * card: 0, or SDCard_FAIL (also after a refused CMD16) */
uint8  SDCard_ReadCmd(uint32 sector, uint16 offset);
/* Whole CMD17 of count bytes at offset in the sector, within it, CRC
 * checked and read once more on a mismatch: 512 go into the two buffer
 * halves, fewer (at most 255; byte-addressed cards only) into sRamBuff */
uint8  SDCard_ReadData(uint32 sector, uint16 offset, uint8* sRamBuff, uint16 count);
/* bCnt bytes at offset in the sector into sRamBuff: SDCard_ReadData, or on
 * a block-addressed card through the sector buffer. 0, or SDCard_FAIL */
uint8  SDCard_ReadBytes(uint32 sector, uint16 offset, uint8* sRamBuff, uint8 bCnt);

/* Sector transfer */
uint8  SDCard_ReadSect(uint32 sector);
uint8  SDCard_WriteSect(uint32 sector);
uint8* SDCard_GetBuffPtr(uint16 Offset);
uint8  SDCard_WriteBack(void);        /* a changed image to the card: 0, or SDCard_FAIL (owner told) */
uint8  SDCard_PutSect(uint32 sector, uint8 bWritable);  /* a sector write; refused unless bWritable */
uint8* SDCard_ReadAt(uint32 sector, uint16 offset);   /* buffers the sector: the byte at offset, or null */
uint8* SDCard_ReadDirSect(uint8 Fptr);
uint8  SDCard_WriteDirSect(uint8 Fptr);

/* Volume mount */
void   SDCard_Mount(void);              /* the volume of the first partition, or of sector 0 */
uint32 SDCard_GetTable(void);
uint8  SDCard_GetBoot(uint32 BootStart);    /* BootStart: a sector */
uint8  SDCard_VolumeMounted(void);

/* FAT and cluster chains */
uint32 SDCard_GetFatAddr(uint32 Fat);
uint32 SDCard_FatLink(uint32 raw);      /* a stored value as the next cluster, or SDCard_FatEnd */
uint8* SDCard_ReadFatSect(uint32 Fat);
uint32 SDCard_FatTrack(uint32 FatNum);
void   SDCard_NextFat(uint8 Fptr);
uint32 SDCard_LastFat(uint8 Fptr);
uint8  SDCard_AddFat(uint8 Fptr);
uint8  SDCard_FatReclaim(uint32 FirstFat);
/* Every further FAT copy made equal to the first: each sector that differs
 * is rewritten from the first copy's. For a writable open of a file without
 * a cluster, the state a cut inside a truncation or a first cluster's
 * allocation leaves, with the copies different where no later change need
 * come. 0, or SDCard_FAIL when a sector could not be read or written. */
uint8  SDCard_MatchFats(void);
uint8  SDCard_SetDirCluster(uint8 Fptr, uint32 Fat);   /* first cluster into the directory entry, sector written */

/* File position */
void   SDCard_GetAddress(uint8 Fptr, uint8 mode);
void   SDCard_IncOffset(uint8 Fptr, uint8 mode);

/* Directory entries */
uint16 SDCard_FindFile(uint8 Fptr, uint16 FileNum);
uint8  SDCard_NewFile(uint8 Fptr, uint8* Filename);
uint8  SDCard_FileZero(uint8 Fptr, uint8 Del);
void   SDCard_UpdateDir(uint8 Fptr);
void   SDCard_EmptyHandle(uint8 Fptr);  /* open handle back to an empty file at position 0 */

/* Stream writes */
uint8  SDCard_PutReady(uint8 Fptr);     /* checks and cluster step ahead of a byte: 0, or SDCard_FAIL */
uint8  SDCard_OwnLoss(uint8 Fptr);      /* buffer written back: non-zero when this handle's bytes were lost */

/* File names */
/* The 8.3 directory form of Filename into Key (12 bytes: 11 and a NUL): 0,
 * or SDCard_FAIL for no 8.3 name (Key then holds no name) */
uint8  SDCard_ParseFilename(const uint8* Filename, uint8* Key);

#endif /* SDCARD_FS_H */
