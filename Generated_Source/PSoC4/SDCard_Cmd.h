/* ========================================================================
 * SDCard_Cmd - SPI-mode command protocol and pacing waits
 *
 * One command is one transaction (fillers, select, frame, response,
 * optional data phase, filler, deselect); every wait on the card is one
 * bounded poll (SDCard_Cmd.cpp says how long). Data commands carry the
 * sector number on a block-addressed card and the byte address (sector x
 * 512 + offset) on a byte-addressed one.
 * ======================================================================== */
#ifndef SDCARD_CMD_H
#define SDCARD_CMD_H

#include "SDCard_FS.h"
#include "SDCard_SPI.h"

/* ---- Constants ---------------------------------------------------------- */

/* Polls of the waits for a data start token and for the end of write busy:
 * 200 ms and 500 ms at the working rate (2 us a byte) */
#define SDCard_TOKEN_POLLS          (100000u)
#define SDCard_BUSY_POLLS           (250000u)
/* SDCard_CardBusy: the card may still hold MISO low, the next command
 * waits for the release first; it did not release: no command until the
 * next bring-up */
#define SDCard_BUSY_WAIT            (1u)
#define SDCard_BUSY_LOST            (3u)             /* SDCard_BUSY_WAIT with bit 1: masking it off waits again */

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

/* Commands carry sector numbers, and whole blocks are read: no CMD16. Of
 * the kinds 1..3 only SDHC has both its bits (a shorter test than the
 * kind's mask and compare, a size choice). */
#define SDCard_BLOCK_ADDRESSED()    ((SDCard_CardType & SDCard_KIND_SDHC) == SDCard_KIND_SDHC)

/* ---- State -------------------------------------------------------------- */

extern uint8  SDCard_CardType;      /* kind (low nibble, bring-up) and file-system type (high nibble, mount) */
extern uint8  SDCard_Speed;         /* 0: identification rate, pacing waits on; 1: working rate */
extern uint8  SDCard_CardBusy;      /* SDCard_BUSY_*: after a write whose busy wait ran out; else 0 */
extern uint8  rbuff;                /* sink for received bytes that are not needed */
/* The bytes after R1 that SDCard_SimpleCmd reads, shifted in most
 * significant first: after CMD8 and CMD58 their R7 and R3 (the OCR). Every
 * simple command shifts its one extra byte in too. */
extern uint32 SDCard_Reply;
extern uint8  SDCard_SizeFail;      /* R1 of the last CMD16; non-zero: no transfer until the next */
/* The two 256-byte halves of a whole block's data phase: the sector
 * buffer's halves between Start and Stop (a block write may point them at
 * the caller's bytes for its data phase) */
extern uint8* SDCard_Buffer1;
extern uint8* SDCard_Buffer2;

/* ---- Operations ----------------------------------------------------------- */

/* Pacing waits: 100 ms at the identification rate only; 200 ms */
void   SDCard_Wait(void);
void   SDCard_Wait2(void);

void   SDCard_Cmd(uint8 CmdNum, uint32 Param);
uint8  SDCard_GetR1(void);             /* R1, then one more byte */
uint8  SDCard_AwaitR1(void);           /* R1: the first byte with bit 7 clear, or the last polled */
void   SDCard_EndCmd(void);
/* Clocks 0xFF while the bits under bMask of the byte received equal bIdle,
 * at most polls bytes; returns the last byte received. */
uint8  SDCard_AwaitByte(uint8 bMask, uint8 bIdle, uint32 polls);
/* n filler bytes (0xFF sent, nothing judged): a wait with no bit to judge
 * runs all its polls (one loop for both, a size choice) */
#define SDCard_FILLERS(n)           (rbuff = SDCard_AwaitByte(0u, 0u, (n)))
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
/* A data command's frame with the card's address of offset in the sector,
 * its R1 and, for CMD17, the data start token: 0, or SDCard_FAIL (without
 * a frame after a refused CMD16). Clears SDCard_DataCrc for the block
 * that follows. */
uint8  SDCard_DataCmd(uint8 CmdNum, uint32 sector, uint16 offset);
/* A block's data phase after its token: count bytes (512: the halves
 * SDCard_Buffer1 and SDCard_Buffer2 name; fewer: at sRamBuff) and the
 * CRC16, sent (bFill 0x00) or received (0xFF: SDCard_DataCrc then 0 when
 * intact); SDCard_DataCrc as the data command left it */
void   SDCard_DataPhase(uint8* sRamBuff, uint16 count, uint8 bFill);
/* CMD17 up to the data of the sector, from offset on a byte-addressed
 * card: 0, or SDCard_FAIL (also after a refused CMD16) */
uint8  SDCard_ReadCmd(uint32 sector, uint16 offset);
/* Whole CMD17 of count bytes at offset in the sector, within it, CRC
 * checked and read once more on a mismatch: 512 go into the two halves
 * SDCard_Buffer1 and SDCard_Buffer2 name, fewer (at most 255;
 * byte-addressed cards only) into sRamBuff */
uint8  SDCard_ReadData(uint32 sector, uint16 offset, uint8* sRamBuff, uint16 count);

#endif /* SDCARD_CMD_H */
