/*
 * Looks up what the simulation knows about an SD command from its number and whether CMD55 came
 * before it. The facts sit in one constant table, and an index built at compile time maps a number
 * to its row, so a lookup searches nothing and keeps no state. The remaining functions turn a
 * row's response format or operation into byte counts and labels for code that follows the wire.
 */
#include "sim/sd_commands.h"

#include <array>

#include "sim/sd_protocol.h"

namespace cardlog::sim::sd {

namespace {

using enum Op;
using enum Response;
using enum DataPhase;

// These names only make the true entries in the table's last three columns readable.
constexpr bool kIdleOk = true;
constexpr bool kSdOnly = true;
constexpr bool kCrc = true;

// clang-format off
constexpr Command kCommands[] = {
    // index app    op               response data   idle     SD only  CRC always
    {0,  false, GoIdleState,     R1, None,  kIdleOk, false,   kCrc},
    {1,  false, Initialise,      R1, None,  kIdleOk, false,   false},
    {8,  false, SendIfCond,      R7, None,  kIdleOk, kSdOnly, kCrc},
    {13, false, SendStatus,      R2, None,  false,   false,   false},
    {16, false, SetBlocklen,     R1, None,  false,   false,   false},
    {17, false, ReadSingleBlock, R1, Read,  false,   false,   false},
    {24, false, WriteBlock,      R1, Write, false,   false,   false},
    {55, false, AppCmd,          R1, None,  kIdleOk, kSdOnly, false},
    {58, false, ReadOcr,         R3, None,  kIdleOk, false,   false},
    {59, false, CrcOnOff,        R1, None,  kIdleOk, false,   false},
    {41, true,  Initialise,      R1, None,  kIdleOk, kSdOnly, false},
    // Decoded, not served by the card model.
    {9,  false, SendCsd,            R1,  Read,        false, false,   false},
    {10, false, SendCid,            R1,  Read,        false, false,   false},
    {12, false, StopTransmission,   R1b, None,        false, false,   false},
    {18, false, ReadMultipleBlock,  R1,  ReadBlocks,  false, false,   false},
    {25, false, WriteMultipleBlock, R1,  WriteBlocks, false, false,   false},
    {32, false, EraseWrBlkStart,    R1,  None,        false, kSdOnly, false},
    {33, false, EraseWrBlkEnd,      R1,  None,        false, kSdOnly, false},
    {38, false, Erase,              R1b, None,        false, false,   false},
    {13, true,  SdStatus,           R2,  Read,        false, kSdOnly, false},
    {22, true,  SendNumWrBlocks,    R1,  Read,        false, kSdOnly, false},
    {23, true,  SetWrBlkEraseCount, R1,  None,        false, kSdOnly, false},
    {51, true,  SendScr,            R1,  Read,        false, kSdOnly, false},
};
// clang-format on

constexpr Command kUnknown{0, false, Unknown, R1, None, false, false, false};

// A frame's first byte has six bits for the command number, so numbers run from 0 to 63.
constexpr unsigned kIndices = 64;

// Table position of each CMD (first half) and ACMD (second half); -1 unknown.
constexpr std::array<std::int8_t, 2 * kIndices> kSlots = [] {
    std::array<std::int8_t, 2 * kIndices> slots{};
    slots.fill(-1);
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        // ACMDs sit 64 places up: CMD13 uses slot 13, ACMD13 slot 77. Two rows with the same
        // number and kind would share a slot, and the later one would win without any error.
        slots[(kCommands[i].app ? kIndices : 0) + kCommands[i].index] = static_cast<std::int8_t>(i);
    }
    return slots;
}();

}  // namespace

const Command& command(int index, bool app) {
    // The range check comes before the cast to unsigned, where -1 would become a huge index. The
    // returned reference is to a static row, so callers may keep its address.
    if (index < 0 || index >= static_cast<int>(kIndices)) return kUnknown;
    const int slot = kSlots[(app ? kIndices : 0) + static_cast<unsigned>(index)];
    return slot < 0 ? kUnknown : kCommands[slot];
}

unsigned extra_bytes(Response response, std::uint8_t r1) {
    switch (response) {
        case R1: return 0;
        case R2: return 1;
        case R3: return 4;
        // An R1 of 0x05 has the illegal bit and ends the answer; 0x01 is followed by four more
        // bytes.
        case R7: return (r1 & kIllegal) != 0 ? 0 : 4;
        // Busy bytes have no fixed number, so they are not counted here.
        case R1b: return 0;
    }
    return 0;
}

const char* response_tag(Response response) {
    switch (response) {
        case R2: return "r2";
        case R3: return "r3";
        case R7: return "r7";
        case R1:
        case R1b: break;
    }
    return "r1";
}

unsigned register_bytes(Op op) {
    switch (op) {
        case SendCsd:
        case SendCid: return 16;
        case SdStatus: return 64;
        case SendNumWrBlocks: return 4;
        case SendScr: return 8;
        default: return 0;
    }
}

}  // namespace cardlog::sim::sd
