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

#include "bus.h"
#include "card_view.h"
#include "sd_commands.h"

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

    // The <what> of every rule the byte breaks, in rule order.
    std::vector<std::string> check(Step& step) {
        step.eth_cs_before = std::exchange(eth_cs_before_, step.byte.eth_cs);
        // Most bytes concern no rule but the ETH_CS one, and keep it.
        const bool quiet = step.command == nullptr && !step.byte.cs && step.after.frames == step.before.frames &&
                           (step.byte.eth_cs || !step.eth_cs_before);
        if (quiet) return {};
        return check_rules(step);
    }

private:
    std::vector<std::string> check_rules(const Step& step) const;

    bool eth_cs_before_ = true;
};

}  // namespace cardlog::sim
