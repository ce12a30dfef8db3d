// Settings of the simulated SD/MMC card: what kind of card it is and every
// latency it shows on the bus, plus the faults a test can inject.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "sim/card_timing.h"

namespace cardlog::sim {

enum class CardKind {
    Sd,    // standard-capacity SD, version 1: CMD55/ACMD41 and CMD1 both work, CMD8 is illegal
    Sd2,   // standard-capacity SD, version 2: as Sd, and answers CMD8; CCS 0 (byte addresses)
    Mmc,   // MMC: CMD55 and ACMD41 are illegal commands, CMD1 works
    Sdhc,  // high-capacity SD (SDHC/SDXC): answers CMD8; ready only for ACMD41 with HCS after it,
           // then CCS 1: block addresses, 512-byte blocks; its capacity is the image's size
    None,  // no card in the slot: MISO stays high
};

std::optional<CardKind> parse_card_kind(const std::string& text);  // "sd", "sd2", "mmc", "sdhc", "none"
const char* card_kind_name(CardKind kind);

// The byte and poll counts below are the least a card shows; its timing
// (card_timing.h) can make each wait longer, never shorter.
struct CardConfig {
    CardKind kind = CardKind::Sd;
    // Number of initialisation polls (ACMD41 on SD, CMD1 on MMC and SD) that
    // still answer "idle" before the card answers ready: the card answers
    // ready on poll ready_after_polls + 1 (or later, when its ready time has
    // not yet passed). 0 = ready at the first poll.
    unsigned ready_after_polls = 2;
    // 0xFF bytes before the 0xFE data start token of a read.
    unsigned read_token_delay = 1;
    // Bytes the card holds MISO low (busy) after a write's data response.
    unsigned write_busy_bytes = 4;
    // NCR, read access, write busy and ready times. The default (profile
    // fast) answers R1 after one byte and adds nothing to the counts above.
    CardTiming timing;
    // Clock cycles with chip-select high required before the first CMD0.
    unsigned min_wakeup_clocks = 74;
    // XORed into the check pattern a card answering CMD8 echoes in R7: 0 for
    // a sound card, anything else for one whose echo is wrong.
    std::uint8_t if_cond_echo_flip = 0;
    // XORed into the OCR that CMD58 reports: 0 for a sound card;
    // 0x80000000 for one that reports power-up not finished once ready.
    std::uint32_t ocr_flip = 0;
};

// A fault the card model injects. Every injected fault is announced on the
// trace when it fires.
struct Fault {
    enum class Kind {
        NoR1,         // the card does not answer the matching command at all
        NoDataToken,  // a read gets R1 0x00 but never the 0xFE token
        RejectWrite,  // a write's data response is `data_response` (0x0B CRC / 0x0D write error)
        LongBusy,     // a write stays busy for `busy_bytes` bytes
        PowerCut,     // after bus byte `after_byte` the card is dead: MISO 0xFF, no more image writes
        ErrorR1,      // the matching command is answered with R1 `r1` and not executed
        ErrorToken,   // a read gets R1 0x00, then the data error token `error_token` instead of 0xFE
        BadDataCrc,   // a read's data arrive changed (every byte inverted) under the CRC of the true data
    };
    Kind kind = Kind::NoR1;
    int command = -1;                      // command index to match (17, 24, ...); -1 = any
    std::optional<std::uint32_t> address;  // command argument to match; empty = any
    unsigned nth = 1;                      // fires on the nth matching command (1-based); 0 = on every one
    std::uint8_t data_response = 0x0B;     // RejectWrite
    std::uint64_t busy_bytes = 1000000;    // LongBusy: 2 s at the working rate, past every wait
    std::uint64_t after_byte = 0;          // PowerCut: number of bus bytes clocked before the cut
    // PowerCut: a block being programmed at the cut is left torn, its first
    // `torn_bytes` bytes new and the rest old (otherwise it is lost whole).
    bool torn = false;
    unsigned torn_bytes = 256;
    std::uint8_t r1 = 0x04;           // ErrorR1: the R1 sent (bit 7 is cleared)
    std::uint8_t error_token = 0x01;  // ErrorToken: 000xxxxx, 0x01 = "error"
};

}  // namespace cardlog::sim
