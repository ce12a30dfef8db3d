// One block of the PSoC 4100/4200 map as the emulator serves it: every
// register the part's table (part_map.h) knows in the block, of which the
// derived model gives some a behaviour (the registers the board uses). An
// access to an address of the block that is no register, of a width other
// than the register's, against the register's access (a write to a
// read-only one), to bits a register does not have, or to a register the
// board does not use, is logged as a violation. A modelled register's
// columns say what it does: the value the board configures it to (checked
// on every write), and the behaviour the derived model gives it (its
// handler).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/emu/part_map.h"
#include "tools/emu/violation_log.h"

namespace cardlog::emu {

// What the board's map has at an address the firmware accessed: nothing.
inline constexpr const char* kNotARegister = "access to an address that is not a register of the PSoC 4100/4200 map";

// A register of the part the derived model gives a behaviour.
struct RegisterDef {
    std::string name;  // as the part's table names it
    // Behaviour: one of the derived model's handlers; 0, the default, stores
    // what is written and reads it back.
    int handler = 0;
    // The value the board's configuration writes; a write of any other is
    // logged. Bits in `ignored` (enable, clear) are left out of the check.
    std::optional<std::uint32_t> board = std::nullopt;
    std::uint32_t ignored = 0;
};

// A register of the block as the handlers see it.
struct ModelledRegister {
    const part::Register& part;
    int handler;
    std::optional<std::uint32_t> board;
    std::uint32_t ignored;
    bool used;  // by the board: has a behaviour

    std::uint32_t address() const { return part.address; }
    const std::string& name() const { return part.name; }
};

class RegisterBlock {
public:
    // `base` is one of the blocks of the part (part::blocks()), which gives
    // the address space the block spans; `modelled` names registers of it.
    RegisterBlock(std::uint32_t base, const std::vector<RegisterDef>& modelled, ViolationLog& log);
    virtual ~RegisterBlock() = default;
    RegisterBlock(const RegisterBlock&) = delete;
    RegisterBlock& operator=(const RegisterBlock&) = delete;

    std::uint32_t base() const { return base_; }
    std::uint32_t size() const { return size_; }
    // Engine face: offset within the block, access size in bytes.
    std::uint64_t mmio_read(std::uint64_t offset, unsigned size);
    void mmio_write(std::uint64_t offset, unsigned size, std::uint64_t value);

    // Stored value of a register by name or absolute address.
    std::uint32_t value(std::string_view name) const { return values_[index(name)]; }
    std::uint32_t value(std::uint32_t address) const { return values_[index(address)]; }
    // A field of a register's stored value.
    std::uint32_t field(std::string_view name, std::string_view field) const;
    // Replaces a register's reset value, before the run.
    void preset(std::string_view name, std::uint32_t value) { values_[index(name)] = value; }
    // Every register with a board value holds it.
    bool holds_board_values() const;

protected:
    // Behaviour of the registers by their handler. The defaults return the
    // stored value, and check a write against the board value and store it.
    virtual std::uint32_t on_read(const ModelledRegister& reg, std::uint32_t stored);
    virtual void on_write(const ModelledRegister& reg, std::uint32_t value);

    void store(std::uint32_t address, std::uint32_t value) { values_[index(address)] = value; }
    // Logs a write of a value other than the register's board value.
    void check_board_value(const ModelledRegister& reg, std::uint32_t value);
    ViolationLog& log() { return log_; }

private:
    // The register an access of `size` bytes at `offset` reaches; logs the
    // access and returns null when there is none the board may use.
    const ModelledRegister* reach(std::uint64_t offset, unsigned size, bool write, const std::string& what);
    std::size_t index(std::uint32_t address) const;
    std::size_t index(std::string_view name) const;

    std::uint32_t base_, size_;
    std::vector<ModelledRegister> registers_;
    std::vector<std::uint32_t> values_;
    ViolationLog& log_;
};

}  // namespace cardlog::emu
