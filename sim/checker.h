// Protocol rules a real board must keep on the card bus. The checker sees
// every byte with the line levels, the card just before and just after it,
// and the command whose frame starts at it. Each rule is one entry of the
// rule list in checker.cpp: when it is looked at, what breaks it and the text
// it is reported with; a new rule is a new entry.
//
// Violation texts are stable: "<what> (byte <n>, t=<seconds> s)" in the
// run's list, "<what> (byte <n>)" on the trace, bytes counted from 1 since
// the bus was created.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/bus.h"
#include "sim/card_view.h"
#include "sim/sd_commands.h"

namespace cardlog::sim {

class Checker {
public:
    // Highest SCLK allowed while the card is being identified.
    static constexpr double kIdentificationMaxHz = 400e3;

    // One byte on the bus, as the rules see it.
    struct Step {
        std::uint64_t number;  // counted from 1
        const Bus::ByteRecord& byte;
        const CardView& before;
        const CardView& after;
        // The command whose frame starts at this byte (as the trace decodes
        // it: CMD<index>, ACMD<index> when app), or none.
        const sd::Command* command = nullptr;
        int index = -1;
        bool app = false;
        bool eth_cs_before = true;  // the ETH_CS level of the byte before (the checker fills it in)
    };

    // When a rule is looked at: what the byte is an occasion of.
    enum Occasion : unsigned {
        EthCsFalls = 1u << 0,        // the first byte of a run clocked with ETH_CS low
        CommandStart = 1u << 1,      // the first byte of a command frame on the bus
        CardFrame = 1u << 2,         // the card took a complete command frame
        Deselected = 1u << 3,        // clocked with the card's chip-select high
        WriteBlockStarts = 1u << 4,  // the card took a write block's start token
    };
    static unsigned occasions(const Step& s) {
        return (!s.byte.eth_cs && s.eth_cs_before ? EthCsFalls : 0u) | (s.command != nullptr ? CommandStart : 0u) |
               (s.after.frames != s.before.frames ? CardFrame : 0u) | (s.byte.cs ? Deselected : 0u) |
               (s.before.write_block_bytes < 0 && s.after.write_block_bytes == 0 ? WriteBlockStarts : 0u);
    }

    // The <what> of every rule the byte breaks, in rule order. A rule whose
    // facts the views could not see is not judged (not_judged()).
    std::vector<std::string> check(Step& step) {
        step.eth_cs_before = std::exchange(eth_cs_before_, step.byte.eth_cs);
        const unsigned now = occasions(step);
        if (now == 0) return {};  // most bytes: no rule is looked at
        return check_rules(step, now);
    }

    // The rules that were looked at without the facts they need, in rule
    // order: what each rule checks, and the facts it could not see.
    struct NotJudged {
        std::string rule;
        unsigned unseen;  // Unseen bits
        std::uint64_t times;
    };
    std::vector<NotJudged> not_judged() const;

private:
    std::vector<std::string> check_rules(const Step& step, unsigned now);

    bool eth_cs_before_ = true;
    std::vector<NotJudged> not_judged_;  // one entry per rule, filled when first needed
};

}  // namespace cardlog::sim
