// State of the minimal platform stand-in (minimal_platform.cpp).
#pragma once
#include <cstdint>
#include <vector>

#include "cardlog_platform.h"

namespace cardlog::porting {

struct SentByte {
    std::uint8_t value;
    bool cs_low;            // the card was selected
    std::uint16_t divider;  // the SPI clock divider then
};

struct MinimalPlatform {
    bool spi_on = false;
    bool cs_low = false;
    bool power = false;
    std::uint16_t divider = 0;
    std::uint64_t delayed_ms = 0;
    unsigned rx = 0;             // bytes waiting in the receive FIFO
    unsigned broken_rules = 0;   // calls against their contracts
    std::vector<SentByte> sent;
};

MinimalPlatform& platform();

}  // namespace cardlog::porting
