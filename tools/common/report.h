// Turns a run result into what a tool prints and the exit status it ends
// with. Shared by cardlog-sim and cardlog-emu.
#pragma once
#include <cstdint>
#include <string>

#include "card_timing.h"
#include "run_result.h"

namespace cardlog::tools {

enum ExitCode : int {
    kExitIdle = 0,        // idle loop reached, no violation
    kExitInternal = 1,    // the simulation itself failed (crashed)
    kExitUsage = 2,       // bad usage, unusable image
    kExitTimeLimit = 3,   // the firmware had not reached its idle loop when time ran out
    kExitViolation = 4,   // the checker flagged a violation
    kExitFileCalls = 5,   // idle loop reached, but the application's file calls failed
};

// A violation decides first (it is a firmware fault even when the run also
// timed out); then a run that did not reach idle; then failed file calls.
int exit_code(const harness::RunResult& result);

// "SD card, FAT16 volume", "MMC card, no FAT volume recognised", "no card identified".
std::string describe_card_type(std::uint8_t card_type);

// Human summary, several lines, of a run on a card with `timing`.
std::string summary(const harness::RunResult& result, const sim::CardTiming& timing);

// One JSON object (no newline).
std::string to_json(const harness::RunResult& result, const sim::CardTiming& timing);

}  // namespace cardlog::tools
