/*
 * Runs driver code in a session and cuts the bus's byte log into chip-select windows for the tests
 * to inspect. cs_windows() does the cutting in one pass, windows_of() picks windows by their first
 * sent byte, and argument() reads the address from one. The fixture's image path doubles as the
 * sign that a card has been chosen, so a FAT16 card is made only while it is empty.
 */
#include "link_support.h"

#include "SDCard_File.h"  // the file layer and every layer below it
#include "card_images.h"

namespace cardlog::test {

// The sent bytes 40 00 00 08 00 give 0x800, 2048. A window cut short yields only the bytes it has,
// without padding.
std::uint32_t CsWindow::argument() const {
    std::uint32_t arg = 0;
    for (std::size_t i = 1; i <= 4 && i < mosi.size(); ++i) arg = (arg << 8) | mosi[i];
    return arg;
}

std::vector<CsWindow> cs_windows(const ByteLog& log) {
    std::vector<CsWindow> windows;
    std::size_t idle = 0;
    bool idle_ff = true;
    bool open = false;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const sim::Bus::ByteRecord& byte = log[i];
        if (byte.cs) {  // deselected
            open = false;
            ++idle;
            idle_ff = idle_ff && byte.mosi == 0xFF;
            continue;
        }
        if (!open) {
            CsWindow window;
            window.first = i;
            window.idle_before = idle;
            window.idle_all_ff = idle_ff;
            windows.push_back(std::move(window));
            open = true;
            // Reset so that the next window reports only the deselected bytes since this one. A
            // window still open at the end of the log is returned too.
            idle = 0;
            idle_ff = true;
        }
        CsWindow& window = windows.back();
        window.mosi.push_back(byte.mosi);
        window.miso.push_back(byte.miso);
        window.dividers.push_back(byte.divider);
    }
    return windows;
}

std::vector<CsWindow> windows_of(const std::vector<CsWindow>& windows, std::uint8_t command_byte) {
    std::vector<CsWindow> found;
    for (const CsWindow& window : windows)
        if (!window.mosi.empty() && window.mosi[0] == command_byte) found.push_back(window);
    return found;
}

void run_driver(Session& session, const std::function<void()>& fn) {
    const auto stop = session.call(fn);
    EXPECT_FALSE(stop.has_value()) << "the driver was stopped: " << (stop ? stop->reason : "");
}

std::uint8_t bring_up(Session& session) {
    std::uint8_t type = 0;
    run_driver(session, [&type] {
        SDCard_Start();
        SDCard_Select(0u);
        type = SDCard_InitCard();
    });
    return type;
}

void CardTest::use_fat16_card() { make_fat16_card(options_.image_path = dir_.file("fat16.img")); }

void CardTest::use_blank_card(std::uint64_t bytes) { make_blank_card(options_.image_path = dir_.file("blank.img"), bytes); }

const harness::RunOptions& CardTest::card_options() {
    if (options_.image_path.empty()) use_fat16_card();
    return options_;
}

}  // namespace cardlog::test
