#include "register_block.h"

#include <stdexcept>

#include "psoc4_regs.h"

namespace cardlog::emu {

namespace {

std::uint32_t block_size(std::uint32_t base)
{
    for (const auto& block : psoc4::MAP_BLOCKS) {
        if (block.base == base) return block.size;
    }
    throw std::logic_error("register model at " + hex(base) + ", which is no block of the map");
}

}  // namespace

RegisterBlock::RegisterBlock(std::uint32_t base, std::vector<RegisterDef> registers, ViolationLog& log)
    : base_(base), size_(block_size(base)), registers_(std::move(registers)), log_(log)
{
    for (const auto& reg : registers_) {
        if (reg.address < base_ || reg.address - base_ >= size_) {
            throw std::logic_error("register " + reg.name + " lies outside its block");
        }
        values_.push_back(reg.reset);
    }
}

const RegisterDef* RegisterBlock::reach(std::uint64_t offset, unsigned size, const std::string& what)
{
    for (const auto& reg : registers_) {
        if (reg.address - base_ != offset) continue;
        if (reg.width == size) return &reg;
        log_.add(std::to_string(size) + "-byte access to the " + std::to_string(reg.width) + "-byte register " +
                 reg.name);
        return nullptr;
    }
    log_.add(kNotARegister, hex(base_ + offset) + what + ", " + std::to_string(size) + " byte(s)");
    return nullptr;
}

std::size_t RegisterBlock::index(std::uint32_t address) const
{
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        if (registers_[i].address == address) {
            return i;
        }
    }
    throw std::logic_error("register " + hex(address) + " is not in its block's table");
}

std::uint64_t RegisterBlock::mmio_read(std::uint64_t offset, unsigned size)
{
    const auto* reg = reach(offset, size, " read");
    return reg == nullptr ? 0 : on_read(*reg, value(reg->address));
}

void RegisterBlock::mmio_write(std::uint64_t offset, unsigned size, std::uint64_t value)
{
    const auto* reg = reach(offset, size, " written with " + hex(value));
    if (reg != nullptr) on_write(*reg, static_cast<std::uint32_t>(value));
}

std::uint32_t RegisterBlock::value(std::uint32_t address) const { return values_[index(address)]; }

void RegisterBlock::store(std::uint32_t address, std::uint32_t value) { values_[index(address)] = value; }

std::uint32_t RegisterBlock::on_read(const RegisterDef&, std::uint32_t stored) { return stored; }

void RegisterBlock::on_write(const RegisterDef& reg, std::uint32_t value)
{
    check_board_value(reg, value);
    store(reg.address, value);
}

void RegisterBlock::check_board_value(const RegisterDef& reg, std::uint32_t value)
{
    if (reg.board && (value & ~reg.ignored) != *reg.board) {
        log_.add("configuration register " + reg.name + " written with a value other than the board's",
                 hex(value & ~reg.ignored) + ", expected " + hex(*reg.board));
    }
}

bool RegisterBlock::holds_board_values() const
{
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        const RegisterDef& reg = registers_[i];
        if (reg.board && (values_[i] & ~reg.ignored) != *reg.board) return false;
    }
    return true;
}

}  // namespace cardlog::emu
