#include "bus_recording.h"

namespace cardlog::harness {

BusRecording::BusRecording(const RunOptions& options, sim::Bus& bus) : options_(options), bus_(bus) {
    bus_.set_full_trace_data(options_.full_trace_data);
    if (options_.vcd_fd >= 0) vcd_ = std::make_unique<sim::VcdWriter>(options_.vcd_fd, bus_);
}

void BusRecording::record(RunResult& result, const sim::SimClock& clock) const {
    result.sim_seconds = clock.seconds();
    result.spi_bytes = bus_.bytes();
    result.commands = bus_.command_counts();
    result.violations = bus_.violations();
    if (options_.collect_trace) result.trace = bus_.trace(options_.trace_times);
    if (vcd_) result.vcd_error = vcd_->finish(clock.now_ns());
}

}  // namespace cardlog::harness
