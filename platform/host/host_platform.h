// Host stand-in of the board around the firmware: the SPI master block with
// its 8-entry receive FIFO, the three output pins, the SPI clock divider, the
// millisecond delay, the interrupt enable and the idle loop. Every byte the
// firmware writes to the SPI block is exchanged on a sim::Bus; every delay
// and every byte on the wire advances a sim::SimClock. Nothing sleeps.
//
// The functions of cardlog_platform.h act on the platform attached here.
// A harness attaches one platform per run (one run per process), lets the
// firmware run, and gets control back through the stop hook when the
// firmware reaches its idle loop, runs past the time limit, or waits for
// something that can never happen.
#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bus.h"
#include "sim_clock.h"
#include "violations.h"

namespace cardlog::host {

enum class StopKind {
    Idle,       // CyIdleForever was reached
    TimeLimit,  // the simulated clock passed the limit
    Hang,       // the firmware polls for a received byte that can never arrive
    Interrupted,  // SIGINT or SIGTERM asked the run to end (sim::interrupt_signal)
};

const char* stop_kind_name(StopKind kind);

struct StopEvent {
    StopKind kind = StopKind::Idle;
    std::string reason;  // one line for a person, e.g. "time limit of 600 s reached"
};

// Called once when the run must end. It must not return: it hands control
// back to the harness (longjmp to a setjmp taken before the firmware was
// entered). Should it return anyway, the process aborts.
using StopHook = std::function<void(const StopEvent&)>;

struct Limits {
    // The run stops once the clock is past this, or once an interrupt came
    // (both checked after every byte on the wire and every delay).
    std::uint64_t time_limit_ns = std::numeric_limits<std::uint64_t>::max();
    // Consecutive receive-FIFO polls that find it empty with no byte in
    // flight before the run is stopped as hung. The model exchanges a byte
    // the moment it is written, so a loop that finds the FIFO empty this
    // often can never be satisfied.
    unsigned empty_poll_limit = 1000;
};

// What the firmware did to the board, for tests and summaries.
struct PlatformStatus {
    bool spi_configured = false;       // the first SDCard_SPIM_Start configured the block
    bool spi_enabled = false;
    bool spi_irq_enabled = false;      // the block's interrupt line
    bool interrupts_enabled = false;   // global enable (PRIMASK cleared)
    unsigned spi_configurations = 0;   // times the block was configured (1 after any start)
    unsigned spi_starts = 0;
    unsigned spi_stops = 0;
    std::size_t rx_fifo_entries = 0;
    std::size_t rx_fifo_peak = 0;      // most entries ever waiting at once
    std::uint64_t delay_ms_total = 0;  // sum of all CyDelay arguments
    // Misuse of the platform that the board would not survive well:
    // reading an empty receive FIFO, writing while the block is stopped,
    // receive FIFO overflow. Each kind once, the first time.
    sim::Violations violations;
    std::optional<StopEvent> stop;     // set just before the stop hook runs
};

// Attaches a fresh platform (reset state: block unconfigured and stopped,
// receive FIFO empty, interrupts disabled) to the bus and clock. The bus
// holds the line levels and divider, so its own reset state is the board's
// start-up configuration. Replaces any platform attached before.
void attach(sim::Bus& bus, sim::SimClock& clock, StopHook on_stop, Limits limits = {});
// Detaches the platform; the firmware's platform calls then abort.
void detach();
bool attached();

// Status of the attached platform (aborts when none is attached).
const PlatformStatus& status();
// Changes the time limit of the attached platform.
void set_time_limit_ns(std::uint64_t limit_ns);

}  // namespace cardlog::host
