// Turns the levels of a capture's SPI lines into the bytes on the bus, as a
// card would clock them in: bits sampled at the clock edge of the SPI mode
// (0 to 3), most significant bit first, eight to a byte, whether the card's
// chip-select is active or not (bytes clocked deselected are the wake-up and
// filler bytes). Each byte carries the chip-select levels and the SCLK rate
// measured from its own edges.
//
// A capture is not a clean drawing: a clock pulse much shorter than the
// clock's period is a glitch and is dropped (it would shift every later
// bit); a chip-select change or the end of the capture in the middle of a
// byte drops the bits clocked so far; x or z on a data line at a sampling
// edge reads as 1. Each is reported as a note at its time.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "tools/check/vcd_reader.h"

namespace cardlog::check {

// Which signals of the capture are the bus lines; -1: not in the capture.
struct BusSignals {
    int cs = -1, sclk = -1, mosi = -1, miso = -1;
    int eth_cs = -1;  // the other chip-select on the lines (the board's Ethernet controller)
};

struct SpiOptions {
    unsigned mode = 0;  // CPOL = mode >> 1, CPHA = mode & 1
    bool cs_active_high = false;
    double min_pulse_ns = 10;  // a clock pulse shorter than this is always a glitch
};

class SpiSampler {
public:
    struct Sink {
        // A byte, with the SCLK rate measured from its own edges (the record carries
        // the rate of the run of bytes it belongs to).
        std::function<void(const sim::Bus::ByteRecord&, double measured_hz)> byte;
        std::function<void(std::uint64_t time_ns, const std::string&)> note;
        // The card's chip-select went inactive and active again with no byte clocked between.
        std::function<void(std::uint64_t time_ns)> unclocked_deselect;
    };
    SpiSampler(const BusSignals& signals, const SpiOptions& options, Sink sink);

    // The changes of one time stamp.
    void at(double time_ns, const std::vector<VcdChange>& changes);
    // The capture ends: a byte begun is reported.
    void finish(double end_ns);

    unsigned glitches() const { return glitches_; }
    // The card's chip-select is inactive now (after finish(): at the capture's end).
    bool chip_select_inactive() const { return deselected(); }

private:
    struct Edge {
        double time_ns;
        bool level;
        Level mosi, miso;
    };
    void clock_edge(const Edge& edge);
    void sample(const Edge& edge);
    void emit(double time_ns);
    // The byte being clocked ends here: complete, it is given out; else its
    // bits are dropped with a note saying `why`.
    void end_byte(double time_ns, const std::string& why);
    void set_cs(double time_ns, bool level);
    void note(double time_ns, const std::string& text);
    bool deselected() const { return cs_ == options_.cs_active_high ? false : true; }

    BusSignals signals_;
    SpiOptions options_;
    Sink sink_;
    Level levels_[5] = {Level::Unknown, Level::Unknown, Level::Unknown, Level::Unknown, Level::Unknown};
    bool cs_ = true;  // card chip-select level (unknown reads as inactive)
    bool eth_cs_ = true;
    bool sclk_ = false;  // filtered clock level
    bool sclk_known_ = false;
    bool have_pending_ = false;
    Edge pending_{};  // a clock edge held back until the next shows it was no glitch
    // The byte being clocked.
    unsigned bits_ = 0;
    std::uint8_t mosi_ = 0, miso_ = 0;
    double first_sample_ns_ = 0, last_sample_ns_ = 0;
    bool unknown_bits_ = false;
    bool complete_ = false;  // eight bits in; the byte ends at the clock's return to idle
    double last_period_ns_ = 0;
    bool clocked_since_deselect_ = true;
    double deselect_ns_ = 0;
    // The rate reported with the bytes: kept while the measured one stays within 5 %.
    double band_hz_ = 0;
    std::uint16_t band_ = 0;
    unsigned glitches_ = 0;
};

}  // namespace cardlog::check
