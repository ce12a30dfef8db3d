// Shared pieces of the card-link tests: a fixture that owns a card image
// in a temporary folder, running driver code inside a fresh session, and
// cutting the bus's raw byte log into chip-select windows.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "images/temp_dir.h"
#include "sim/bus.h"
#include "tests/support/fresh_run.h"
#include "tests/support/named_case.h"

namespace cardlog::test {

using harness::Session;

using ByteLog = std::vector<sim::Bus::ByteRecord>;

// One chip-select-low stretch of the log: the bytes of one card command from
// its frame to the trailing filler, with the bytes clocked just before it
// while the card was deselected.
struct CsWindow {
    std::size_t first = 0;  // index of its first byte in the log
    std::vector<std::uint8_t> mosi, miso;
    std::vector<std::uint16_t> dividers;  // divider in force for each byte
    std::size_t idle_before = 0;          // chip-select-high bytes right before it
    bool idle_all_ff = true;              // ... and all of them sent 0xFF
    std::size_t size() const { return mosi.size(); }
    // Card address carried by the frame (bytes 1 to 4, most significant first).
    std::uint32_t argument() const;
};

std::vector<CsWindow> cs_windows(const ByteLog& log);

// Windows whose frame starts with this command byte (0x40 + index).
std::vector<CsWindow> windows_of(const std::vector<CsWindow>& windows, std::uint8_t command_byte);

// Runs driver code in the session; a stop (time limit, hang, idle loop)
// fails the test.
void run_driver(Session& session, const std::function<void()>& fn);

// The application's bring-up pass: SDCard_Start, SDCard_Select(0),
// SDCard_InitCard once. Returns what SDCard_InitCard returned.
std::uint8_t bring_up(Session& session);

// Fixture: a card image in a private folder and the run options that serve
// it. Each scenario runs through fresh(), in its own child process. A test
// that names no card of its own (use_blank_card, or options_.image_path
// set to another image) runs on the FAT16 card, made when it is first needed.
class CardTest : public ::testing::Test {
protected:
    // 32 MiB card with one FAT16 partition at sector 2048 (the tools' default).
    void use_fat16_card();
    // A zero-filled card of the given size: no partition table, no volume.
    void use_blank_card(std::uint64_t bytes = 8u << 20);

    void fresh(const std::function<void(Session&)>& body) { run_fresh(card_options(), body); }
    harness::RunResult run_main() { return harness::run_main(card_options()); }

    TempDir dir_;
    harness::RunOptions options_;

private:
    const harness::RunOptions& card_options();
};

}  // namespace cardlog::test
