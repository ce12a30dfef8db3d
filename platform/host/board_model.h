// The board as the firmware sees it through cardlog_platform.h, wired to the
// simulated bus. One instance per run; the platform functions forward to it.
#pragma once
#include <cstdint>

#include "platform/host/host_platform.h"
#include "platform/host/rx_fifo.h"

namespace cardlog::host {

class BoardModel {
public:
    BoardModel(sim::Bus& bus, sim::SimClock& clock, StopHook on_stop, Limits limits);

    // SPI master block.
    void spi_start();
    void spi_stop();
    void clear_tx();
    void clear_rx();
    void write_tx(std::uint32_t data);
    std::uint32_t rx_size();
    std::uint32_t read_rx();

    // Pins, divider, processor.
    void write_pin(sim::Line line, std::uint8_t value);
    void set_divider(std::uint16_t divider);
    std::uint16_t divider();
    void delay_ms(std::uint32_t ms);
    void enable_interrupts();
    [[noreturn]] void idle_forever();

    const PlatformStatus& status() const { return status_; }
    void set_time_limit_ns(std::uint64_t limit_ns) { limits_.time_limit_ns = limit_ns; }

private:
    void any_call() { empty_polls_ = 0; }
    void check_time_limit();
    void violation(const char* text);
    [[noreturn]] void stop(StopKind kind, const char* reason);

    sim::Bus& bus_;
    sim::SimClock& clock_;
    StopHook on_stop_;
    Limits limits_;
    RxFifo rx_;
    unsigned empty_polls_ = 0;
    PlatformStatus status_;
};

}  // namespace cardlog::host
