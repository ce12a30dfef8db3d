// The board as the debugger reaches it: the core's registers through the
// engine, and its memory: flash to read, SRAM to read and write.
// Peripheral registers are out of reach (reading one has effects, such as
// taking a byte from the receive FIFO), and so are writes to flash (the
// emulator keeps the program it decoded).
#pragma once
#include <functional>

#include "tools/emu/gdb_server.h"
#include "tools/emu/unicorn_engine.h"

namespace cardlog::emu {

class BoardDebugTarget : public DebugTarget {
public:
    BoardDebugTarget(UnicornEngine& engine, std::function<void()> kill) : engine_(engine), kill_(std::move(kill)) {}

    std::uint32_t read_register(unsigned number) const override;
    void write_register(unsigned number, std::uint32_t value) override;
    bool read_memory(std::uint32_t address, std::span<std::uint8_t> bytes) const override;
    bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
    void kill() override { kill_(); }

private:
    UnicornEngine& engine_;
    std::function<void()> kill_;
};

}  // namespace cardlog::emu
