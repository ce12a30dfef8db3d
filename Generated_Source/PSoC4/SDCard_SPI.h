/* ========================================================================
 * SDCard_SPI - byte transport to the card over the SPI master SDCard_SPIM
 *
 * Polled, one byte in flight: every byte written is followed by reading the
 * byte it clocked in, so the 8-entry FIFOs never hold more than one entry.
 * ======================================================================== */
#ifndef SDCARD_SPI_H
#define SDCARD_SPI_H

#include "cardlog_platform.h"

/* Start the link: chip-select low, SCLK 4 MHz, SPI block on, FIFOs empty.
 * bConfiguration is accepted for compatibility and not used. */
void  SDCard_InitHdwr(uint8 bConfiguration);
/* Deselect the card and stop the SPI block. */
void  SDCard_UnInitHdwr(void);
/* Non-zero: chip-select low, then power-control high.
 * Zero: chip-select high, then power-control low. */
void  SDCard_Select(uint8 bEnable);
/* Queue one byte; does not wait and does not read. */
void  SDCard_SendTxData(uint8 bTxData);
/* Number of received bytes waiting (0..8); removes nothing. */
uint8 SDCard_bReadStatus(void);
/* Remove the oldest received byte and return it. */
uint8 SDCard_bReadRxData(void);
/* Wait until the byte in flight has been received. */
void  SDCard_XferWait(void);
/* One complete one-byte exchange: send, wait, read; returns the byte clocked in. */
uint8 SDCard_Xfer(uint8 bTxData);
/* CRC16 of the data block bytes clocked since it was cleared (defined
 * with the driver's state in SDCard_FS.cpp). */
extern uint16 SDCard_DataCrc;
/* The data CRC16 (CCITT, as the card computes it) with one more byte. */
uint16 SDCard_Crc16(uint16 crc, uint8 bData);
/* count bytes of a data block, sent from sRamBuff (bFill 0x00) or received
 * into it with 0xFF sent for each (bFill 0xFF), each added to SDCard_DataCrc */
void  SDCard_Block(uint8* sRamBuff, uint32 count, uint8 bFill);
/* Send 256 bytes; the bytes received are discarded. The block functions
 * add every data byte to SDCard_DataCrc. */
void  SDCard_WriteBuff256(uint8* sRamBuff);
/* Receive bCnt (0..255) bytes, sending 0xFF for each. */
void  SDCard_ReadBuff(uint8* sRamBuff, uint8 bCnt);
/* Receive 256 bytes, sending 0xFF for each. */
void  SDCard_ReadBuff256(uint8* sRamBuff);

#endif /* SDCARD_SPI_H */
