// Protocol rules a real board must keep on the card bus. The checker sees
// every byte with the line levels, and every command frame together with the
// state the card was in just before the frame began.
//
// Violation texts are stable: "<what> (byte <n>, t=<seconds> s)", bytes
// counted from 1 since the bus was created.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus.h"

namespace cardlog::sim {

class Checker {
public:
    struct CardState {
        bool busy = false;
        bool in_identification = false;
        unsigned block_length = 512;
    };
    // Highest SCLK allowed while the card is being identified.
    static constexpr double kIdentificationMaxHz = 400e3;

    // Every byte. Flags the first byte of each run clocked with ETH_CS low.
    // Returns the trace text of a violation found at this byte.
    std::optional<std::string> on_byte(std::uint64_t number, const Bus::ByteRecord& byte) {
        const bool starts_low_run = !byte.eth_cs && !eth_low_run_;
        eth_low_run_ = !byte.eth_cs;
        if (!starts_low_run) return std::nullopt;
        return flag(number, byte.time_ns, "byte clocked while ETH_CS is low");
    }
    // The first byte of a command frame (CMD<index>, ACMD<index> when app).
    // Returns the trace texts of the violations found.
    std::vector<std::string> on_command(std::uint64_t number, const Bus::ByteRecord& byte, int index, bool app,
                                        const CardState& before);
    // Records a violation found elsewhere (the card); returns its trace text
    // "<what> (byte <n>)".
    std::string flag(std::uint64_t number, std::uint64_t time_ns, const std::string& what);

    // "<what> (byte <n>, t=<seconds> s)" for each violation, oldest first.
    const std::vector<std::string>& violations() const;

private:
    struct Found {
        std::string what;
        std::uint64_t number;
        std::uint64_t time_ns;
    };
    std::vector<Found> found_;
    // found_ as text, brought up to date by violations(): formatting times
    // is far dearer than finding a violation, and only a reader needs it.
    mutable std::vector<std::string> texts_;
    bool eth_low_run_ = false;
};


}  // namespace cardlog::sim
