// A 4 KB page of peripheral registers, declared as a table of 32-bit
// registers with their reference-manual names. Accesses to offsets or with
// sizes the table does not model are logged as violations; a derived model
// gives the registers their behaviour.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "violation_log.h"

namespace cardlog::emu {

struct RegisterDef {
    std::uint32_t offset;  // from the start of the page
    std::string name;
    std::uint32_t reset = 0;
};

class RegisterBlock {
public:
    static constexpr std::uint32_t kPageSize = 0x1000;

    RegisterBlock(std::uint32_t page, std::vector<RegisterDef> registers, ViolationLog& log);
    virtual ~RegisterBlock() = default;
    RegisterBlock(const RegisterBlock&) = delete;
    RegisterBlock& operator=(const RegisterBlock&) = delete;

    std::uint32_t page() const { return page_; }
    // Engine face: offset within the page, access size in bytes.
    std::uint64_t mmio_read(std::uint64_t offset, unsigned size);
    void mmio_write(std::uint64_t offset, unsigned size, std::uint64_t value);

    // Stored value of a register by absolute address.
    std::uint32_t value(std::uint32_t address) const;

protected:
    // Behaviour of the registers; the defaults store and return the value.
    virtual std::uint32_t on_read(const RegisterDef& reg, std::uint32_t stored);
    virtual void on_write(const RegisterDef& reg, std::uint32_t value);

    void store(std::uint32_t address, std::uint32_t value);
    // Logs a configuration register whose value is not the board's.
    void expect(const RegisterDef& reg, std::uint32_t value, std::uint32_t wanted);
    ViolationLog& log() { return log_; }

private:
    const RegisterDef* find(std::uint32_t offset) const;
    std::size_t index(std::uint32_t address) const;

    std::uint32_t page_;
    std::vector<RegisterDef> registers_;
    std::vector<std::uint32_t> values_;
    ViolationLog& log_;
};

}  // namespace cardlog::emu
