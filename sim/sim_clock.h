// Virtual time of a simulation run. Nothing in the simulation ever sleeps:
// the platform model advances this clock for delays and byte transfers, the
// emulator advances it by counted instructions.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace cardlog::sim {

class SimClock {
public:
    std::uint64_t now_ns() const { return now_ns_; }
    double seconds() const { return static_cast<double>(now_ns_) * 1e-9; }
    void advance_ns(std::uint64_t ns) { now_ns_ += ns; }

private:
    std::uint64_t now_ns_ = 0;
};

// A run's time limit in seconds as clock nanoseconds; a negative, not-a-
// number or too large limit is none.
inline std::uint64_t limit_ns(double seconds) {
    if (!(seconds >= 0) || seconds >= 1.8e10) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::llround(seconds * 1e9));
}

// Why a run stopped at its limit: "time limit of 600 simulated seconds
// reached". Written into the caller's buffer: the host stand-in leaves its
// frames by longjmp and may own nothing there.
using LimitText = char[96];
inline void time_limit_text(std::uint64_t limit_ns, LimitText& text) {
    std::snprintf(text, sizeof text, "time limit of %g simulated seconds reached",
                  static_cast<double>(limit_ns) * 1e-9);
}

}  // namespace cardlog::sim
