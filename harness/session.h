// One simulated board with its card, for one run in one process: the virtual
// clock, the image, the card model, the bus and the host platform attached
// to them. The firmware runs through call(), which also catches the stops
// (idle loop reached, time limit, hang) that hand control back.
#pragma once
#include <csetjmp>
#include <functional>
#include <optional>

#include "harness/bus_recording.h"
#include "harness/run_result.h"
#include "platform/host/host_platform.h"
#include "sim/bus.h"
#include "sim/image_file.h"
#include "sim/sd_card.h"
#include "sim/sim_clock.h"

namespace cardlog::harness {

class Session {
public:
    // Opens the image (throws sim::ImageError when it cannot be used), builds
    // the card with the options' faults, attaches the platform and clears
    // the record of the application's driver calls.
    explicit Session(const RunOptions& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    sim::SimClock& clock() { return clock_; }
    sim::ImageFile& image() { return image_; }
    sim::SdCard& card() { return card_; }
    sim::Bus& bus() { return bus_; }
    const host::PlatformStatus& platform() const { return host::status(); }
    const RunOptions& options() const { return options_; }

    // Runs fn (firmware code) and returns the stop that ended it early, or
    // nothing when fn returned. A stop leaves fn by longjmp: fn must keep no
    // object with a destructor alive while it calls the firmware.
    std::optional<host::StopEvent> call(const std::function<void()>& fn);

    // Everything observed so far, as a run result (end is left to the caller).
    RunResult result() const;

private:
    [[noreturn]] void on_stop();

    RunOptions options_;
    sim::SimClock clock_;
    sim::ImageFile image_;
    sim::SdCard card_;
    sim::Bus bus_;
    BusRecording recording_;
    std::jmp_buf* landing_ = nullptr;
};

}  // namespace cardlog::harness
