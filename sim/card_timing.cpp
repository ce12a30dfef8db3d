/*
 * Builds the named latency profiles and draws latencies from a seeded generator. card_profile()
 * fills in the figures but leaves the seed at 0, and an unknown name gives nullopt.
 */
#include "sim/card_timing.h"

namespace cardlog::sim {

std::optional<CardTiming> card_profile(const std::string& name) {
    CardTiming timing;
    timing.profile = name;
    if (name == "fast") return timing;
    if (name == "envelope") {
        timing.ncr = Latency::fixed(8);
        timing.read_access_ns = Latency::fixed(100 * kMs);
        timing.write_busy_ns = Latency::fixed(250 * kMs);
        timing.ready_after_ns = Latency::fixed(1000 * kMs);
        return timing;
    }
    if (name == "random") {
        timing.ncr = {1, 8};
        timing.read_access_ns = {0, 100 * kMs};
        timing.write_busy_ns = {0, 250 * kMs};
        timing.ready_after_ns = {0, 1000 * kMs};
        timing.long_busy_one_in = 16;
        timing.long_busy_ns = {100 * kMs, 250 * kMs};
        return timing;
    }
    return std::nullopt;
}

// splitmix64: small, and the same sequence everywhere (the standard
// library's distributions are not).
std::uint64_t LatencyDraw::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t LatencyDraw::operator()(const Latency& latency) {
    // Drawn before the range is looked at, so a fixed latency uses up one value like any other and
    // later draws stay in step.
    const std::uint64_t value = next();
    if (latency.max <= latency.min) return latency.min;
    // The modulo's bias is below 2^-40 for any latency in nanoseconds here.
    return latency.min + value % (latency.max - latency.min + 1);
}

bool LatencyDraw::one_in(unsigned n) {
    const std::uint64_t value = next();
    // n = 0 also uses up a value; it is tested first because value % 0 is undefined.
    return n != 0 && value % n == 0;
}

}  // namespace cardlog::sim
