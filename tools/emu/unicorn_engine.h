// Owning C++ face of one Unicorn engine instance: memory, registers, hooks
// and runs, with every status checked (failures throw EngineError).
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace cardlog::emu {

class EngineError : public std::runtime_error {
public:
    EngineError(const std::string& what, uc_err err);
    uc_err code() const { return code_; }

private:
    uc_err code_;
};

class UnicornEngine {
public:
    using MmioRead = std::function<std::uint64_t(std::uint64_t offset, unsigned size)>;
    using MmioWrite = std::function<void(std::uint64_t offset, unsigned size, std::uint64_t value)>;
    using BlockHook = std::function<void(std::uint64_t address, std::uint32_t size)>;
    using InterruptHook = std::function<void(std::uint32_t intno)>;
    // Returns true when the access may go on (for invalid-access hooks).
    using MemoryHook = std::function<bool(uc_mem_type type, std::uint64_t address, int size, std::int64_t value)>;

    // Cortex-M models need the CPU model chosen before any memory is mapped.
    UnicornEngine(uc_arch arch, uc_mode mode, int cpu_model);
    ~UnicornEngine();
    UnicornEngine(const UnicornEngine&) = delete;
    UnicornEngine& operator=(const UnicornEngine&) = delete;

    void map(std::uint64_t address, std::size_t size, std::uint32_t perms);
    void map_mmio(std::uint64_t address, std::size_t size, MmioRead read, MmioWrite write);
    void write(std::uint64_t address, std::span<const std::uint8_t> bytes);
    void read(std::uint64_t address, std::span<std::uint8_t> bytes) const;
    std::uint32_t reg(int id) const;
    void set_reg(int id, std::uint32_t value);

    using HookId = uc_hook;
    void on_block(BlockHook hook);
    // Called before every instruction in [begin, end]: slows the engine down
    // several times, so only for a debugger or a short stretch of the run.
    HookId on_code(std::uint64_t begin, std::uint64_t end, BlockHook hook);
    // Removes a hook; callable from a hook. The engine may still call it
    // until the end of the block it is in.
    void remove_hook(HookId id);
    void on_interrupt(InterruptHook hook);
    // Memory hooks of the given UC_HOOK_MEM_* types on [begin, end].
    void on_memory(int types, std::uint64_t begin, std::uint64_t end, MemoryHook hook);

    // Runs from begin until a hook stops the engine or an error ends the
    // run; returns the engine's status instead of throwing.
    uc_err run(std::uint64_t begin);
    void stop();

private:
    struct Hooks;
    HookId add_code_hook(int type, std::uint64_t begin, std::uint64_t end, BlockHook hook);
    uc_engine* uc_ = nullptr;
    std::unique_ptr<Hooks> hooks_;
};

}  // namespace cardlog::emu
