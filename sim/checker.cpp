/*
 * Judges one byte's step against a table of protocol rules. check_rules() gets in `now` a bit mask
 * of the occasions the step amounts to, passes over rules meant for other occasions, and builds a
 * message only for a rule that is broken. A rule whose needed facts are marked unseen is counted
 * instead of judged, and not_judged() later lists those counts by rule name. The rules keep no
 * state of their own: what they compare comes from the step, mainly the card views before and
 * after the byte.
 */
#include "sim/checker.h"

#include <cstdio>

#include "sim/hex_text.h"
#include "sim/sd_protocol.h"

namespace cardlog::sim {

namespace {

using Step = Checker::Step;

struct Rule {
    const char* name;  // what the rule checks, for a rule that could not be judged
    unsigned needs;    // the facts (Unseen bits) it judges from
    Checker::Occasion when;
    // Called only when the occasion matches and the needed facts were seen, so a predicate may use
    // step fields that are filled in just for that occasion.
    bool (*broken)(const Step&);
    std::string (*what)(const Step&);
};

// Names the command the step itself carries, for CommandStart rules; card_frame_name() names the
// last complete frame the card took, for CardFrame rules.
std::string started_name(const Step& s) { return sd::command_name(s.index, s.app); }
std::string card_frame_name(const Step& s) { return sd::command_name(s.after.frame_index, s.after.frame_app); }
bool card_refused(const Step& s, FrameRefusal why) { return s.after.refusal == why; }

// The order counts in two ways: violations found in one step are reported in it, and not_judged_
// uses the same indices.
const Rule kRules[] = {
    {"no byte clocked while ETH_CS is low", kUnseenEthCs,
     Checker::EthCsFalls,  // once for each run of bytes with ETH_CS low
     [](const Step&) { return true; }, [](const Step&) { return std::string("byte clocked while ETH_CS is low"); }},
    {"identification clock at most 400 kHz", kUnseenIdentification, Checker::CommandStart,
     [](const Step& s) { return s.before.in_identification && s.byte.sclk_hz > Checker::kIdentificationMaxHz; },
     [](const Step& s) {
         char what[160];
         std::snprintf(what, sizeof what, "%s sent at SCLK %.0f Hz while the card is in identification (limit 400 kHz)",
                       started_name(s).c_str(), s.byte.sclk_hz);
         return std::string(what);
     }},
    {"no command while the card is busy", kUnseenBusy, Checker::CommandStart,
     [](const Step& s) { return s.before.busy; },
     [](const Step& s) { return started_name(s) + " sent while the card is busy"; }},
    {"writes with block length 512", kUnseenBlockLength, Checker::CommandStart,
     [](const Step& s) {
         // `command` is dereferenced without a test, so a step checked for CommandStart must carry
         // one.
         const sd::DataPhase data = s.command->data;
         return (data == sd::DataPhase::Write || data == sd::DataPhase::WriteBlocks) &&
                s.before.block_length != sd::kBlock;
     },
     [](const Step& s) {
         return started_name(s) + " with block length " + std::to_string(s.before.block_length) + " (writes need 512)";
     }},
    {"wake-up clocks before the first CMD0", kUnseenPowerUp, Checker::CardFrame,
     [](const Step& s) { return card_refused(s, FrameRefusal::TooFewWakeupClocks); },
     [](const Step& s) {
         return card_frame_name(s) + " after " + std::to_string(s.before.wakeup_clocks) + " of " +
                std::to_string(s.before.wakeup_clocks_needed) + " wake-up clocks: not answered";
     }},
    {"CMD0 before any other command", kUnseenPowerUp, Checker::CardFrame,
     [](const Step& s) { return card_refused(s, FrameRefusal::NotInSpiMode); },
     [](const Step& s) { return card_frame_name(s) + " before CMD0: card not in SPI mode, not answered"; }},
    // High-capacity cards: block numbers within the card, whole 512-byte
    // blocks, no block length to set.
    {"no CMD16 to a high-capacity card", kUnseenHighCapacity, Checker::CardFrame,
     [](const Step& s) { return s.before.high_capacity && s.after.frame_index == 16 && !s.after.frame_app; },
     [](const Step&) { return std::string("CMD16 sent to a high-capacity card: its block length is fixed at 512"); }},
    {"data commands within a high-capacity card", kUnseenHighCapacity | kUnseenCapacity, Checker::CardFrame,
     [](const Step& s) {
         // The argument is a block number here, so the last valid one is capacity_blocks - 1: with
         // 1000 blocks, 999 passes and 1000 is reported. Application commands are ruled out first
         // because the lookup takes the index as that of a plain command.
         return s.before.high_capacity && !s.after.frame_app &&
                sd::command(s.after.frame_index, false).data != sd::DataPhase::None &&
                s.after.frame_arg >= s.before.capacity_blocks;
     },
     [](const Step& s) {
         // The argument in hex as the command's trace line shows it, the block as a count beside the capacity.
         return card_frame_name(s) + " arg=" + hex(s.after.frame_arg, 8) + " for block " +
                std::to_string(s.after.frame_arg) + " of a high-capacity card of " +
                std::to_string(s.before.capacity_blocks) + " blocks";
     }},
    {"whole blocks read from a high-capacity card", kUnseenHighCapacity, Checker::Deselected,
     [](const Step& s) { return s.before.high_capacity && s.before.read_bytes_left > 0 && s.after.powered; },
     [](const Step& s) {
         // What was under way shows in the view before the byte. The after.powered test in this
         // rule and the next two keeps a card that has lost power from being reported as a
         // chip-select raised too early.
         return "chip-select raised with " + std::to_string(s.before.read_bytes_left) + " of " +
                std::to_string(sd::kBlock) + " read data bytes not clocked: a high-capacity card reads whole blocks";
     }},
    {"chip-select low for a whole command frame", 0, Checker::Deselected,
     [](const Step& s) { return s.before.frame_bytes > 0 && s.after.powered; },
     [](const Step& s) {
         return "chip-select raised after " + std::to_string(s.before.frame_bytes) +
                " of 6 command frame bytes: frame dropped";
     }},
    {"chip-select low for a whole write block", 0, Checker::Deselected,
     [](const Step& s) { return s.before.write_block_bytes >= 0 && s.after.powered; },
     [](const Step& s) {
         // The total includes the two CRC bytes, hence 514. A count of 0 is already a block under
         // way, since -1 marks none.
         return "chip-select raised after " + std::to_string(s.before.write_block_bytes) + " of " +
                std::to_string(sd::kBlock + 2) + " write block bytes: block dropped";
     }},
    {"N_WR: a byte between a write's R1 and its start token", 0, Checker::WriteBlockStarts,
     [](const Step& s) { return s.after.write_token_gap == 0; },
     [](const Step&) { return std::string("write start token right after R1: N_WR is at least 1 byte"); }},
};

}  // namespace

std::vector<std::string> Checker::check_rules(const Step& step, unsigned now) {
    std::vector<std::string> found;
    // A fact missing from either view counts as unseen, because the rules read both.
    const unsigned unseen = step.before.unseen | step.after.unseen;
    for (std::size_t i = 0; i < std::size(kRules); ++i) {
        const Rule& rule = kRules[i];
        if ((now & rule.when) == 0) continue;
        // A rule whose `needs` is 0 can't be skipped here and is judged on each matching occasion.
        if ((rule.needs & unseen) != 0) {
            // Sized at the first skip, so an empty vector means no rule has gone unjudged and
            // not_judged() returns an empty list.
            if (not_judged_.empty()) not_judged_.resize(std::size(kRules));
            // Only the bits this rule needs are kept, gathered over all its skips: with needs 0x30
            // and unseen 0x24, 0x20 is added.
            not_judged_[i].unseen |= rule.needs & unseen;
            ++not_judged_[i].times;
            continue;
        }
        if (rule.broken(step)) found.push_back(rule.what(step));
    }
    return found;
}

std::vector<Checker::NotJudged> Checker::not_judged() const {
    std::vector<NotJudged> list;
    for (std::size_t i = 0; i < not_judged_.size(); ++i) {
        if (not_judged_[i].times > 0)
            list.push_back(NotJudged{kRules[i].name, not_judged_[i].unseen, not_judged_[i].times});
    }
    return list;
}

}  // namespace cardlog::sim
