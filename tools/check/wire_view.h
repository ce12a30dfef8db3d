// The card as a capture of the wire shows it: the facts the bus checker's
// rules judge from (sim/card_view.h), worked out from the bytes alone, the
// way the card model would report them. What the capture has not shown yet
// is marked unseen: a capture that starts mid-session has seen no CMD0, no
// CMD16, no CMD58, so the rules that need those facts are not judged.
//
// What it reads: R1's idle bit (identification), CMD0 answered (SPI mode,
// block length 512), CMD16 answered 00 (block length), CMD8 answered as an
// illegal command (a version 1 card: standard capacity), ACMD41 or CMD1
// without HCS (the card becomes ready standard-capacity), CMD58's OCR once
// its power-up bit is set (CCS), CMD9's CSD (the card's size), the busy
// bytes after a data response, and MISO at the start of the next frame
// (0x00: still busy).
#pragma once
#include <cstdint>
#include <vector>

#include "sim/bus.h"
#include "sim/card_view.h"
#include "sim/trace.h"

namespace cardlog::check {

class WireView {
public:
    // from_power_up: the capture starts when the card gets power, so the
    // wake-up clocks and the commands before CMD0 are seen. eth_cs_seen: the
    // capture has the other chip-select.
    WireView(bool from_power_up, bool eth_cs_seen);

    // The card just before `byte` (its MISO tells whether a busy card still is).
    sim::CardView before(const sim::Bus::ByteRecord& byte) const;
    // Takes in the byte, after the decoder has: `now` is its progress then.
    void after(const sim::Bus::ByteRecord& byte, const sim::TraceDecoder::Progress& now);
    // The card after the byte taken in last.
    const sim::CardView& view() const { return view_; }

    // The card has been seen in identification (some R1 had the idle bit) and
    // then ready: the boundary between the capture's two clock phases.
    bool ready_seen() const { return ready_seen_; }

private:
    enum class Fact : std::uint8_t { Unknown, No, Yes };
    void r1_came(const sim::TraceDecoder::Progress& now);
    void extra_came(const sim::TraceDecoder::Progress& now);
    void frame_came(const sim::TraceDecoder::Progress& now);
    void csd_came(const std::vector<std::uint8_t>& csd);
    unsigned unseen(Fact busy_now) const;

    sim::CardView view_;
    sim::TraceDecoder::Progress last_;
    bool eth_cs_seen_;
    bool power_up_seen_;
    Fact identification_ = Fact::Unknown;
    Fact busy_ = Fact::Unknown;
    bool block_length_seen_ = false;
    Fact high_capacity_ = Fact::Unknown;
    bool version1_ = false;  // CMD8 illegal since the last CMD0
    bool no_hcs_ = false;    // the last initialisation poll asked for no high capacity
    bool ready_seen_ = false;
    bool capacity_seen_ = false;  // a CSD was read
};

}  // namespace cardlog::check
