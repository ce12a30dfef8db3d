// How long the simulated card takes to answer, and the named profiles.
//
// The card keeps time by the bytes it is clocked with: each byte lasts its
// wire time at the divider in force (8 SCLK periods), and the card's clock
// runs on by that, selected or not. Time spent between bytes does not count
// (the card sees no clock edges then). The host build spends no time between
// bytes and the emulated board spends instruction time there, but both clock
// the same bytes at the same dividers, so a card with the same timing and
// seed answers after the same number of bytes in both.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace cardlog::sim {

// One latency: fixed (min == max), or drawn uniformly from [min, max] each
// time it occurs.
struct Latency {
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    static constexpr Latency fixed(std::uint64_t value) { return {value, value}; }
    bool operator==(const Latency&) const = default;
};

constexpr std::uint64_t kUs = 1'000;
constexpr std::uint64_t kMs = 1'000'000;

struct CardTiming {
    std::string profile = "fast";  // the named profile the figures started from
    std::uint64_t seed = 0;        // of every drawn latency
    // NCR: 0xFF bytes between a command frame and its R1 (the SD standard:
    // 1 to 8), drawn per command.
    Latency ncr = Latency::fixed(1);
    // Read access time: from the end of a read's R1 to its data start token
    // (standard: up to 100 ms), drawn per read.
    Latency read_access_ns;
    // Write busy time: from the end of the data response to the end of
    // programming (standard: up to 250 ms), drawn per accepted block.
    Latency write_busy_ns;
    // From the first initialisation poll after CMD0 to ready (standard: up
    // to 1 s), drawn per CMD0.
    Latency ready_after_ns;
    // One write in `long_busy_one_in` (drawn; 0: never) is busy for
    // `long_busy_ns` instead, as a card that reorganises its flash.
    unsigned long_busy_one_in = 0;
    Latency long_busy_ns;
    bool operator==(const CardTiming&) const = default;
};

// "fast": every latency as short as a card makes it (R1 after one byte, the
// byte minimums of CardConfig). "envelope": every latency at the
// standard's limit. "random": every latency drawn within the limits, and
// one write in 16 busy for 100 to 250 ms.
std::optional<CardTiming> card_profile(const std::string& name);
constexpr const char* kCardProfileNames = "fast, envelope or random";

// The draws of one card, from its timing's seed, in the order the card
// makes them. The same seed gives the same latencies on every platform.
class LatencyDraw {
public:
    explicit LatencyDraw(std::uint64_t seed) : state_(seed) {}
    std::uint64_t operator()(const Latency& latency);
    // True once in `n` draws on average; never for n = 0.
    bool one_in(unsigned n);

private:
    std::uint64_t next();
    std::uint64_t state_;
};

}  // namespace cardlog::sim
