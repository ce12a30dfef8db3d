/*
 * Sets up the bus's trace and an optional VCD writer before the run, feeds an optional progress
 * line while bytes are clocked, and copies the totals into a RunResult afterwards. The two
 * optional parts are pointers that stay null when not asked for, and the later steps test them.
 */
#include "harness/bus_recording.h"

#include "sim/sd_card.h"
#include "sim/time_text.h"

namespace cardlog::harness {

BusRecording::BusRecording(const RunOptions& options, sim::Bus& bus) : options_(options), bus_(bus) {
    bus_.set_full_trace_data(options_.full_trace_data);
    if (options_.vcd_fd >= 0) vcd_ = std::make_unique<sim::VcdWriter>(options_.vcd_fd, bus_, options_.vcd_limit_bytes);
}

BusRecording::~BusRecording() {
    // Only show_progress registers this object, and it sets progress_ first, so the pointer also
    // tells whether there is a registration to take back.
    if (progress_) bus_.unlisten(this);
}

void BusRecording::show_progress(std::function<std::string()> phase) {
    if (options_.progress_name.empty() || progress_) return;
    progress_ = std::make_unique<sim::ProgressLine>(options_.progress_name, std::move(phase));
    bus_.listen(this);
}

void BusRecording::byte_clocked(const sim::Bus::ByteRecord& byte, std::uint64_t) {
    progress_->tick(byte.time_ns, bus_.bytes());
}

void BusRecording::record(RunResult& result, const sim::SimClock& clock) const {
    result.sim_seconds = clock.seconds();
    result.spi_bytes = bus_.bytes();
    result.commands = bus_.command_counts();
    result.violations = bus_.violations();
    result.violation_lines = bus_.counted_violations();
    result.faults = bus_.card().fault_outcomes();
    if (options_.collect_trace) result.trace = bus_.trace(options_.trace_times);
    if (vcd_) {
        // Const covers the pointer, not the writer: this ends the VCD, so record belongs after the
        // last byte.
        result.vcd_error = vcd_->finish(clock.now_ns());
        if (vcd_->stopped_at_limit()) {
            result.vcd_note = "the VCD stops at t=" + sim::seconds_text(vcd_->stopped_at_ns()) +
                              " s, where it reached its size limit of " + std::to_string(options_.vcd_limit_bytes) +
                              " bytes (--vcd-limit)";
        }
    }
}

}  // namespace cardlog::harness
