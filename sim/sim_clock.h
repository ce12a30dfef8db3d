// Virtual time of a simulation run. Nothing in the simulation ever sleeps:
// the platform model advances this clock for delays and byte transfers, the
// emulator advances it by counted instructions.
#pragma once
#include <cstdint>

namespace cardlog::sim {

class SimClock {
public:
    std::uint64_t now_ns() const { return now_ns_; }
    double seconds() const { return static_cast<double>(now_ns_) * 1e-9; }
    void advance_ns(std::uint64_t ns) { now_ns_ += ns; }

private:
    std::uint64_t now_ns_ = 0;
};

}  // namespace cardlog::sim
