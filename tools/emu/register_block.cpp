/*
 * Serves one block of the part's register map to the engine. The constructor copies the block's
 * slice of the part's table into registers_ and values_, two vectors that share one index, then
 * marks the registers the board uses. An engine access goes through reach(), which either logs a
 * violation or hands the register to on_read() or on_write(), the two hooks a derived model
 * overrides. A violation is a log entry and the run goes on: a refused read gives 0 and a refused
 * write changes nothing.
 */
#include "tools/emu/register_block.h"

#include <stdexcept>

namespace cardlog::emu {

RegisterBlock::RegisterBlock(std::uint32_t base, const std::vector<RegisterDef>& modelled, ViolationLog& log)
    : base_(base), size_(part::block_at(base).size), log_(log) {
    for (const auto& reg : part::registers()) {
        // The lower bound is tested first because the subtraction is unsigned: an address below
        // base_ would wrap to a huge offset.
        if (reg.address < base_ || reg.address - base_ >= size_) continue;
        registers_.push_back({reg, 0, std::nullopt, 0, false});
        values_.push_back(reg.reset);
    }
    for (const auto& def : modelled) {
        // Needs the loop above to have filled registers_. A name that is not in this block makes
        // index() throw, so a wrong definition fails at construction and not during a run.
        ModelledRegister& reg = registers_.at(index(def.name));
        reg.handler = def.handler;
        reg.board = def.board;
        reg.ignored = def.ignored;
        reg.used = true;
    }
}

const ModelledRegister* RegisterBlock::reach(std::uint64_t offset, unsigned size, bool write, const std::string& what) {
    for (const auto& reg : registers_) {
        // Only a register's first byte matches: a byte access at offset 1 of a word register ends
        // at the "not a register" entry below, not at the width check.
        if (reg.address() - base_ != offset) continue;
        const part::Register& p = reg.part;
        if (p.width != size) {
            log_.add(std::to_string(size) + "-byte access to the " + std::to_string(p.width) + "-byte register " +
                     p.name);
        } else if (write && p.access == part::Access::ReadOnly) {
            log_.add("write to the read-only " + p.name, what);
        } else if (!write && p.access == part::Access::WriteOnly) {
            log_.add("read of the write-only " + p.name);
        } else if (!reg.used) {
            // Here the access text stands alone as the detail, so its leading space is cut.
            log_.add("access to " + p.name + ", a register of the part that the board does not use", what.substr(1));
        } else {
            return &reg;
        }
        return nullptr;
    }
    log_.add(kNotARegister, hex(base_ + offset) + what + ", " + std::to_string(size) + " byte(s)");
    return nullptr;
}

std::size_t RegisterBlock::index(std::uint32_t address) const {
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        if (registers_[i].address() == address) return i;
    }
    throw std::logic_error("register " + hex(address) + " is not in its block's table");
}

std::size_t RegisterBlock::index(std::string_view name) const {
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        if (registers_[i].name() == name) return i;
    }
    throw std::logic_error("register " + std::string{name} + " is not in its block's table");
}

std::uint32_t RegisterBlock::field(std::string_view name, std::string_view field) const {
    const std::size_t i = index(name);
    return registers_[i].part.field(field).get(values_[i]);
}

std::uint64_t RegisterBlock::mmio_read(std::uint64_t offset, unsigned size) {
    const auto* reg = reach(offset, size, false, " read");
    return reg == nullptr ? 0 : on_read(*reg, value(reg->address()));
}

void RegisterBlock::mmio_write(std::uint64_t offset, unsigned size, std::uint64_t value) {
    // Registers are at most 32 bits wide here, so the upper half of the engine's value is dropped
    // before any check.
    const auto written = static_cast<std::uint32_t>(value);
    const auto* reg = reach(offset, size, true, " written with " + hex(written));
    if (reg == nullptr) return;
    // Unknown bits are logged, but the write still goes on to the handler with those bits in it.
    if (const std::uint32_t unknown = reg->part.unknown_bits(written); unknown != 0) {
        log_.add("write to bits that " + reg->name() + " does not have", hex(written) + ": bits " + hex(unknown));
    }
    on_write(*reg, written);
}

std::uint32_t RegisterBlock::on_read(const ModelledRegister&, std::uint32_t stored) { return stored; }

void RegisterBlock::on_write(const ModelledRegister& reg, std::uint32_t value) {
    check_board_value(reg, value);
    store(reg.address(), value);
}

void RegisterBlock::check_board_value(const ModelledRegister& reg, std::uint32_t value) {
    // Only the written value is masked, so a board value must itself have its ignored bits clear
    // to match. With ignored 0x80000000 and board 0x1, a write of 0x80000001 passes and one of
    // 0x80000002 is logged.
    if (reg.board && (value & ~reg.ignored) != *reg.board) {
        log_.add("configuration register " + reg.name() + " written with a value other than the board's",
                 hex(value & ~reg.ignored) + ", expected " + hex(*reg.board));
    }
}

// Judges what is stored now, so a register not yet written counts with its reset or preset value.
// Registers without a board value are skipped.
bool RegisterBlock::holds_board_values() const {
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        const ModelledRegister& reg = registers_[i];
        if (reg.board && (values_[i] & ~reg.ignored) != *reg.board) return false;
    }
    return true;
}

}  // namespace cardlog::emu
