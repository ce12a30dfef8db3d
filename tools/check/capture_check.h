// Judges one capture: the VCD's SPI lines sampled into bytes (spi_sampler),
// the bytes decoded by the trace decoder of the simulation and judged by the
// bus checker's rules on the card the wire shows (wire_view).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/checker.h"
#include "tools/check/spi_sampler.h"
#include "tools/check/vcd_reader.h"

namespace cardlog::check {

struct CheckOptions {
    SpiOptions spi;
    bool from_power_up = false;  // the capture starts when the card gets power
    bool full_data = false;      // the trace shows every data byte
};

// The SCLK rates of one phase of the capture, in Hz.
struct ClockStats {
    std::uint64_t bytes = 0;
    double min_hz = 0, median_hz = 0, max_hz = 0;
};

struct CheckResult {
    std::uint64_t bytes = 0;  // bytes clocked, selected or not
    double seconds = 0;       // the capture's length
    std::map<std::string, unsigned> commands;
    std::vector<std::string> violations;       // "<what> (byte <n>, t=<s> s)"
    std::vector<std::string> violation_lines;  // the same, a rule broken many times counted
    std::vector<sim::Checker::NotJudged> not_judged;
    // Phase name ("identification", "ready", "unknown": before an R1 showed
    // which) to its clock figures, for the phases that have bytes.
    std::vector<std::pair<std::string, ClockStats>> clock;
    std::vector<std::string> notes;  // what the sampler found odd in the capture, "<text> (t=<s> s)"
    std::string end;                 // where the capture ends when a command is not over; "" when none is
    unsigned glitches = 0;
    unsigned skipped_lines = 0;  // VCD lines the reader could not use
    std::string first_skipped;
    bool eth_cs_seen = false;
    std::string trace;
    std::string trace_with_times;
};

CheckResult check_capture(VcdReader& reader, const BusSignals& signals, const CheckOptions& options);

}  // namespace cardlog::check
