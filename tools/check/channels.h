// Which of a capture's signals are the SPI lines: named by option, or found
// by the names logic analysers and boards give them, case-insensitive.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tools/check/spi_sampler.h"
#include "tools/check/vcd_reader.h"

namespace cardlog::check {

struct ChannelNames {
    std::optional<std::string> cs, sclk, mosi, miso, eth_cs;
};

// Throws tools::UsageError (one line) for a channel that is missing or that
// more than one signal could be.
BusSignals find_channels(const std::vector<VcdSignal>& signals, const ChannelNames& names);

}  // namespace cardlog::check
