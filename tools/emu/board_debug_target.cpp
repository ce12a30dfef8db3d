/*
 * Serves a debugger's register and memory requests from the emulation engine, letting memory
 * through only when the whole range lies in one permitted region and otherwise returning false
 * before the engine is touched.
 */
#include "tools/emu/board_debug_target.h"

#include "tools/emu/part_map.h"

namespace cardlog::emu {

namespace {

// The debugger's register number is the index here, so the order matters; callers must keep it
// below kRegisters.
constexpr int kRegisterIds[DebugTarget::kRegisters] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};

// Written with differences because address + size could wrap: 8 bytes at 0xFFFFFFFC would seem to
// end at 4.
bool within(std::uint32_t address, std::size_t size, std::uint32_t base, std::uint32_t length) {
    return address >= base && address - base <= length && size <= length - (address - base);
}

}  // namespace

std::uint32_t BoardDebugTarget::read_register(unsigned number) const { return engine_.reg(kRegisterIds[number]); }

void BoardDebugTarget::write_register(unsigned number, std::uint32_t value) {
    engine_.set_reg(kRegisterIds[number], value);
}

bool BoardDebugTarget::read_memory(std::uint32_t address, std::span<std::uint8_t> bytes) const {
    if (!within(address, bytes.size(), part::kFlashBase, part::kFlashSize) &&
        !within(address, bytes.size(), part::kSramBase, part::kSramSize)) {
        return false;
    }
    engine_.read(address, bytes);
    return true;
}

bool BoardDebugTarget::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (!within(address, bytes.size(), part::kSramBase, part::kSramSize)) return false;
    engine_.write(address, bytes);
    return true;
}

}  // namespace cardlog::emu
