#include "register_block.h"

#include <stdexcept>

namespace cardlog::emu {

RegisterBlock::RegisterBlock(std::uint32_t page, std::vector<RegisterDef> registers, ViolationLog& log)
    : page_(page), registers_(std::move(registers)), log_(log)
{
    for (const auto& reg : registers_) {
        values_.push_back(reg.reset);
    }
}

const RegisterDef* RegisterBlock::find(std::uint32_t offset) const
{
    for (const auto& reg : registers_) {
        if (reg.offset == offset) {
            return &reg;
        }
    }
    return nullptr;
}

std::size_t RegisterBlock::index(std::uint32_t address) const
{
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        if (page_ + registers_[i].offset == address) {
            return i;
        }
    }
    throw std::logic_error("register " + hex(address) + " is not in its block's table");
}

std::uint64_t RegisterBlock::mmio_read(std::uint64_t offset, unsigned size)
{
    const auto* reg = find(static_cast<std::uint32_t>(offset));
    if (reg == nullptr || size != 4) {
        log_.add("read of a peripheral register that is not modelled",
                 hex(page_ + offset) + ", " + std::to_string(size) + " byte(s)");
        return 0;
    }
    return on_read(*reg, value(page_ + reg->offset));
}

void RegisterBlock::mmio_write(std::uint64_t offset, unsigned size, std::uint64_t value)
{
    const auto* reg = find(static_cast<std::uint32_t>(offset));
    if (reg == nullptr || size != 4) {
        log_.add("write to a peripheral register that is not modelled",
                 hex(page_ + offset) + " = " + hex(value) + ", " + std::to_string(size) + " byte(s)");
        return;
    }
    on_write(*reg, static_cast<std::uint32_t>(value));
}

std::uint32_t RegisterBlock::value(std::uint32_t address) const { return values_[index(address)]; }

void RegisterBlock::store(std::uint32_t address, std::uint32_t value) { values_[index(address)] = value; }

std::uint32_t RegisterBlock::on_read(const RegisterDef&, std::uint32_t stored) { return stored; }

void RegisterBlock::on_write(const RegisterDef& reg, std::uint32_t value) { store(page_ + reg.offset, value); }

void RegisterBlock::expect(const RegisterDef& reg, std::uint32_t value, std::uint32_t wanted)
{
    if (value != wanted) {
        log_.add("configuration register " + reg.name + " written with a value other than the board's",
                 hex(value) + ", expected " + hex(wanted));
    }
}

}  // namespace cardlog::emu
