// The SPI-mode commands the simulation knows, one table entry each. The card
// model serves them from it, the trace decoder reads their answers by it and
// the checker's rules look up what they concern in it. A command that is not
// in the table is illegal on every card kind, has an R1 answer and no data.
//
// A new command is one entry in kCommands (sd_commands.cpp). When none of the
// operations below describes what a card does with it, add one here and its
// case in SdCard::execute.
#pragma once
#include <cstdint>

namespace cardlog::sim::sd {

// What the card does with a command, named as in the SD standard.
enum class Op : std::uint8_t {
    Unknown,          // not a command the cards know: illegal
    GoIdleState,      // CMD0: software reset, enters SPI mode and the idle state
    Initialise,       // CMD1, ACMD41: one initialisation poll
    SendIfCond,       // CMD8: interface condition (R7), version 2 SD cards only
    SendStatus,       // CMD13
    SetBlocklen,      // CMD16
    ReadSingleBlock,  // CMD17
    WriteBlock,       // CMD24
    AppCmd,           // CMD55: the next command is an application command
    ReadOcr,          // CMD58
    CrcOnOff,         // CMD59
    // Decoded on the wire; the card model does not serve them (illegal).
    SendCsd,             // CMD9: the CSD register as a 16-byte data block
    SendCid,             // CMD10: the CID register, likewise
    StopTransmission,    // CMD12: ends a multiple-block read (R1b after a stuff byte)
    ReadMultipleBlock,   // CMD18: blocks until CMD12
    WriteMultipleBlock,  // CMD25: blocks with token 0xFC until the stop token 0xFD
    EraseWrBlkStart,     // CMD32
    EraseWrBlkEnd,       // CMD33
    Erase,               // CMD38 (R1b)
    SdStatus,            // ACMD13: R2, then the 64-byte SD status
    SendNumWrBlocks,     // ACMD22: the blocks written well, 4 bytes
    SetWrBlkEraseCount,  // ACMD23: blocks to pre-erase before a multiple-block write
    SendScr,             // ACMD51: the SCR register, 8 bytes
};

// The answer's format: R1, or R1 followed by more bytes, or R1 followed by
// busy bytes (R1b: 0x00 while the card works).
enum class Response : std::uint8_t { R1, R2, R3, R7, R1b };

// Data that follow an answer of R1 = 0: one block either way, or blocks
// until the host stops them.
enum class DataPhase : std::uint8_t { None, Read, Write, ReadBlocks, WriteBlocks };

struct Command {
    std::uint8_t index;
    bool app;  // an application command (ACMD<index>): the one after CMD55
    Op op;
    Response response;
    DataPhase data;
    bool allowed_while_idle;  // accepted before initialisation has finished
    bool sd_only;             // unknown to MMC cards: illegal there, its CRC never checked
    bool crc_always;          // CRC checked even with CRC checking off
};

// The entry of CMD<index>, or ACMD<index> when app; the Unknown entry for a
// command not in the table.
const Command& command(int index, bool app);

// Response bytes after R1. A card that does not know CMD8 sends R1 alone,
// with the illegal-command bit.
unsigned extra_bytes(Response response, std::uint8_t r1);
// How the trace labels the bytes after R1: "r2", "r3" or "r7".
const char* response_tag(Response response);
// The bytes of a register read's data block (CSD, CID, SD status, SCR, the
// written blocks); 0 for a read of the block length in force.
unsigned register_bytes(Op op);

}  // namespace cardlog::sim::sd
