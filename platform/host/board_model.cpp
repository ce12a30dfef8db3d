/*
 * Simulates the board's SPI block, pins, divider and delays for firmware running on the host. A
 * written byte is exchanged on the bus at once and its reply waits in the receive FIFO until it is
 * read; the model advances simulated time only for bytes and delays. Misuse is recorded in the
 * status and the run goes on, while the idle loop, the time limit, a signal or endless empty
 * polling ends it through the stop hook. The empty-poll counter spans calls, and other operations
 * in between reset it.
 */
#include "board_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "board_spi_clock.h"
#include "run_control.h"

namespace cardlog::host {

namespace {

// What the model reports when the firmware misuses the SPI block.
constexpr const char* kWriteWhileStopped = "byte written to the SPI block while it is stopped: nothing is shifted";
constexpr const char* kRxOverflow = "receive FIFO overflow: a received byte was lost";
constexpr const char* kRxReadEmpty = "receive FIFO read while empty";
constexpr const char* kNothingInFlight = "the firmware waits for a received byte, but none is in flight";
constexpr const char* kBlockStopped = "the firmware waits for a received byte while the SPI block is stopped";

}  // namespace

const char* stop_kind_name(StopKind kind) {
    switch (kind) {
        case StopKind::Idle: return "idle";
        case StopKind::TimeLimit: return "time-limit";
        case StopKind::Hang: return "hang";
        case StopKind::Interrupted: return "interrupted";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

BoardModel::BoardModel(sim::Bus& bus, sim::SimClock& clock, StopHook on_stop, Limits limits)
    : bus_(bus), clock_(clock), on_stop_(std::move(on_stop)), limits_(limits) {}

void BoardModel::spi_start() {
    any_call();
    if (!status_.spi_configured) {
        // Master, mode 0, 8-bit MSB-first frames, 6x oversampling: the
        // bus models exactly that framing, so configuring is remembering.
        status_.spi_configured = true;
        ++status_.spi_configurations;
    }
    status_.spi_enabled = true;
    status_.spi_irq_enabled = true;
    ++status_.spi_starts;
}

void BoardModel::spi_stop() {
    any_call();
    status_.spi_irq_enabled = false;
    status_.spi_enabled = false;
    ++status_.spi_stops;
}

void BoardModel::clear_tx() {
    // Bytes are shifted out the moment they are queued, so the transmit
    // FIFO never holds anything to throw away.
    any_call();
}

void BoardModel::clear_rx() {
    any_call();
    rx_.clear();
    // The status keeps its own copy of the FIFO's fill level, so each change to rx_ must be
    // followed by an update here.
    status_.rx_fifo_entries = 0;
}

void BoardModel::write_tx(std::uint32_t data) {
    any_call();
    if (!status_.spi_enabled) {
        violation(kWriteWhileStopped);
        return;
    }
    // Time moves before the exchange, so the bus handles the byte at the end of its frame. At the
    // start-up divider 749 that is 2000 ns * 750 = 1.5 ms.
    clock_.advance_ns(bus_.byte_time_ns());
    const std::uint8_t miso = bus_.exchange(static_cast<std::uint8_t>(data & 0xFFu));
    // The exchange has already happened when the FIFO turns out full: the card side has seen the
    // byte, only the reply is dropped.
    if (!rx_.push(miso)) violation(kRxOverflow);
    status_.rx_fifo_entries = rx_.size();
    status_.rx_fifo_peak = std::max(status_.rx_fifo_peak, rx_.size());
    check_time_limit();
}

std::uint32_t BoardModel::rx_size() {
    if (!rx_.empty()) {
        empty_polls_ = 0;
        return static_cast<std::uint32_t>(rx_.size());
    }
    // This poll must not call any_call, which would clear the count it builds up. With the default
    // limit of 1000, the 1000th empty poll in a row ends the run.
    if (++empty_polls_ >= limits_.empty_poll_limit) {
        stop(StopKind::Hang,
             status_.spi_enabled ? kNothingInFlight : kBlockStopped);
    }
    return 0;
}

std::uint32_t BoardModel::read_rx() {
    any_call();
    if (rx_.empty()) {
        violation(kRxReadEmpty);
        return 0;
    }
    const std::uint8_t byte = rx_.pop();
    status_.rx_fifo_entries = rx_.size();
    return byte;
}

void BoardModel::write_pin(sim::Line line, std::uint8_t value) {
    any_call();
    bus_.set_line(line, (value & 1u) != 0);
}

void BoardModel::set_divider(std::uint16_t divider) {
    any_call();
    bus_.set_clock(spi_clock(divider));
}

std::uint16_t BoardModel::divider() {
    any_call();
    return bus_.divider();
}

void BoardModel::delay_ms(std::uint32_t ms) {
    any_call();
    status_.delay_ms_total += ms;
    // Widened before multiplying: in 32 bits the product would wrap from 4295 ms upwards.
    clock_.advance_ns(static_cast<std::uint64_t>(ms) * 1'000'000u);
    check_time_limit();
}

void BoardModel::enable_interrupts() {
    any_call();
    status_.interrupts_enabled = true;
}

void BoardModel::idle_forever() { stop(StopKind::Idle, "the firmware reached its idle loop"); }

void BoardModel::check_time_limit() {
    // A signal is checked first, so it is the reported reason even when the time limit has passed
    // too. A clock exactly at the limit still runs on.
    if (sim::interrupt_signal() != 0) {
        sim::InterruptText text;
        sim::interrupt_text(clock_.now_ns(), text);
        stop(StopKind::Interrupted, text);
    }
    if (clock_.now_ns() <= limits_.time_limit_ns) return;
    sim::LimitText text;
    sim::time_limit_text(limits_.time_limit_ns, text);
    stop(StopKind::TimeLimit, text);
}

void BoardModel::violation(const char* text) { status_.violations.add_on_board(text, clock_.now_ns()); }

void BoardModel::stop(StopKind kind, const char* reason) {
    // Nothing owned lives in this frame or its callers': the hook leaves
    // them by longjmp.
    status_.stop = StopEvent{kind, reason};
    // The event is stored before the hook runs, with the reason copied into a string, so the
    // harness can read it from the status after the caller's text buffer is gone.
    on_stop_(*status_.stop);
    std::fprintf(stderr, "cardlog host platform: the stop hook returned (%s)\n",
                 status_.stop->reason.c_str());
    std::abort();
}

}  // namespace cardlog::host
