/*
 * Runs a firmware image on an emulated Cortex-M0 with models of the part's registers, the SPI bus
 * and the card, and turns the run into a RunResult. The constructor loads the image, finds the
 * functions it must know and installs hooks; run() then starts the engine. on_block() drives the
 * rest: it charges cycles, moves the shared clock, checks the end conditions and notices profiled
 * functions being entered and left. Models and hooks report trouble through log_, and whatever
 * ends the run goes through finish(), where the first reason stands. file_calls() afterwards
 * rebuilds the application's file operations from the recorded calls.
 */
#include "emulated_board.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "run_control.h"

namespace cardlog::emu {

using harness::RunEnd;

namespace {

constexpr std::uint16_t kBranchToSelf = 0xE7FE;  // b .
// Non-zero, so a variable that start-up forgot to clear does not happen to read as 0.
constexpr std::uint8_t kUninitialisedRam = 0xA5;
constexpr std::uint32_t kPeripheralSpace = 0x40000000;  // peripherals and system control space from here up

std::uint32_t required_symbol(const elf::ElfImage& image, const char* name)
{
    const auto sym = image.symbol(name);
    if (!sym) throw std::runtime_error(std::string{"the board image has no symbol "} + name);
    return sym->address();
}

// Functions the board itself needs to know, by symbol. The idle loop is
// known by its branch to itself anywhere else.
constexpr const char* kReset = "Reset_Handler";
constexpr const char* kDefaultHandler = "CyDefaultHandler";
constexpr const char* kMain = "main";
// The file calls whose results the board reports: the image keeps
// SDCard_fopen, SDCard_fputc and SDCard_fclose as functions of their own
// (SDCard_FS.h), so their results are r0 at their returns. SDCard_fputcs,
// folded into main, is its SDCard_fputc calls: its result is the last one's.
constexpr const char* kFopen = "SDCard_fopen";
constexpr const char* kFputc = "SDCard_fputc";
constexpr const char* kFclose = "SDCard_fclose";
// file_calls compares entries with kFopen and kFputc as pointers, not as text, so the array must
// hold these same constants.
constexpr const char* kFileFunctions[] = {kFopen, kFputc, kFclose};

// "5.333" for 5333.3 Hz.
std::string khz(double hz)
{
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.3f", hz / 1000);  // fits: a 16-bit divider's rate
    return text;
}

// The function `name` and the copies the optimiser made of it ("main.isra.0",
// "f.constprop.0"): the symbol itself may be gone.
std::vector<elf::Symbol> function_or_copies(const std::vector<elf::Symbol>& symbols, const std::string& name)
{
    std::vector<elf::Symbol> found;
    for (const auto& sym : symbols) {
        // The dot matters: "main.isra.0" is a copy of main, while "main_loop" is a function of its
        // own.
        if (sym.function && (sym.name == name || sym.name.starts_with(name + "."))) found.push_back(sym);
    }
    return found;
}

}  // namespace

// The callbacks tie the models together: clocks_ reads the time in cycles and passes wait states
// on to cycles_; spi_ asks scb1_clock for its rate and hsiom_ for its pin routing, ends the run
// through finish when the firmware waits in vain, and hands polls to skip_rx_polls. Activity on
// gpio_ settles the SPI block first.
EmulatedBoard::EmulatedBoard(const elf::ElfImage& image, const harness::RunOptions& options, const PartSetup& part)
    : options_(options),
      image_(options.image_path),
      card_(options.card, image_),
      bus_(clock_, card_, board::kStartUpClock),
      recording_(options_, bus_),
      log_(clock_),
      engine_(UC_ARCH_ARM, UC_MODE_THUMB, UC_CPU_ARM_CORTEX_M0),
      sflash_(log_),
      cpuss_(log_),
      clocks_(
          log_, [this] { return now_cycles(); },
          [this](unsigned wait_states) { cycles_.set_wait_states(wait_states); }),
      dividers_(log_),
      hsiom_(log_),
      gpio_(log_, bus_, [this] { spi_.settle(); spi_.note_activity(); }),
      nvic_(log_),
      spi_(
          log_, bus_, clock_, [this](std::uint32_t oversampling) { return scb1_clock(oversampling); },
          [this](part::Signal signal) { return hsiom_.routing_problem(signal); },
          [this](const std::string& reason) { finish(RunEnd::Hang, reason + ": " + describe()); },
          [this](std::uint64_t remaining_ns) { skip_rx_polls(remaining_ns); }),
      observer_(image, [this](std::uint32_t address) { return read_text(address); }),
      cycles_(part::kFlashBase + part::kFlashSize, [this](std::uint32_t address) { return program_halfword(address); }),
      flash_(part::kFlashSize, 0xFF),
      marked_(part::kFlashSize / 2, 0),
      limit_ns_(sim::limit_ns(options.time_limit_s))
{
    for (const sim::Fault& fault : options_.faults) card_.inject(fault);
    recording_.show_progress([this] { return describe(); });
    clocks_.preset("CLK_IMO_TRIM2", part.imo_step_at_reset);
    // The counter itself starts with 0 wait states, so it takes over the clock model's value
    // before any block is charged.
    cycles_.set_wait_states(clocks_.flash_wait_states());
    symbols_ = image.symbols();
    for (const char* name : {kReset, kDefaultHandler, kMain}) {
        const auto found = function_or_copies(image.symbols(), name);
        // Exactly one match is required, because functions_ holds a single address range for a
        // name and on_spin decides by that range how the run ended.
        if (found.size() != 1) {
            throw std::runtime_error(std::string{"the board image has "} + (found.empty() ? "no" : "more than one") +
                                     " function " + name);
        }
        // A symbol without a size still gets one halfword, enough to recognise a branch to itself
        // at its start.
        functions_[name] = {found[0].address(), found[0].address() + std::max<std::uint32_t>(found[0].size, 2)};
    }
    main_ = functions_[kMain].first;
    stack_top_ = required_symbol(image, "__StackTop");
    stack_limit_ = required_symbol(image, "__StackLimit");
    static_end_ = required_symbol(image, "__bss_end");
    // A low-water mark: it starts at the top and the stack write hook moves it down.
    lowest_stack_write_ = stack_top_;
    load(image);
    install_hooks();
    for (const char* name : kFileFunctions) {
        // profile throws for a function the image does not have, so a file call that was folded
        // away is passed over here.
        if (!function_or_copies(symbols_, name).empty()) profile(name);
    }
}

EmulatedBoard::~EmulatedBoard() = default;

void EmulatedBoard::load(const elf::ElfImage& image)
{
    // Mapped without write permission, so that a store by the firmware reaches the
    // write-protection hook and is reported.
    engine_.map(part::kFlashBase, part::kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
    engine_.map(part::kSramBase, part::kSramSize, UC_PROT_ALL);
    const std::vector<std::uint8_t> ram(part::kSramSize, kUninitialisedRam);
    engine_.write(part::kSramBase, ram);
    for (const auto& seg : image.segments()) {
        // Segments go to their physical address, where they are stored, not where they run:
        // initialised data lies in flash until start-up copies it to RAM. Segments without file
        // bytes, such as zeroed data, have nothing to load.
        if (seg.type != 1 /* PT_LOAD */ || seg.filesz == 0) continue;
        if (seg.paddr < part::kFlashBase || seg.paddr + seg.filesz > part::kFlashBase + part::kFlashSize) {
            throw std::runtime_error("a loadable segment of the board image lies outside the flash");
        }
        const auto bytes = image.bytes(seg);
        // flash_ was filled with 0xFF, so gaps between segments read as erased flash. It stays as
        // the host's own copy for later decoding and text reads.
        std::copy(bytes.begin(), bytes.end(), flash_.begin() + (seg.paddr - part::kFlashBase));
    }
    engine_.write(part::kFlashBase, flash_);
    // A Cortex-M takes its stack pointer from the first word of the vector table and its start
    // address from the second at reset; run() does that with these two.
    entry_sp_ = *image.load_word(part::kFlashBase);
    entry_pc_ = *image.load_word(part::kFlashBase + 4);

    // The callbacks keep a reference to the block, so it must live as long as the engine may run.
    // The ones mapped below are members of the board.
    auto mmio = [this](RegisterBlock& block) {
        engine_.map_mmio(
            block.base(), block.size(),
            [&block](std::uint64_t offset, unsigned size) { return block.mmio_read(offset, size); },
            [&block](std::uint64_t offset, unsigned size, std::uint64_t value) {
                block.mmio_write(offset, size, value);
            });
    };
    for (RegisterBlock* block : std::initializer_list<RegisterBlock*>{&sflash_, &cpuss_, &clocks_, &dividers_, &hsiom_,
                                                                       &gpio_, &nvic_, &spi_}) {
        mmio(*block);
    }
    // main is marked even when nobody profiles it, because its entry ends the start-up phase.
    marked_[main_ / 2] = 1;
}

void EmulatedBoard::install_hooks()
{
    // Called as a block is about to execute, so the registers read from it are those the block
    // starts with.
    engine_.on_block([this](std::uint64_t address, std::uint32_t size) {
        on_block(static_cast<std::uint32_t>(address), size);
    });
    engine_.on_interrupt([this](std::uint32_t intno) {
        if (intno == 4) {
            fault("unaligned word or halfword access", "near pc " + hex(engine_.reg(UC_ARM_REG_PC)));
        } else {
            fault("processor exception " + std::to_string(intno), "near pc " + hex(engine_.reg(UC_ARM_REG_PC)));
        }
    });
    // A range whose begin lies above its end covers every address in Unicorn.
    engine_.on_memory(UC_HOOK_MEM_UNMAPPED, 1, 0, [this](uc_mem_type, std::uint64_t address, int size, std::int64_t) {
        // Flash and SRAM are mapped whole: above them lie the peripherals.
        fault(address >= kPeripheralSpace ? kNotARegister : "access to an unmapped address",
              hex(address) + ", " + std::to_string(size) + " byte(s), near pc " + hex(engine_.reg(UC_ARM_REG_PC)));
        // False leaves the access unhandled and Unicorn stops with an error. By then fault() has
        // set the reason, so run() does not report a crash.
        return false;
    });
    engine_.on_memory(UC_HOOK_MEM_WRITE_PROT, 1, 0, [this](uc_mem_type, std::uint64_t address, int, std::int64_t) {
        fault("write to flash", hex(address) + ", near pc " + hex(engine_.reg(UC_ARM_REG_PC)));
        return false;
    });
    for (const auto& range : observer_.watched()) {
        engine_.on_memory(UC_HOOK_MEM_WRITE, range.begin, range.end,
                          [this](uc_mem_type, std::uint64_t address, int size, std::int64_t value) {
                              observer_.on_store(static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                                                 static_cast<std::uint64_t>(value));
                              return true;
                          });
    }
    // Blocks are charged when they start, so a register access in the middle of one needs the
    // current pc to be timed exactly. This costs a callback per instruction, which is why
    // on_marked removes the hook once main is reached.
    start_up_trace_ = engine_.on_code(part::kFlashBase, part::kFlashBase + part::kFlashSize - 1,
                                      [this](std::uint64_t address, std::uint32_t) {
                                          start_up_pc_ = static_cast<std::uint32_t>(address);
                                      });
    // Watches from the end of the static data to the top of the stack. Writes within the reserved
    // part move the low-water mark.
    engine_.on_memory(UC_HOOK_MEM_WRITE, static_end_, stack_top_ - 1,
                      [this](uc_mem_type, std::uint64_t address, int, std::int64_t) {
                          const auto at = static_cast<std::uint32_t>(address);
                          if (at >= stack_limit_) {
                              lowest_stack_write_ = std::min(lowest_stack_write_, at);
                          } else {
                              // Logged as a violation without stopping the run, unlike a fault.
                              log_.add("stack grows below the 1 KB reserved for it",
                                       "write at " + hex(at) + ", near pc " + hex(engine_.reg(UC_ARM_REG_PC)));
                          }
                          return true;
                      });
}

std::uint16_t EmulatedBoard::flash_halfword(std::uint32_t address) const
{
    // Past the end of flash the answer is 0, which matches neither the delay loop nor the branch
    // to itself; such code in RAM is therefore not recognised.
    if (address + 2 > flash_.size()) return 0;
    return static_cast<std::uint16_t>(flash_[address] | flash_[address + 1] << 8);
}

std::uint16_t EmulatedBoard::program_halfword(std::uint32_t address) const
{
    if (address < flash_.size()) return flash_halfword(address);
    std::uint8_t bytes[2] = {0, 0};
    // RAM is read through the engine, since the firmware can change the code there at any time.
    engine_.read(address, bytes);
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

void EmulatedBoard::on_block(std::uint32_t address, std::uint32_t size)
{
    // Blocks that still start after the run was ended must not add time or alter what was
    // recorded.
    if (finished_) return;
    cycles_.enter_block(address, size);
    // Two 16-bit instructions take 4 bytes. This comes before the time is computed, so the skipped
    // passes are part of it.
    if (size == 4) skip_delay_loop(address);
    // The whole count is converted anew at each block. At 24 MHz a cycle is 41.67 ns, and adding
    // up rounded shares would let the clock drift.
    const std::uint64_t now = cycles_to_ns(cycles_.cycles(), kCpuHz);
    if (now > clock_.now_ns()) clock_.advance_ns(now - clock_.now_ns());
    if (sim::interrupt_signal() != 0) {
        sim::InterruptText text;
        sim::interrupt_text(clock_.now_ns(), text);
        finish(RunEnd::Interrupted, text);
        return;
    }
    // Tested before the spin below, so a run that reaches its idle loop past the limit still ends
    // as a time limit.
    if (clock_.now_ns() > limit_ns_) {
        sim::LimitText text;
        sim::time_limit_text(limit_ns_, text);
        finish(RunEnd::TimeLimit, harness::time_limit_reason(text, bus_.card_answers(), describe()));
        return;
    }
    // A block of one halfword that jumps to itself can make no further progress without
    // interrupts, so the run is decided here.
    if (size == 2 && flash_halfword(address) == kBranchToSelf) {
        on_spin(address);
        return;
    }
    if (address < flash_.size() && marked_[address / 2] != 0) on_marked(address);
    // Goes from the newest call to the oldest, so the innermost one is closed first and erasing an
    // entry does not shift those still to be looked at.
    for (std::size_t i = returns_.size(); i-- > 0;) {
        if (returns_[i].address != address) continue;
        const CallRegisters regs = call_registers();
        // The return address alone is not enough: a recursive call can come back to the same place
        // at a deeper stack. The stack pointer must be what it was on entry.
        if (regs.sp != returns_[i].sp) continue;
        PendingReturn pending = std::move(returns_[i]);
        returns_.erase(returns_.begin() + static_cast<std::ptrdiff_t>(i));
        on_return(std::move(pending));
    }
}

// Busy waits are fast-forwarded without changing what the firmware can
// observe: the skipped passes would have executed the same instructions and
// changed nothing but the loop counter and the time.

// `1: subs rN, #1; bne 1b` with rN > 1: run all but the last pass at once.
void EmulatedBoard::skip_delay_loop(std::uint32_t address)
{
    const std::uint16_t subs = flash_halfword(address);
    // The first mask leaves out the register number in bits 10-8. 0xD1FD is bne by -3 halfwords,
    // counted from 4 bytes past the branch: address + 2 + 4 - 6 is the start of the loop.
    if ((subs & 0xF8FFu) != 0x3801u || flash_halfword(address + 2) != 0xD1FDu) return;
    const int reg = UC_ARM_REG_R0 + ((subs >> 8) & 7);
    const std::uint32_t passes = engine_.reg(reg);
    // With 1 the pass about to run is the last. With 0 it wraps the counter to 0xFFFFFFFF, and the
    // next entry skips from there.
    if (passes <= 1) return;
    // The engine still runs the final pass, so the counter and the flags end up as the loop itself
    // leaves them. A count of 24,000 charges 23,999 passes here, 95,996 cycles at 4 cycles each.
    engine_.set_reg(reg, 1);
    cycles_.repeat_block(address, 4, passes - 1);
}

// Polling the receive FIFO while a byte is on the wire: once two polls came
// the same number of cycles apart, skip the polls that would still find it
// empty.
void EmulatedBoard::skip_rx_polls(std::uint64_t remaining_ns)
{
    // Distance from the previous poll, in cycles and in instructions.
    const Mark period{cycles_.cycles() - last_rx_poll_.cycles, cycles_.instructions() - last_rx_poll_.instructions};
    // Equal distances show a steady loop. The test against 0 also protects the division below.
    if (period.cycles != 0 && period.cycles == rx_poll_period_.cycles) {
        // At 24 MHz, 100,000 ns are 2,400 cycles; with a poll every 12 cycles that makes 200
        // passes. One fewer is skipped, 2,388 cycles, so the jump ends before the byte is due and
        // the firmware sees it arrive by its own polling.
        const std::uint64_t passes = remaining_ns * kCpuHz / 1'000'000'000ull / period.cycles;
        if (passes > 1) cycles_.skip((passes - 1) * period.cycles, (passes - 1) * period.instructions);
    }
    rx_poll_period_ = period;
    // Read after the skip, so the skipped time does not count towards the next distance and break
    // the match.
    last_rx_poll_ = {cycles_.cycles(), cycles_.instructions()};
}

EmulatedBoard::CallRegisters EmulatedBoard::call_registers() const
{
    // The link register holds the return address just at a function's entry; on_block uses the
    // stack pointer alone.
    return {engine_.reg(UC_ARM_REG_LR), engine_.reg(UC_ARM_REG_SP)};
}

bool EmulatedBoard::in_function(const char* name, std::uint32_t address) const
{
    const auto& [start, end] = functions_.at(name);
    return address >= start && address < end;
}

void EmulatedBoard::on_spin(std::uint32_t address)
{
    // Where the firmware spins tells how it ended: in the reset handler main has come back, in the
    // default handler an exception was taken, and elsewhere it is the idle loop.
    if (in_function(kReset, address)) {
        // The argument false says the run was not cut short, so a last fputcs counts as completed.
        finish(RunEnd::MainReturned, "the application's main returned; " + describe(false));
    } else if (in_function(kDefaultHandler, address)) {
        fault("the processor entered the default exception handler", "at " + hex(address));
    } else {
        finish(RunEnd::Idle, "the firmware reached its idle loop");
    }
}

void EmulatedBoard::on_marked(std::uint32_t address)
{
    const CallRegisters regs = call_registers();
    if (address == main_) {
        if (start_up_trace_) {
            engine_.remove_hook(*start_up_trace_);
            // Clearing this also switches now_cycles from the exact pc to the block count.
            start_up_trace_.reset();
        }
        // The state start-up left must be examined here, before main's first instruction can
        // change it.
        check_start_up();
        observer_.on_application_start();
    }
    const auto profiled = profiled_.find(address);
    if (profiled != profiled_.end()) {
        const auto& [name, clone] = profiled->second;
        // Bit 0 of the link register marks Thumb state and is not part of the address, so it is
        // cleared to compare with block addresses. The arguments in r0 and r1 are still untouched
        // at this point.
        returns_.push_back({.address = regs.lr & ~1u,
                            .sp = regs.sp,
                            .name = name,
                            .call = {.started = cycles_.instructions(),
                                     .r0 = engine_.reg(UC_ARM_REG_R0),
                                     .r1 = engine_.reg(UC_ARM_REG_R1),
                                     .clone = clone},
                            .start_cycles = cycles_.cycles(),
                            .start_bytes = bus_.bytes()});
    }
}

void EmulatedBoard::on_return(PendingReturn pending)
{
    FunctionCall& call = pending.call;
    call.instructions = cycles_.instructions() - call.started;
    call.cycles = cycles_.cycles() - pending.start_cycles;
    call.bus_bytes = bus_.bytes() - pending.start_bytes;
    // The caller's next block has not executed yet, so r0 still holds the function's result.
    call.result = engine_.reg(UC_ARM_REG_R0);
    // Filed under the name that was asked for, so calls of an optimiser's copy join those of the
    // function itself.
    profiles_[pending.name].push_back(call);
}

void EmulatedBoard::profile(const std::string& symbol)
{
    const auto found = function_or_copies(symbols_, symbol);
    if (found.empty()) throw std::runtime_error("the board image has no function " + symbol);
    for (const auto& sym : found) {
        // The flag tells copies apart, because their registers need not hold the arguments the
        // original takes.
        profiled_[sym.address()] = {symbol, sym.name != symbol};
        marked_[sym.address() / 2] = 1;
    }
}

void EmulatedBoard::debug_with(GdbServer& server)
{
    debug_target_ = std::make_unique<BoardDebugTarget>(engine_, [this] {
        finish(RunEnd::Stopped, "the debugger ended the run: " + describe());
    });
    // Covers every address, as its begin lies above its end. The server is held by reference and
    // must outlive the run.
    engine_.on_code(1, 0, [this, &server](std::uint64_t address, std::uint32_t) {
        if (!finished_) server.before_instruction(static_cast<std::uint32_t>(address));
    });
    server.accept(*debug_target_);
}

std::uint64_t EmulatedBoard::now_cycles() const
{
    // While start-up is traced, this is the time just before the current instruction; afterwards
    // it is the end of the current block.
    return start_up_trace_ ? cycles_.cycles_before(start_up_pc_) : cycles_.cycles();
}

void EmulatedBoard::check_start_up()
{
    // Each unmet condition becomes a log entry and the run continues, so one run shows all
    // deviations.
    auto require = [this](bool ok, const std::string& what, const std::string& detail = {}) {
        if (!ok) log_.add("start-up left " + what, detail);
    };
    require(cpuss_.vectors_in_ram(), "the vector table in flash");
    const std::string clocks = clocks_.clock_problems();
    require(clocks.empty(), "the clocks other than the IMO trimmed to 24 MHz, HFCLK = SYSCLK = IMO", clocks);
    // Bit 0 of PRIMASK set means that interrupts are masked, as the board expects on entry to
    // main.
    require((engine_.reg(UC_ARM_REG_PRIMASK) & 1u) != 0, "interrupts enabled");
    const ClockDividers::Selected divider = dividers_.scb1_divider();
    if (!divider.problem.empty()) {
        require(false, "SCB1 without a clock", divider.problem);
    } else if (divider.divider != board::kStartUpDivider || divider.fraction != 0) {
        // Computed to name the actual rate: a divider of 374 gives 24 MHz / 375 / 6, shown as
        // 10.667 kHz.
        const sim::SpiClock sclk = board::spi_clock(board::kHfclkHz, divider.divider, divider.fraction,
                                                    board::kOversampling);
        // Character 12 of a name like CLK_DIVIDER_A00 is the divider's letter, from which the
        // field name DIVIDER_A is built.
        require(false, "the SPI clock at another rate than the board's start-up clock",
                divider.name + " DIVIDER_" + divider.name.substr(12, 1) + " = " + std::to_string(divider.divider) +
                    (divider.fraction != 0 ? " and a fraction of " + std::to_string(divider.fraction) + "/32" : "") +
                    ": SCLK " + khz(sclk.sclk_hz) + " kHz, the board's start-up SCLK is " +
                    khz(board::kStartUpClock.sclk_hz) + " kHz (" +
                    std::to_string(board::kStartUpDivider) + ")");
    }
    require(hsiom_.spi_pins_routed(), "the SPI pins not routed to the serial block");
    require(gpio_.drive_modes_set(), "drive modes other than the board's");
    require(bus_.line(sim::Line::CardCs) && bus_.line(sim::Line::CardPwr) && !bus_.line(sim::Line::EthCs),
            "pin levels other than the board's");
    std::vector<std::uint8_t> table(part::kVectorCount * 4);
    engine_.read(part::kSramBase, table);
    // Vector entries carry bit 0 set, the mark of Thumb code.
    const std::uint32_t default_handler = functions_.at(kDefaultHandler).first | 1u;
    for (std::uint32_t i = 0; i < part::kVectorCount; ++i) {
        // Little-endian bytes. The top one is made unsigned first, as a byte of 0x80 or more
        // shifted by 24 would not fit an int.
        const std::uint32_t entry = table[4 * i] | table[4 * i + 1] << 8 | table[4 * i + 2] << 16 |
                                    static_cast<std::uint32_t>(table[4 * i + 3]) << 24;
        const std::uint32_t flash_entry = flash_[4 * i] | flash_[4 * i + 1] << 8 | flash_[4 * i + 2] << 16 |
                                          static_cast<std::uint32_t>(flash_[4 * i + 3]) << 24;
        // The first four entries must be copied from flash unchanged; the others must point to the
        // default handler.
        require(entry == (i < 4 ? flash_entry : default_handler), "a RAM vector table entry other than the board's");
    }
}

BlockClock EmulatedBoard::scb1_clock(std::uint32_t oversampling) const
{
    const SystemResources::Hfclk hfclk = clocks_.hfclk();
    // A stopped HFCLK is reported before the divider is looked at, which also keeps a rate of 0
    // out of the calculation.
    if (hfclk.hz == 0) return {std::nullopt, hfclk.problem};
    const ClockDividers::Selected divider = dividers_.scb1_divider();
    if (!divider.problem.empty()) return {std::nullopt, divider.problem};
    // Uses the clocks as the firmware has them configured now, not the board's constants.
    return {board::spi_clock(hfclk.hz, divider.divider, divider.fraction, oversampling), {}};
}

void EmulatedBoard::fault(const std::string& kind, const std::string& detail)
{
    // Logged besides ending the run, so the fault also appears among the board violations of the
    // result.
    log_.add(kind, detail);
    finish(RunEnd::Hang, "the firmware faulted (" + kind + "): " + describe());
}

void EmulatedBoard::finish(RunEnd end, const std::string& reason)
{
    // Several causes can follow one another before the engine halts; the first one is kept.
    if (finished_) return;
    finished_ = true;
    end_ = end;
    reason_ = reason;
    engine_.stop();
}

// Inside a file call, the call (as the host build's recorders name it);
// else what the firmware's state shows.
std::string EmulatedBoard::describe(bool ended_short) const
{
    const std::vector<harness::FileCall> calls = file_calls(ended_short);
    // Calls are in order of their start, so one still open can be seen at the end of the list.
    if (!calls.empty() && !calls.back().returned) return "the firmware was in SDCard_" + calls.back().op;
    return observer_.describe(bus_.card_answers());
}

// The application's file calls, in their order: each SDCard_fopen and
// SDCard_fclose, and each run of SDCard_fputc calls made outside them as
// the one SDCard_fputcs they are (its text the bytes passed, its result the
// last one's: it stops at the first failure). The arguments an optimiser's
// copy of a function does not take are unseen. A call the run ended inside
// did not return; so did an fputcs whose calls all succeeded when the run
// ended short (before the idle loop or main's return) with no later call
// entered, as the image shows no end of its loop (a stop right after the
// loop counts as inside).
std::vector<harness::FileCall> EmulatedBoard::file_calls(bool ended_short) const
{
    std::vector<std::pair<const char*, FunctionCall>> seen;
    for (const char* name : kFileFunctions) {
        for (const FunctionCall& call : calls_of(name)) seen.emplace_back(name, call);
        for (const FunctionCall& call : unreturned_calls_of(name)) seen.emplace_back(name, call);
    }
    // The instruction count serves as the time stamp. It grows with each block entered, so it
    // orders calls that were recorded separately for each function.
    std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second.started < b.second.started; });
    std::vector<harness::FileCall> calls;
    std::uint64_t inside_until = 0;  // the end of the last fopen or fclose: its own fputc calls are its
    for (const auto& [name, call] : seen) {
        const auto result = call.returned ? static_cast<unsigned>(call.result & 0xFFu) : 0u;
        if (name == kFputc) {
            // An fputc made by fopen or fclose itself is not a call of the application.
            if (call.started < inside_until) continue;
            if (calls.empty() || calls.back().op != "fputcs") {
                // The handle comes from the first fputc of the run; the text starts empty and
                // grows by one character a call.
                calls.push_back({"fputcs", {"", std::to_string(call.r1 & 0xFFu)}, 0});
            }
            harness::FileCall& fputcs = calls.back();
            fputcs.args[0] += static_cast<char>(call.r0 & 0xFFu);
            fputcs.result = result;
            fputcs.returned = call.returned;
            // If the second character of "abc" fails, the text reads "ab...".
            if (!call.returned || result != 0) fputcs.args[0] += "...";  // the call stopped here: the rest is unseen
            continue;
        }
        // One the run ended inside holds every later call.
        inside_until = call.returned ? call.started + call.instructions : std::numeric_limits<std::uint64_t>::max();
        if (name == kFopen) {
            // The name and mode are read from memory when this list is built, through the pointers
            // noted at the call.
            calls.push_back({"fopen", call.clone ? std::vector<std::string>{"unseen", "unseen"}
                                                 : std::vector<std::string>{read_text(call.r0), read_text(call.r1)},
                             result, call.returned});
        } else {
            calls.push_back({"fclose", {call.clone ? "unseen" : std::to_string(call.r0 & 0xFFu)}, result, call.returned});
        }
    }
    // Without a failure or a later call there is no sign that the string was finished, so it is
    // marked open.
    if (ended_short && !calls.empty() && calls.back().op == "fputcs" && calls.back().returned &&
        calls.back().result == 0) {
        calls.back().returned = false;
        calls.back().args[0] += "...";
    }
    return calls;
}

// What the file calls returned, as the host build judges them; for an
// image that does not keep SDCard_fclose apart, the driver's state: a
// failed sector write.
std::string EmulatedBoard::file_failure(const std::vector<harness::FileCall>& calls) const
{
    if (const std::string failed = harness::file_failure(calls); !failed.empty()) return failed;
    return function_or_copies(symbols_, kFclose).empty() ? observer_.file_failure() : std::string{};
}

std::string EmulatedBoard::read_text(std::uint32_t address) const
{
    std::string text;
    // The length limit ends a text that has no terminating NUL.
    for (std::uint32_t at = address; text.size() < 4096; ++at) {
        std::uint8_t byte = 0;
        if (at < flash_.size()) {
            byte = flash_[at];
        } else if (at >= part::kSramBase && at < part::kSramBase + part::kSramSize) {
            engine_.read(at, std::span<std::uint8_t>(&byte, 1));
        } else {
            // Any other address ends the text, so a stray pointer does not read a peripheral
            // register.
            break;
        }
        if (byte == 0) break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

harness::RunResult EmulatedBoard::run()
{
    engine_.set_reg(UC_ARM_REG_SP, entry_sp_);
    // Bit 0 of the start address tells Unicorn to begin in Thumb state.
    const uc_err err = engine_.run(entry_pc_ | 1u);
    // The engine came back without finish() having been called, so the error code is the one
    // explanation there is.
    if (!finished_) {
        finished_ = true;
        end_ = RunEnd::Crashed;
        reason_ = std::string{"the emulator stopped unexpectedly: "} + uc_strerror(err);
    }
    // Done before result() collects from the bus, the recording and the log.
    spi_.settle();
    return result();
}

harness::RunResult EmulatedBoard::result() const
{
    const auto& s = observer_.state();
    harness::RunResult r;
    r.end = end_;
    r.reached_idle = end_ == RunEnd::Idle;
    r.stop_reason = reason_;
    r.card_type = s.card_type;
    r.driver_calls_seen = false;  // bring-up passes and identification calls: not observable
    // All three functions must be present, as otherwise some file calls would go unnoticed.
    r.file_calls_seen = std::all_of(std::begin(kFileFunctions), std::end(kFileFunctions),
                                    [this](const char* name) { return !function_or_copies(symbols_, name).empty(); });
    // Ends other than the idle loop and main's return count as cut short.
    r.file_calls = file_calls(end_ != RunEnd::Idle && end_ != RunEnd::MainReturned);
    r.listed = s.listed;
    r.file_count = s.file_count;
    r.files = s.files;
    if (r.reached_idle) r.file_failure = file_failure(r.file_calls);
    recording_.record(r, clock_);
    harness::add_board_violations(r, log_.entries());
    return r;
}

const std::vector<FunctionCall>& EmulatedBoard::calls_of(const std::string& symbol) const
{
    // A static empty list, so that a reference can be returned for a function with no recorded
    // calls.
    static const std::vector<FunctionCall> none;
    const auto it = profiles_.find(symbol);
    return it == profiles_.end() ? none : it->second;
}

std::vector<FunctionCall> EmulatedBoard::unreturned_calls_of(const std::string& symbol) const
{
    std::vector<FunctionCall> calls;
    for (const PendingReturn& pending : returns_) {
        if (pending.name != symbol) continue;
        // Works on a copy; the pending entry in returns_ stays as it is.
        calls.push_back(pending.call);
        calls.back().instructions = cycles_.instructions() - pending.call.started;  // so far
        calls.back().returned = false;
    }
    return calls;
}

}  // namespace cardlog::emu
