// The board under emulation: the Cortex-M0 core running the board image
// from its flash, 4 KB SRAM, the peripheral models on the simulated bus
// and card, time from the core's clock cycles at 24 MHz, and the watch for
// faults a real board would not survive.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_debug_target.h"
#include "board_setup.h"
#include "bus.h"
#include "bus_recording.h"
#include "cycle_counter.h"
#include "driver_observer.h"
#include "elf_image.h"
#include "gdb_server.h"
#include "image_file.h"
#include "part_map.h"
#include "run_result.h"
#include "sd_card.h"
#include "sim_clock.h"
#include "spi_block.h"
#include "system_blocks.h"
#include "unicorn_engine.h"
#include "violation_log.h"

namespace cardlog::emu {

// The emulated part's state at reset where the facts leave it open.
struct PartSetup {
    // CLK_IMO_TRIM2 FREQ at reset; 24 MHz is 0x19.
    std::uint32_t imo_step_at_reset = part::reg("CLK_IMO_TRIM2").reset;
};

// One call of a profiled function.
struct FunctionCall {
    std::uint64_t instructions = 0;  // executed from entry to return, callees included
    std::uint64_t cycles = 0;        // clock cycles meanwhile
    std::uint64_t bus_bytes = 0;     // bytes exchanged on the SPI bus meanwhile
    std::uint32_t result = 0;        // r0 at the return
    std::uint64_t started = 0;       // instructions executed before its entry: the calls' order
    std::uint32_t r0 = 0, r1 = 0;    // the first two arguments at the entry
    bool clone = false;              // of a copy the optimiser made ("f.constprop.0"): its arguments may differ
    bool returned = true;            // false for a call the run ended inside: no result, counts not final
};

class EmulatedBoard {
public:
    static constexpr std::uint64_t kCpuHz = board::kHfclkHz;

    // Throws sim::ImageError for an unusable card image, std::runtime_error
    // for an image without the symbols the board needs, EngineError when
    // the engine cannot be set up.
    EmulatedBoard(const elf::ElfImage& image, const harness::RunOptions& options, const PartSetup& part = {});
    ~EmulatedBoard();
    EmulatedBoard(const EmulatedBoard&) = delete;
    EmulatedBoard& operator=(const EmulatedBoard&) = delete;

    // Runs from reset until idle, time limit, hang or fault. Once only.
    harness::RunResult run();

    // Puts the board under a debugger before run(): waits for gdb to connect
    // to the server and stops before the first instruction. Killed from the
    // debugger, the run ends as stopped.
    void debug_with(GdbServer& server);

    // Records every call of the function named `symbol`, or of its copies
    // when the optimiser cloned it ("f.constprop.0"), before run(). Calls
    // the optimiser folded into their callers are not seen.
    void profile(const std::string& symbol);
    // Its calls that returned, in their order.
    const std::vector<FunctionCall>& calls_of(const std::string& symbol) const;
    // Its calls the run ended inside (entered, not returned), outermost first.
    std::vector<FunctionCall> unreturned_calls_of(const std::string& symbol) const;

    // Clock cycles the run took (the time base); instructions, and of those
    // the ones fast-forwarded in busy waits rather than executed one by one.
    std::uint64_t cycles() const { return cycles_.cycles(); }
    std::uint64_t instructions() const { return cycles_.instructions(); }
    std::uint64_t skipped_instructions() const { return cycles_.skipped_instructions(); }
    // Flash wait states the firmware left configured (CLK_SELECT HALF_EN), as
    // the cycle count uses them.
    unsigned flash_wait_states() const { return cycles_.wait_states(); }
    // Deepest stack use seen: bytes between the stack top and the lowest
    // stack address written.
    std::uint32_t stack_peak() const { return stack_top_ - lowest_stack_write_; }

private:
    struct CallRegisters {
        std::uint32_t lr, sp;
    };
    // A profiled call entered and not yet returned.
    struct PendingReturn {
        std::uint32_t address, sp;  // where and with which stack pointer the call returns
        std::string name;           // the profiled symbol
        FunctionCall call;          // as far as known at the entry
        std::uint64_t start_cycles, start_bytes;
    };

    void load(const elf::ElfImage& image);
    void install_hooks();
    void on_block(std::uint32_t address, std::uint32_t size);
    std::uint16_t program_halfword(std::uint32_t address) const;
    void on_spin(std::uint32_t address);
    void skip_delay_loop(std::uint32_t address);
    void skip_rx_polls(std::uint64_t remaining_ns);
    void on_marked(std::uint32_t address);
    void on_return(PendingReturn pending);
    void check_start_up();
    BlockClock scb1_clock(std::uint32_t oversampling) const;  // SCB1's SPI clock as the registers give it
    std::uint64_t now_cycles() const;  // at the access the engine is making
    void fault(const std::string& kind, const std::string& detail);
    void finish(harness::RunEnd end, const std::string& reason);
    std::string read_text(std::uint32_t address) const;
    // What the firmware was doing; `ended_short`: the run is ending before
    // the idle loop or main's return.
    std::string describe(bool ended_short = true) const;
    std::string file_failure(const std::vector<harness::FileCall>& calls) const;
    std::vector<harness::FileCall> file_calls(bool ended_short) const;
    std::uint16_t flash_halfword(std::uint32_t address) const;
    CallRegisters call_registers() const;
    bool in_function(const char* name, std::uint32_t address) const;
    harness::RunResult result() const;

    harness::RunOptions options_;
    sim::SimClock clock_;
    sim::ImageFile image_;
    sim::SdCard card_;
    sim::Bus bus_;
    harness::BusRecording recording_;
    ViolationLog log_;
    UnicornEngine engine_;
    SupervisoryFlash sflash_;
    CpuSubsystem cpuss_;
    SystemResources clocks_;
    ClockDividers dividers_;
    IoMatrix hsiom_;
    GpioPorts gpio_;
    InterruptController nvic_;
    SpiBlock spi_;
    DriverObserver observer_;
    std::unique_ptr<BoardDebugTarget> debug_target_;
    CycleCounter cycles_;

    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> marked_;  // per flash halfword: entry of main or of a profiled function
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> functions_;  // name -> [start, end)
    std::vector<elf::Symbol> symbols_;
    std::map<std::uint32_t, std::pair<std::string, bool>> profiled_;           // entry -> name, a clone
    std::map<std::string, std::vector<FunctionCall>> profiles_;
    std::vector<PendingReturn> returns_;
    std::uint32_t entry_sp_ = 0, entry_pc_ = 0;
    std::uint32_t main_ = 0, stack_top_ = 0, stack_limit_ = 0, static_end_ = 0;
    std::uint32_t lowest_stack_write_ = 0;
    // Until main starts every instruction is traced, so that start-up's
    // register accesses are timed to the cycle.
    std::optional<UnicornEngine::HookId> start_up_trace_;
    std::uint32_t start_up_pc_ = 0;
    struct Mark {
        std::uint64_t cycles = 0, instructions = 0;
    };
    Mark last_rx_poll_, rx_poll_period_;
    std::uint64_t limit_ns_ = 0;
    bool finished_ = false;
    harness::RunEnd end_ = harness::RunEnd::Crashed;
    std::string reason_;
};

}  // namespace cardlog::emu
