// Turns a run result into what a tool prints and the exit status it ends
// with. Shared by cardlog-sim and cardlog-emu.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "harness/run_result.h"
#include "sim/card_timing.h"

namespace cardlog::tools {

enum ExitCode : int {
    kExitIdle = 0,           // idle loop reached, no violation
    kExitInternal = 1,       // the simulation itself failed (crashed)
    kExitUsage = 2,          // bad usage, unusable image
    kExitTimeLimit = 3,      // the firmware had not reached its idle loop when time ran out
    kExitViolation = 4,      // the checker flagged a violation
    kExitFileCalls = 5,      // idle loop reached, but the application's file calls failed
    kExitUnfired = 6,        // a --fault or --power-cut-after never fired: the run did not test what was asked
    kExitInterrupted = 130,  // SIGINT or SIGTERM ended the run (128 + SIGINT, as a shell reports it)
};

// What a tool knows of a run besides its result.
struct RunNotes {
    std::vector<std::string> fault_options;     // the option of each of result.faults, as given
    std::vector<std::string> timing_overrides;  // the latency options that changed the profile ("--ncr 3")
    bool allow_unfired = false;                 // --allow-unfired
    std::vector<std::string> warnings;          // about the image, found before the run
    std::string volume_refusal;                 // why no volume was mounted, as the tool reads the image
};

// An interrupted run ends with its own status; then a violation decides (it
// is a firmware fault even when the run also timed out); then a fault that
// never fired (unless allowed); then a run that did not reach idle; then
// failed file calls.
int exit_code(const harness::RunResult& result, bool allow_unfired = false);

// The injected faults that never fired.
unsigned unfired_faults(const harness::RunResult& result);

// What a power cut that fired did to the block being programmed: "no block
// was being programmed: ...", "the block being programmed (write to
// 00110800) was lost".
std::string describe_cut_block(const sim::FaultOutcome& outcome);

// "fired at bus byte 1234 on CMD17 arg=00012345", "never matched", ...
std::string describe_outcome(const sim::FaultOutcome& outcome, std::uint64_t run_bytes);

// "SD card, FAT16 volume", "MMC card, no FAT volume recognised", "no card identified".
std::string describe_card_type(std::uint8_t card_type);

// One line of a summary: the label, padded to the column of the values, and
// the text (whose further lines start at that column).
void summary_line(std::string& out, const std::string& label, const std::string& text);
// The commands by kind, "CMD0 x2, CMD17 x13"; "none".
std::string commands_text(const std::map<std::string, unsigned>& counts);
// "none", or how many violations and one line per rule broken (`counted`,
// Violations::counted; the violations themselves when it is empty).
std::string violations_text(const std::vector<std::string>& violations, const std::vector<std::string>& counted);

// Human summary, several lines, of a run on a card with `timing`.
std::string summary(const harness::RunResult& result, const sim::CardTiming& timing, const RunNotes& notes = {});

// One JSON object (no newline).
std::string to_json(const harness::RunResult& result, const sim::CardTiming& timing, const RunNotes& notes = {});

}  // namespace cardlog::tools
