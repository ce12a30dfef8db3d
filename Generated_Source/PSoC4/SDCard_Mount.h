/* ========================================================================
 * SDCard_Mount - the volume: partition table, GPT and boot sector
 *
 * The mount finds the volume (the first partition, the first basic-data
 * partition of a GPT card, or a boot sector at sector 0) and sets the
 * volume's geometry below, or refuses it (the type nibble of
 * SDCard_CardType stays 0 and nothing is ever written).
 * ======================================================================== */
#ifndef SDCARD_MOUNT_H
#define SDCARD_MOUNT_H

#include "SDCard_Handle.h"
#include "SDCard_Sect.h"

/* ---- On-card formats ---------------------------------------------------- */

/* FAT entry values: the bits that hold a link (FAT32: the upper four are reserved) */
#define SDCard_FAT12_LINK           (0x0FFFu)
#define SDCard_FAT32_LINK           (0x0FFFFFFFu)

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

/* ---- Volume geometry ---------------------------------------------------- */

extern uint32 SDCard_MemoryStart;   /* sector of the volume's boot sector */
extern uint8  SDCard_ClusterSize;   /* sectors per cluster */
extern uint32 SDCard_Fat2Start;     /* sector of the second FAT; 0 with one FAT */
extern uint8  SDCard_FatCount;      /* FAT copies, all kept identical */
extern uint32 SDCard_DirStart;      /* sector of the root directory */
extern uint32 SDCard_DataStart;     /* sector of cluster 2 */
extern uint32 SDCard_DirFat;        /* first cluster of the FAT32 root directory; 0 otherwise */
extern uint32 SDCard_FatEnd;        /* end-of-chain value: 0xFFFF, or 0x0FFFFFFF on FAT32 */
extern uint8  SDCard_FatEntrySize;  /* bytes per FAT entry: 2, or 4 on FAT32 */
extern uint16 SDCard_DirSize;       /* largest file number SDCard_GetFilename accepts */
extern uint32 SDCard_EmptyFat;      /* cluster where the next free-cluster search starts */
extern uint32 SDCard_ClusterCount;  /* clusters of the volume: the last is ClusterCount + 1 */
extern uint16 SDCard_RootEntries;   /* entries of the fixed FAT12/FAT16 root directory */
extern uint32 SDCard_PartLast;      /* the partition's last sector, counted from its first (its size less one) */
extern uint32 SDCard_FsInfo;        /* FAT32 FSInfo sector still to take the hint from and mark; 0: none */

/* ---- Operations ----------------------------------------------------------- */

void   SDCard_Mount(void);              /* the volume of the first partition, a GPT card or sector 0 */
uint32 SDCard_GetTable(void);
uint8  SDCard_GetBoot(uint32 BootStart);    /* BootStart: a sector */
uint8  SDCard_VolumeMounted(void);

#endif /* SDCARD_MOUNT_H */
