// Violations the emulated board detects (firmware faults a real board would
// not survive well), kept in the simulation's violation log: each kind once,
// the first time it happens, with the simulated time.
#pragma once
#include <string>
#include <vector>

#include "sim/sim_clock.h"
#include "sim/violations.h"

namespace cardlog::emu {

class ViolationLog {
public:
    explicit ViolationLog(const sim::SimClock& clock) : clock_(clock) {}

    // `kind` identifies the violation; `detail` (addresses, values) is shown
    // with the first occurrence only.
    void add(const std::string& kind, const std::string& detail = {}) {
        log_.add_on_board(kind, clock_.now_ns(), detail);
    }
    const std::vector<std::string>& entries() const { return log_.texts(); }

private:
    const sim::SimClock& clock_;
    sim::Violations log_;
};

std::string hex(std::uint64_t value);

}  // namespace cardlog::emu
