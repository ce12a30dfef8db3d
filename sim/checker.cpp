#include "checker.h"

#include <cstdio>

#include "board_facts.h"
#include "sd_protocol.h"

namespace cardlog::sim {

namespace {

using Step = Checker::Step;

// When a rule is looked at.
enum class When : std::uint8_t {
    EveryByte,
    CommandStart,  // the first byte of a command frame on the bus
    CardFrame,     // the card took a complete command frame
    Deselected,    // the byte was clocked with the card's chip-select high
};

struct Rule {
    When when;
    bool (*broken)(const Step&);
    std::string (*what)(const Step&);
};

std::string started_name(const Step& s) { return sd::command_name(s.index, s.app); }
std::string card_frame_name(const Step& s) { return sd::command_name(s.after.frame_index, s.after.frame_app); }
bool card_refused(const Step& s, FrameRefusal why) { return s.after.refusal == why; }

const Rule kRules[] = {
    {When::EveryByte,  // once for each run of bytes with ETH_CS low
     [](const Step& s) { return !s.byte.eth_cs && s.eth_cs_before; },
     [](const Step&) { return std::string("byte clocked while ETH_CS is low"); }},
    {When::CommandStart,
     [](const Step& s) {
         return s.before.in_identification &&
                board_facts::sclk_hz(s.byte.divider) > Checker::kIdentificationMaxHz;
     },
     [](const Step& s) {
         char what[160];
         std::snprintf(what, sizeof what,
                       "%s sent at SCLK %.0f Hz while the card is in identification (limit 400 kHz)",
                       started_name(s).c_str(), board_facts::sclk_hz(s.byte.divider));
         return std::string(what);
     }},
    {When::CommandStart,
     [](const Step& s) { return s.before.busy; },
     [](const Step& s) { return started_name(s) + " sent while the card is busy"; }},
    {When::CommandStart,
     [](const Step& s) { return s.command->data == sd::DataPhase::Write && s.before.block_length != sd::kBlock; },
     [](const Step& s) {
         return started_name(s) + " with block length " + std::to_string(s.before.block_length) +
                " (writes need 512)";
     }},
    {When::CardFrame,
     [](const Step& s) { return card_refused(s, FrameRefusal::TooFewWakeupClocks); },
     [](const Step& s) {
         return card_frame_name(s) + " after " + std::to_string(s.before.wakeup_clocks) + " of " +
                std::to_string(s.before.wakeup_clocks_needed) + " wake-up clocks: not answered";
     }},
    {When::CardFrame,
     [](const Step& s) { return card_refused(s, FrameRefusal::NotInSpiMode); },
     [](const Step& s) { return card_frame_name(s) + " before CMD0: card not in SPI mode, not answered"; }},
    {When::Deselected,
     [](const Step& s) { return s.before.frame_bytes > 0 && s.after.powered; },
     [](const Step& s) {
         return "chip-select raised after " + std::to_string(s.before.frame_bytes) +
                " of 6 command frame bytes: frame dropped";
     }},
    {When::Deselected,
     [](const Step& s) { return s.before.write_block_bytes >= 0 && s.after.powered; },
     [](const Step& s) {
         return "chip-select raised after " + std::to_string(s.before.write_block_bytes) + " of " +
                std::to_string(sd::kBlock + 2) + " write block bytes: block dropped";
     }},
};

}  // namespace

std::vector<std::string> Checker::check_rules(const Step& step) const {
    bool looked_at[4] = {};
    looked_at[static_cast<int>(When::EveryByte)] = true;
    looked_at[static_cast<int>(When::CommandStart)] = step.command != nullptr;
    looked_at[static_cast<int>(When::CardFrame)] = step.after.frames != step.before.frames;
    looked_at[static_cast<int>(When::Deselected)] = step.byte.cs;
    std::vector<std::string> found;
    for (const Rule& rule : kRules) {
        if (looked_at[static_cast<int>(rule.when)] && rule.broken(step)) found.push_back(rule.what(step));
    }
    return found;
}

}  // namespace cardlog::sim
