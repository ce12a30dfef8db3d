// The SPI bus between the platform model (host stand-in or emulated
// registers) and the simulated card. It records every byte with the line
// levels, divider and time, checks the protocol rules a real board must keep,
// and decodes the bytes into a transaction trace.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/card_config.h"
#include "sim/sim_clock.h"
#include "sim/spi_clock.h"

namespace cardlog::sim {

class SdCard;
class Recorder;

enum class Line { CardCs, CardPwr, EthCs };

// What the card's answers on the bus show, for telling why a run stalled.
struct CardAnswers {
    unsigned commands = 0;              // command frames sent
    unsigned answered = 0;              // commands the card answered with an R1
    bool left_idle = false;             // some R1 had the idle bit clear: the card became ready
    bool last_closed_answered = false;  // the last command that was over got its R1
};

class Bus {
public:
    // at_reset: the SPI clock the board's start-up leaves.
    Bus(SimClock& clock, SdCard& card, const SpiClock& at_reset);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Levels (true = high). At reset: CardCs high, CardPwr high, EthCs low,
    // as the board's start-up configuration leaves them.
    void set_line(Line line, bool high);
    bool line(Line line) const;
    // The SPI clock from the next byte on, as the platform works it out.
    void set_clock(const SpiClock& clock);
    const SpiClock& clock() const;
    std::uint16_t divider() const;  // the clock's divider value
    // Time one byte takes on the wire at the current clock.
    std::uint64_t byte_time_ns() const;

    // Clocks one byte: mosi goes to the card, the returned byte is what the
    // card drove on MISO. Records and checks it at the clock's current time;
    // does not advance the clock (the caller owns time).
    std::uint8_t exchange(std::uint8_t mosi);

    // Results.
    std::uint64_t bytes() const;
    const std::vector<std::string>& violations() const;
    // The violations one line per rule, repeated ones counted (Violations::counted).
    std::vector<std::string> counted_violations() const;
    // The card on the bus, for what became of its injected faults.
    const SdCard& card() const;
    // Decoded trace, one line per transaction (format in the README).
    std::string trace(bool with_times) const;
    // Commands seen, by name ("CMD0", "CMD16", "ACMD41", ...).
    std::map<std::string, unsigned> command_counts() const;
    // Raw log: every byte exchanged.
    struct ByteRecord {
        std::uint64_t time_ns;  // when the platform handed the byte over: once it had been shifted
        std::uint8_t mosi, miso;
        bool cs, pwr, eth_cs;
        std::uint16_t divider;  // the SPI clock the byte was clocked at
        double sclk_hz;
    };
    // Sees the bus while it runs: every change of a line and every byte.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void line_changed(Line line, bool high, std::uint64_t time_ns) = 0;
        // byte_ns: the time the byte took on the wire at its divider.
        virtual void byte_clocked(const ByteRecord& byte, std::uint64_t byte_ns) = 0;
    };
    // Attaches a listener (any number, called in the order attached) until
    // unlisten.
    void listen(Listener* listener);
    void unlisten(Listener* listener);
    // The trace shows every data byte of a read or write, not the first four;
    // set before the bytes are clocked.
    void set_full_trace_data(bool full);
    CardAnswers card_answers() const;
    // Empty unless set_keep_log(true): a long run would fill memory. The
    // trace, counts and checks do not depend on it.
    const std::vector<ByteRecord>& log() const;
    void set_keep_log(bool keep);  // default off; affects bytes from now on

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cardlog::sim
