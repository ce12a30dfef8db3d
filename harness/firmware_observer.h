// Watches the application's calls of the driver's public operations without
// touching the firmware: on the host, executables that run the firmware are
// linked with --wrap for these operations (see harness/CMakeLists.txt), so
// each call from the application passes through a recorder here on its way
// to the driver. The recorder notes which operation is in progress, the
// bring-up results, the listing and the file calls with their results.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "harness/run_result.h"
#include "sim/bus.h"

namespace cardlog::harness {

struct FirmwareActivity {
    const char* current = nullptr;  // public operation in progress, null when none
    unsigned starts = 0;            // SDCard_Start calls: bring-up passes begun
    unsigned init_calls = 0;        // SDCard_InitCard calls, all passes
    unsigned init_calls_in_pass = 0;
    unsigned identified = 0;     // SDCard_InitCard calls that returned non-zero
    std::uint8_t card_type = 0;  // last value SDCard_InitCard returned
    unsigned stops = 0;          // SDCard_Stop calls
    bool listed = false;         // SDCard_GetFileCount was called
    unsigned file_count = 0;
    std::vector<std::string> files;
    std::vector<FileCall> file_calls;
};

// The activity of this process's run; reset at the start of each session.
FirmwareActivity& activity();
void reset_activity();

// One line on what the firmware was doing, for a run that did not reach
// its idle loop: "the slot is empty: ... (bring-up pass 1, ...)", "the
// firmware was in SDCard_fclose". The card's answers tell why an
// identification stalled.
std::string describe_activity(const FirmwareActivity& activity, const sim::CardAnswers& answers);

}  // namespace cardlog::harness
