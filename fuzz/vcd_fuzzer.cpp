// The capture checker's fuzzer: any bytes as a VCD, read, sampled into SPI
// bytes, decoded and judged as cardlog-check does. A capture it cannot use
// is refused with an exception (cardlog-check's status 2); anything else it
// must survive, in bounded time and memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "tools/check/capture_check.h"
#include "tools/check/channels.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;  // fmemopen takes no empty buffer
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (file == nullptr) return 0;
    try {
        cardlog::check::VcdReader reader(file);
        const cardlog::check::BusSignals bus = cardlog::check::find_channels(reader.signals(), {});
        for (unsigned mode = 0; mode < 4; mode += 3) {  // a leading and a trailing sampling edge
            cardlog::check::CheckOptions options;
            options.spi.mode = mode;
            options.from_power_up = mode == 0;
            (void)cardlog::check::check_capture(reader, bus, options);  // survived: that is the test
        }
    } catch (const std::exception&) {
        // refused: what cardlog-check reports as an unusable capture
    }
    (void)std::fclose(file);  // a memory stream: nothing to lose
    return 0;
}
