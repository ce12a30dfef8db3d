// The smallest platform the driver builds against: exactly the twelve
// calls docs/porting.md lists, over an SPI bus with no card on it (MISO
// reads 0xFF), recording what the driver asked of each call so that the
// test can hold it to the calls' contracts.
#include "minimal_platform.h"

#include <deque>

namespace cardlog::porting {

MinimalPlatform& platform() {
    static MinimalPlatform p;
    return p;
}

}  // namespace cardlog::porting

using cardlog::porting::platform;

void SDCard_SPIM_Start(void) { platform().spi_on = true; }
void SDCard_SPIM_Stop(void) { platform().spi_on = false; }
void SDCard_SPIM_SpiUartClearTxBuffer(void) {}
void SDCard_SPIM_SpiUartClearRxBuffer(void) { platform().rx = 0; }

void SDCard_SPIM_SpiUartWriteTxData(uint32 txData) {
    auto& p = platform();
    if (!p.spi_on) ++p.broken_rules;  // a byte queued while the block is off
    if (p.rx == 8) ++p.broken_rules;  // the receive FIFO would overflow: the driver reads each byte back
    p.sent.push_back({static_cast<std::uint8_t>(txData), p.cs_low, p.divider});
    ++p.rx;  // no card: MISO high, 0xFF received
}

uint32 SDCard_SPIM_SpiUartGetRxBufferSize(void) { return platform().rx; }

uint32 SDCard_SPIM_SpiUartReadRxData(void) {
    auto& p = platform();
    if (p.rx == 0) {
        ++p.broken_rules;  // only called while an entry is waiting
        return 0xFFu;
    }
    --p.rx;
    return 0xFFu;
}

void SDCard_SD_CS_Write(uint8 value) { platform().cs_low = (value & 1u) == 0u; }
void SDCard_SD_PWR_Write(uint8 value) { platform().power = (value & 1u) != 0u; }
void SDCard_SD_Clock_SetFractionalDividerRegister(uint16 clkDivider, uint8) { platform().divider = clkDivider; }
uint16 SDCard_SD_Clock_GetDividerRegister(void) { return platform().divider; }
void CyDelay(uint32 milliseconds) { platform().delayed_ms += milliseconds; }
