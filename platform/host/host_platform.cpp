// The platform operations of cardlog_platform.h on the host: each forwards
// to the board model of the current run.
#include "platform/host/host_platform.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/cardlog_platform.h"
#include "platform/host/board_model.h"

namespace cardlog::host {

namespace {

// The single slot for the current run's model, shared by the harness functions and the firmware's
// calls. It is created empty on first use.
std::unique_ptr<BoardModel>& active() {
    static std::unique_ptr<BoardModel> model;
    return model;
}

// The platform functions have no way to report an error, so a call with nothing attached ends the
// process instead of returning a made-up value.
BoardModel& board() {
    BoardModel* model = active().get();
    if (model == nullptr) {
        std::fputs("cardlog host platform: platform operation called with no platform attached\n", stderr);
        std::abort();
    }
    return *model;
}

}  // namespace

void attach(sim::Bus& bus, sim::SimClock& clock, StopHook on_stop, Limits limits) {
    // The new model is built before the old one is destroyed. Counters, violations and the stop
    // event start afresh, and a reference taken earlier from status() is no longer valid.
    active() = std::make_unique<BoardModel>(bus, clock, std::move(on_stop), limits);
}

// The status goes with the model, so a harness must copy what it needs first.
void detach() { active().reset(); }

bool attached() { return active() != nullptr; }

const PlatformStatus& status() { return board().status(); }

void set_time_limit_ns(std::uint64_t limit_ns) { board().set_time_limit_ns(limit_ns); }

}  // namespace cardlog::host

using cardlog::host::board;
using cardlog::sim::Line;

void SDCard_SPIM_Start(void) { board().spi_start(); }
void SDCard_SPIM_Stop(void) { board().spi_stop(); }
void SDCard_SPIM_SpiUartClearTxBuffer(void) { board().clear_tx(); }
void SDCard_SPIM_SpiUartClearRxBuffer(void) { board().clear_rx(); }
void SDCard_SPIM_SpiUartWriteTxData(uint32 txData) { board().write_tx(txData); }
// Not a pure query: each empty result counts towards the hang limit, and this call may not return.
uint32 SDCard_SPIM_SpiUartGetRxBufferSize(void) { return board().rx_size(); }
uint32 SDCard_SPIM_SpiUartReadRxData(void) { return board().read_rx(); }

void SDCard_SD_CS_Write(uint8 value) { board().write_pin(Line::CardCs, value); }
void SDCard_SD_PWR_Write(uint8 value) { board().write_pin(Line::CardPwr, value); }
void ETH_CS_Write(uint8 value) { board().write_pin(Line::EthCs, value); }

void SDCard_SD_Clock_SetFractionalDividerRegister(uint16 clkDivider, uint8 clkFractional) {
    (void)clkFractional;  // the fractional part is ignored
    board().set_divider(clkDivider);
}
uint16 SDCard_SD_Clock_GetDividerRegister(void) { return board().divider(); }

void CyDelay(uint32 milliseconds) { board().delay_ms(milliseconds); }
void CyEnableInterrupts(void) { board().enable_interrupts(); }
// Control leaves through the stop hook or an abort, so nothing after this call in the firmware
// runs.
void CyIdleForever(void) { board().idle_forever(); }
