// What a run records of its bus besides the card's contents: the settings
// of the trace, the VCD streamed while it runs, the progress line of a long
// run, and in the end what every run reads off the bus, the card and the
// clock. Shared by the host harness and the emulator.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "harness/run_result.h"
#include "sim/bus.h"
#include "sim/run_control.h"
#include "sim/sim_clock.h"
#include "sim/vcd_writer.h"

namespace cardlog::harness {

class BusRecording : private sim::Bus::Listener {
public:
    // Before the first byte: sets the trace's data setting and attaches the
    // VCD writer when options.vcd_fd is open. Bus and options must outlive it.
    BusRecording(const RunOptions& options, sim::Bus& bus);
    ~BusRecording() override;
    BusRecording(const BusRecording&) = delete;
    BusRecording& operator=(const BusRecording&) = delete;

    // Shows the progress line of a long run when options.progress_name is
    // set; `phase` says what the firmware is doing.
    void show_progress(std::function<std::string()> phase);

    // Simulated time, bytes, commands, the checker's violations, what became
    // of the injected faults, the trace (when asked) and the end of the VCD
    // (its error or its note, if any).
    void record(RunResult& result, const sim::SimClock& clock) const;

private:
    void line_changed(sim::Line, bool, std::uint64_t) override {}
    void byte_clocked(const sim::Bus::ByteRecord& byte, std::uint64_t) override;

    const RunOptions& options_;
    sim::Bus& bus_;
    std::unique_ptr<sim::VcdWriter> vcd_;
    std::unique_ptr<sim::ProgressLine> progress_;
};

}  // namespace cardlog::harness
