// Violations the emulated board detects (firmware faults a real board would
// not survive well). Each kind is kept once, the first time it happens,
// with the simulated time.
#pragma once
#include <string>
#include <vector>

#include "sim_clock.h"

namespace cardlog::emu {

class ViolationLog {
public:
    explicit ViolationLog(const sim::SimClock& clock) : clock_(clock) {}

    // `kind` identifies the violation; `detail` (addresses, values) is shown
    // with the first occurrence only.
    void add(const std::string& kind, const std::string& detail = {});
    const std::vector<std::string>& entries() const { return entries_; }

private:
    const sim::SimClock& clock_;
    std::vector<std::string> kinds_;
    std::vector<std::string> entries_;
};

std::string hex(std::uint64_t value);

}  // namespace cardlog::emu
