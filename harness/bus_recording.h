// What a run records of its bus besides the card's contents: the settings
// of the trace, the VCD streamed while it runs, and in the end what every
// run reads off the bus and the clock. Shared by the host harness and the
// emulator.
#pragma once
#include <memory>

#include "bus.h"
#include "run_result.h"
#include "sim_clock.h"
#include "vcd_writer.h"

namespace cardlog::harness {

class BusRecording {
public:
    // Before the first byte: sets the trace's data setting and attaches the
    // VCD writer when options.vcd_fd is open. Bus and options must outlive it.
    BusRecording(const RunOptions& options, sim::Bus& bus);

    // Simulated time, bytes, commands, the checker's violations, the trace
    // (when asked) and the end of the VCD (its error, if any).
    void record(RunResult& result, const sim::SimClock& clock) const;

private:
    const RunOptions& options_;
    sim::Bus& bus_;
    std::unique_ptr<sim::VcdWriter> vcd_;
};

}  // namespace cardlog::harness
