// The bus as a logic analyser records it: a Value Change Dump with the
// lines SCLK, MOSI, MISO, CARD_CS, ETH_CS and CARD_PWR, timescale 1 ns.
//
// Each byte is drawn in SPI mode 0, most significant bit first: SCLK idles
// low, a bit is put on MOSI and MISO at the falling edge before it (the
// first at the byte's start) and sampled at the rising edge half a bit
// later; a bit lasts one SCLK period at the byte's divider, 6 (n + 1) / 24
// MHz. A byte's last bit ends when the platform handed the byte over, so
// the gaps between bytes are the recorded ones (a byte never starts before
// the previous one ended). The chip-selects and the power line change at the
// times the platform set them.
#pragma once
#include <cstdint>
#include <string>

#include "sim/bus.h"

namespace cardlog::sim {

// The VCD's declarations, up to $enddefinitions: the same for every run, so
// a tool can write them (and find an unusable file) before the run starts.
std::string vcd_header();

// Streams the value changes after the header to a file descriptor while the
// bus runs: attached to the bus from construction to destruction. It does
// not own the descriptor. The file (header included) stays within
// `limit_bytes`: the value changes stop, with a comment saying so, before
// the next byte would pass it.
class VcdWriter : public Bus::Listener {
public:
    static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};
    VcdWriter(int fd, Bus& bus, std::uint64_t limit_bytes = kNoLimit);
    ~VcdWriter() override;
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    void line_changed(Line line, bool high, std::uint64_t time_ns) override;
    void byte_clocked(const Bus::ByteRecord& byte, std::uint64_t byte_ns) override;

    // Writes the final time stamp and what is still buffered. Returns why
    // the file could not be written, or "" when all went well.
    std::string finish(std::uint64_t end_ns);

    // The value changes stopped at the size limit, at this simulated time.
    bool stopped_at_limit() const { return stopped_; }
    std::uint64_t stopped_at_ns() const { return now_ns_; }

private:
    enum Signal : unsigned { Sclk, Mosi, Miso, CardCs, EthCs, CardPwr, kSignals };

    void at(std::uint64_t time_ns);  // moves the current time forward (never back)
    void set(Signal signal, bool level);
    void flush();

    int fd_;
    Bus& bus_;
    std::string buffer_;
    std::uint64_t now_ns_ = 0;
    bool stamped_ = false;  // a time stamp for now_ns_ was written
    bool levels_[kSignals] = {};
    int error_ = 0;  // errno of the first failed write
    std::uint64_t limit_;
    std::uint64_t written_;  // bytes of the file so far, header included
    bool stopped_ = false;
};

}  // namespace cardlog::sim
