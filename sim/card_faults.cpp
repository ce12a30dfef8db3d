/*
 * Decides when injected faults fire and remembers what became of them. Faults on commands, reads
 * and writes are counted and chosen by fire(), while power cuts go by bus byte: add() keeps the
 * earliest in power_cut_, and the power_cut_* methods record its firing and then the block it met.
 * outcomes() merges both kinds into one list.
 */
#include "sim/card_faults.h"

#include <cstdio>

namespace cardlog::sim {

const char* fault_kind_name(Fault::Kind kind) {
    switch (kind) {
        case Fault::Kind::NoR1: return "no-r1";
        case Fault::Kind::NoDataToken: return "no-data-token";
        case Fault::Kind::RejectWrite: return "reject-write";
        case Fault::Kind::LongBusy: return "long-busy";
        case Fault::Kind::PowerCut: return "power-cut";
        case Fault::Kind::ErrorR1: return "error-r1";
        case Fault::Kind::ErrorToken: return "error-token";
        case Fault::Kind::BadDataCrc: return "bad-data-crc";
    }
    return "?";
}

void FaultSet::add(const Fault& fault) {
    // The strict comparison keeps the first added of two cuts at the same byte: with cuts at 500,
    // 200 and 200, the second is kept.
    if (fault.kind == Fault::Kind::PowerCut && fault.after_byte < power_cut_.after_byte) power_cut_ = fault;
    entries_.push_back(Entry{fault, 0, FaultOutcome{}});
}

void FaultSet::power_cut_fired(std::uint64_t byte, std::string_view command, std::uint32_t arg) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        // The earliest cut is the one that fired; a later one finds the card dead.
        if (entry.fault.kind != Fault::Kind::PowerCut || entry.fault.after_byte != power_cut_.after_byte) continue;
        entry.matches = 1;
        entry.outcome = FaultOutcome{true, true, byte, std::string(command), arg, 1};
        // An index, unlike a pointer, stays valid if entries_ grows and reallocates.
        fired_cut_ = i;
        return;
    }
}

void FaultSet::power_cut_met_block(FaultOutcome::CutBlock what, std::uint64_t address) {
    if (!fired_cut_) return;  // a cut of the test's own (SdCard::power_cut), no fault of the run
    FaultOutcome& outcome = entries_[*fired_cut_].outcome;
    outcome.cut_block = what;
    outcome.cut_address = address;
}

std::vector<FaultOutcome> FaultSet::outcomes() const {
    std::vector<FaultOutcome> out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        FaultOutcome outcome = entry.outcome;
        outcome.power_cut = entry.fault.kind == Fault::Kind::PowerCut;
        outcome.matches = entry.matches;
        out.push_back(outcome);
    }
    return out;
}

const Fault* FaultSet::fire(Fault::Kind kind, int command, std::string_view command_name, std::uint32_t arg,
                            std::string& text) {
    const Fault* fired = nullptr;
    for (Entry& entry : entries_) {
        const Fault& f = entry.fault;
        if (f.kind != kind || f.kind == Fault::Kind::PowerCut) continue;
        if (f.command >= 0 && f.command != command) continue;
        if (f.address && *f.address != arg) continue;
        // Counting goes on after a fault has been chosen, so nth covers all of a fault's own
        // matches. Two faults with nth 1 and 2 fire on the first and second match; of two alike
        // with nth 1, only the one added first fires.
        ++entry.matches;
        if (fired == nullptr && (f.nth == 0 || entry.matches == f.nth)) {
            // The result points into entries_, so a later add() may invalidate it.
            fired = &f;
            char buf[64];
            std::snprintf(buf, sizeof buf, " arg=%08x (match %u)", static_cast<unsigned>(arg), entry.matches);
            text = std::string(fault_kind_name(kind)) + " on " + std::string(command_name) + buf;
            // A fault with nth 0 fires repeatedly; its outcome keeps the first firing.
            if (!entry.outcome.fired)
                entry.outcome = FaultOutcome{false, true, byte_, std::string(command_name), arg, 0};
        }
    }
    return fired;
}

}  // namespace cardlog::sim
