// One block of the PSoC 4100/4200 map, declared as a table of its registers
// with their reference-manual names. An access to an address of the block
// that is no register of the table, or of a width other than the
// register's, is logged as a violation. A register's columns say what it
// does: the value the board configures it to (checked on every write), and
// the behaviour the derived model gives it (its handler).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "violation_log.h"

namespace cardlog::emu {

// What the board's map has at an address the firmware accessed: nothing.
inline constexpr const char* kNotARegister = "access to an address that is not a register of the PSoC 4100/4200 map";

struct RegisterDef {
    std::uint32_t address;
    std::string name;
    std::uint32_t reset = 0;
    // Behaviour: one of the derived model's handlers; 0, the default, stores
    // what is written and reads it back.
    int handler = 0;
    // The value the board's configuration writes; a write of any other is
    // logged. Bits in `ignored` (enable, clear) are left out of the check.
    std::optional<std::uint32_t> board = std::nullopt;
    std::uint32_t ignored = 0;
    unsigned width = 4;  // bytes: registers are words, factory trims bytes
};

class RegisterBlock {
public:
    // `base` is one of the blocks of the map (psoc4::MAP_BLOCKS), which
    // gives the address space the block spans.
    RegisterBlock(std::uint32_t base, std::vector<RegisterDef> registers, ViolationLog& log);
    virtual ~RegisterBlock() = default;
    RegisterBlock(const RegisterBlock&) = delete;
    RegisterBlock& operator=(const RegisterBlock&) = delete;

    std::uint32_t base() const { return base_; }
    std::uint32_t size() const { return size_; }
    // Engine face: offset within the block, access size in bytes.
    std::uint64_t mmio_read(std::uint64_t offset, unsigned size);
    void mmio_write(std::uint64_t offset, unsigned size, std::uint64_t value);

    // Stored value of a register by absolute address.
    std::uint32_t value(std::uint32_t address) const;
    // Every register with a board value holds it.
    bool holds_board_values() const;

protected:
    // Behaviour of the registers by their handler. The defaults return the
    // stored value, and check a write against the board value and store it.
    virtual std::uint32_t on_read(const RegisterDef& reg, std::uint32_t stored);
    virtual void on_write(const RegisterDef& reg, std::uint32_t value);

    void store(std::uint32_t address, std::uint32_t value);
    // Logs a write of a value other than the register's board value.
    void check_board_value(const RegisterDef& reg, std::uint32_t value);
    ViolationLog& log() { return log_; }

private:
    // The register an access of `size` bytes at `offset` reaches; logs the
    // access and returns null when there is none.
    const RegisterDef* reach(std::uint64_t offset, unsigned size, const std::string& what);
    std::size_t index(std::uint32_t address) const;

    std::uint32_t base_, size_;
    std::vector<RegisterDef> registers_;
    std::vector<std::uint32_t> values_;
    ViolationLog& log_;
};

}  // namespace cardlog::emu
