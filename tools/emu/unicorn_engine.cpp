/*
 * Wraps one Unicorn engine so that callers hand in std::function callbacks and get an exception
 * when a call fails. Each callback is moved into a list in Hooks and its address goes to the
 * engine as user data. A captureless lambda, which converts to the C function pointer the engine
 * wants, casts that address back and calls it. Stored callbacks are not erased while the engine is
 * open, so an address it holds stays good.
 */
#include "tools/emu/unicorn_engine.h"

#include <list>

namespace cardlog::emu {

namespace {

void check(uc_err err, const std::string& what) {
    if (err != UC_ERR_OK) {
        throw EngineError(what, err);
    }
}

}  // namespace

EngineError::EngineError(const std::string& what, uc_err err)
    : std::runtime_error(what + ": " + uc_strerror(err)), code_(err) {}

// Callbacks live in lists so that their addresses stay fixed while the
// engine holds them as user data.
struct UnicornEngine::Hooks {
    std::list<MmioRead> reads;
    std::list<MmioWrite> writes;
    std::list<BlockHook> blocks;
    std::list<InterruptHook> interrupts;
    std::list<MemoryHook> memory;
    // Hooks the destructor still has to delete; remove_hook() takes its own handle out.
    std::vector<uc_hook> handles;
};

UnicornEngine::UnicornEngine(uc_arch arch, uc_mode mode, int cpu_model) : hooks_(std::make_unique<Hooks>()) {
    check(uc_open(arch, mode, &uc_), "cannot open the emulator engine");
    const uc_err err = uc_ctl_set_cpu_model(uc_, cpu_model);
    if (err != UC_ERR_OK) {
        // The destructor does not run when a constructor throws, so the engine just opened must be
        // closed here.
        uc_close(uc_);
        throw EngineError("cannot select the CPU model", err);
    }
}

UnicornEngine::~UnicornEngine() {
    // hooks_ is destroyed after this body, so the callbacks outlive the engine that points at
    // them.
    for (const uc_hook handle : hooks_->handles) {
        uc_hook_del(uc_, handle);
    }
    uc_close(uc_);
}

// Unicorn wants address and size page-aligned and refuses the mapping otherwise. The message gives
// the address in decimal: 0x40000000 reads 1073741824.
void UnicornEngine::map(std::uint64_t address, std::size_t size, std::uint32_t perms) {
    check(uc_mem_map(uc_, address, size, perms), "cannot map memory at " + std::to_string(address));
}

void UnicornEngine::map_mmio(std::uint64_t address, std::size_t size, MmioRead read, MmioWrite write) {
    // Reads and writes get separate user pointers. The engine passes offsets from the region's
    // start: with a region at 0x40000000, an access at 0x40000010 arrives as 0x10.
    auto& r = hooks_->reads.emplace_back(std::move(read));
    auto& w = hooks_->writes.emplace_back(std::move(write));
    const uc_cb_mmio_read_t read_cb = [](uc_engine*, std::uint64_t offset, unsigned size, void* user) {
        return (*static_cast<MmioRead*>(user))(offset, size);
    };
    const uc_cb_mmio_write_t write_cb = [](uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                                           void* user) { (*static_cast<MmioWrite*>(user))(offset, size, value); };
    check(uc_mmio_map(uc_, address, size, read_cb, &r, write_cb, &w),
          "cannot map a peripheral at " + std::to_string(address));
}

void UnicornEngine::write(std::uint64_t address, std::span<const std::uint8_t> bytes) {
    check(uc_mem_write(uc_, address, bytes.data(), bytes.size()), "cannot write emulated memory");
}

void UnicornEngine::read(std::uint64_t address, std::span<std::uint8_t> bytes) const {
    check(uc_mem_read(uc_, address, bytes.data(), bytes.size()), "cannot read emulated memory");
}

std::uint32_t UnicornEngine::reg(int id) const {
    // The engine writes through this pointer, so id must name a register of at most 32 bits.
    std::uint32_t value = 0;
    check(uc_reg_read(uc_, id, &value), "cannot read a register");
    return value;
}

void UnicornEngine::set_reg(int id, std::uint32_t value) {
    check(uc_reg_write(uc_, id, &value), "cannot write a register");
}

UnicornEngine::HookId UnicornEngine::add_code_hook(int type, std::uint64_t begin, std::uint64_t end, BlockHook hook) {
    auto& h = hooks_->blocks.emplace_back(std::move(hook));
    const uc_cb_hookcode_t cb = [](uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
        (*static_cast<BlockHook*>(user))(address, size);
    };
    uc_hook handle{};
    // uc_hook_add takes callbacks of every kind as void*, so nothing checks the signature; type
    // must be UC_HOOK_CODE or UC_HOOK_BLOCK, which share this one.
    check(uc_hook_add(uc_, &handle, type, reinterpret_cast<void*>(cb), &h, begin, end), "cannot add a code hook");
    hooks_->handles.push_back(handle);
    return handle;
}

// A begin above the end, here 1 and 0, makes Unicorn call the hook for all addresses.
void UnicornEngine::on_block(BlockHook hook) { add_code_hook(UC_HOOK_BLOCK, 1, 0, std::move(hook)); }

UnicornEngine::HookId UnicornEngine::on_code(std::uint64_t begin, std::uint64_t end, BlockHook hook) {
    return add_code_hook(UC_HOOK_CODE, begin, end, std::move(hook));
}

void UnicornEngine::remove_hook(HookId id) {
    // Only the engine's hook goes; the std::function stays in blocks, so a hook can remove itself
    // while it is running.
    check(uc_hook_del(uc_, id), "cannot remove a hook");
    // Without this the destructor would delete the same handle a second time.
    std::erase(hooks_->handles, id);
}

void UnicornEngine::on_interrupt(InterruptHook hook) {
    auto& h = hooks_->interrupts.emplace_back(std::move(hook));
    const uc_cb_hookintr_t cb = [](uc_engine*, std::uint32_t intno, void* user) {
        (*static_cast<InterruptHook*>(user))(intno);
    };
    uc_hook handle{};
    check(uc_hook_add(uc_, &handle, UC_HOOK_INTR, reinterpret_cast<void*>(cb), &h, 1, 0),
          "cannot add an interrupt hook");
    hooks_->handles.push_back(handle);
}

void UnicornEngine::on_memory(int types, std::uint64_t begin, std::uint64_t end, MemoryHook hook) {
    auto& h = hooks_->memory.emplace_back(std::move(hook));
    const uc_cb_eventmem_t cb = [](uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                                   void* user) {
        return (*static_cast<MemoryHook*>(user))(type, address, size, value);
    };
    uc_hook handle{};
    check(uc_hook_add(uc_, &handle, types, reinterpret_cast<void*>(cb), &h, begin, end), "cannot add a memory hook");
    hooks_->handles.push_back(handle);
}

// The two zeros set no time limit and no instruction limit.
uc_err UnicornEngine::run(std::uint64_t begin) { return uc_emu_start(uc_, begin, 0xFFFFFFFFu, 0, 0); }

void UnicornEngine::stop() { check(uc_emu_stop(uc_), "cannot stop the emulator engine"); }

}  // namespace cardlog::emu
