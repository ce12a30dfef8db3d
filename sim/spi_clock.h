// The SPI clock the bus runs at, as the platform hands it over: the divider
// value it set and what that gives on the wire. The platform's model works
// it out from the board's facts; the bus, the card, the checker and the
// trace only read it.
#pragma once
#include <cstdint>

namespace cardlog::sim {

struct SpiClock {
    std::uint16_t divider = 0;       // the platform's divider value, as the trace shows it
    double sclk_hz = 0.0;            // SCLK
    std::uint64_t byte_time_ns = 0;  // one 8-bit frame on the wire
};

}  // namespace cardlog::sim
