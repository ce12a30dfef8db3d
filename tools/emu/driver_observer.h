// Watches the application's calls of the driver's public operations in the
// emulated image: entry at the operation's symbol address, return at the
// caller's return address with the stack pointer of the call. Fills the
// same activity record as the host harness.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "elf_image.h"
#include "firmware_observer.h"

namespace cardlog::emu {

struct CallRegisters {
    std::uint32_t r0, r1, lr, sp;
};

class DriverObserver {
public:
    // Reads a NUL-terminated text from emulated memory.
    using TextReader = std::function<std::string(std::uint32_t address)>;

    // Throws std::runtime_error when the image lacks an observed operation.
    DriverObserver(const elf::ElfImage& image, TextReader read_text);

    using ReturnHandler = std::function<void(const CallRegisters&)>;

    // Addresses at which on_entry must be called (operation entries).
    std::vector<std::uint32_t> entry_addresses() const;
    // Records the call; returns what to do when it has returned (registers
    // at the return address with the stack pointer of the call).
    ReturnHandler on_entry(std::uint32_t address, const CallRegisters& regs);

    const harness::FirmwareActivity& activity() const { return activity_; }

private:
    enum class Op { Start, Stop, InitCard, GetFileCount, GetFilename, Fopen, Fputcs, Fclose };
    static const char* name_of(Op op);
    void on_return(Op op, std::size_t file_call, const CallRegisters& regs);

    std::map<std::uint32_t, Op> entries_;
    TextReader read_text_;
    std::vector<Op> in_progress_;
    harness::FirmwareActivity activity_;
};

}  // namespace cardlog::emu
