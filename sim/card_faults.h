// The faults injected into a simulated card, and the bookkeeping that decides
// when each one fires.
#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/card_config.h"

namespace cardlog::sim {

const char* fault_kind_name(Fault::Kind kind);  // "no-r1", "no-data-token", ...

// What became of one injected fault by the end of a run.
struct FaultOutcome {
    bool power_cut = false;  // a power cut, which fires after a byte rather than on a command
    bool fired = false;
    std::uint64_t byte = 0;  // the bus byte it fired on (a power cut: the last byte the card took)
    std::string command;     // the command it fired on ("CMD17"); a power cut: the last one sent, if any
    std::uint32_t arg = 0;   // that command's argument
    unsigned matches = 0;    // commands (or writes, reads) that matched it
    // A power cut that fired: what became of the block being programmed at
    // that moment (None: no block was), and its byte address on the card.
    enum class CutBlock { None, Lost, Torn };
    CutBlock cut_block = CutBlock::None;
    std::uint64_t cut_address = 0;
    bool operator==(const FaultOutcome&) const = default;
};

class FaultSet {
public:
    void add(const Fault& fault);

    // The number of the bus byte being clocked (counted from 1), for the
    // outcomes: the card tells it before each byte.
    void at_byte(std::uint64_t number) { byte_ = number; }

    // Called once per candidate occurrence of a fault of `kind`: a command
    // (NoR1, ErrorR1), a read that would send its token (NoDataToken,
    // ErrorToken, BadDataCrc), a write block received (RejectWrite, LongBusy). Counts the occurrence for every
    // fault of that kind whose command and address match and returns the
    // first that fires on it, or nullptr. The description of the firing is
    // put in `text`.
    // `command_name` ("CMD17", "ACMD41") is only used for the text.
    const Fault* fire(Fault::Kind kind, int command, std::string_view command_name, std::uint32_t arg,
                      std::string& text);

    // Bus byte count after which the card loses power (the earliest cut).
    std::uint64_t power_cut_after() const { return power_cut_.after_byte; }
    // The earliest power cut (after_byte is the maximum when none is set).
    const Fault& power_cut() const { return power_cut_; }
    // The earliest power cut happened after `byte`, during `command` (empty
    // when no command had been sent).
    void power_cut_fired(std::uint64_t byte, std::string_view command, std::uint32_t arg);
    // The cut that fired met a block being programmed at card byte
    // `address`, which it lost or left torn.
    void power_cut_met_block(FaultOutcome::CutBlock what, std::uint64_t address);

    // One per fault added, power cuts included, in the order they were added.
    std::vector<FaultOutcome> outcomes() const;

private:
    struct Entry {
        Fault fault;
        unsigned matches = 0;
        FaultOutcome outcome;
    };
    std::vector<Entry> entries_;
    std::optional<std::size_t> fired_cut_;  // the entry of the power cut that fired, once it has
    std::uint64_t byte_ = 0;
    Fault power_cut_ = [] {
        Fault none;
        none.kind = Fault::Kind::PowerCut;
        none.after_byte = std::numeric_limits<std::uint64_t>::max();
        return none;
    }();
};

}  // namespace cardlog::sim
