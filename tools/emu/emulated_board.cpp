#include "emulated_board.h"

#include <algorithm>
#include <stdexcept>

#include "board_spi_clock.h"
#include "run_control.h"

namespace cardlog::emu {

using harness::RunEnd;

namespace {

constexpr std::uint16_t kBranchToSelf = 0xE7FE;  // b .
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
// File calls whose results the board watches when the image keeps them as
// functions of their own (the others are folded into main), by their C++
// symbols: SDCard_fopen(const uint8*, const uint8*), SDCard_fputc(uint8, uint8).
constexpr const char* kFopen = "_Z12SDCard_fopenPKhS0_";
constexpr const char* kFputc = "_Z12SDCard_fputchh";

// The function `name` and the copies the optimiser made of it ("main.isra.0",
// "f.constprop.0"): the symbol itself may be gone.
std::vector<elf::Symbol> function_or_copies(const std::vector<elf::Symbol>& symbols, const std::string& name)
{
    std::vector<elf::Symbol> found;
    for (const auto& sym : symbols) {
        if (sym.function && (sym.name == name || sym.name.starts_with(name + "."))) found.push_back(sym);
    }
    return found;
}

}  // namespace

EmulatedBoard::EmulatedBoard(const elf::ElfImage& image, const harness::RunOptions& options, const PartSetup& part)
    : options_(options),
      image_(options.image_path),
      card_(options.card, image_),
      bus_(clock_, card_, board_facts::spi_clock_at_start_up()),
      recording_(options_, bus_),
      log_(clock_),
      engine_(UC_ARCH_ARM, UC_MODE_THUMB, UC_CPU_ARM_CORTEX_M0),
      sflash_(log_),
      cpuss_(log_),
      clocks_(
          log_, [this] { return now_cycles(); },
          [this](unsigned wait_states) { cycles_.set_wait_states(wait_states); }),
      dividers_(log_, bus_, [this] { spi_.settle(); spi_.note_activity(); }),
      hsiom_(log_),
      gpio_(log_, bus_, [this] { spi_.settle(); spi_.note_activity(); }),
      nvic_(log_),
      spi_(
          log_, bus_, clock_, [this] { return dividers_.scb1_clock_problem(); },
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
    cycles_.set_wait_states(clocks_.flash_wait_states());
    symbols_ = image.symbols();
    for (const char* name : {kReset, kDefaultHandler, kMain}) {
        const auto found = function_or_copies(image.symbols(), name);
        if (found.size() != 1) {
            throw std::runtime_error(std::string{"the board image has "} + (found.empty() ? "no" : "more than one") +
                                     " function " + name);
        }
        functions_[name] = {found[0].address(), found[0].address() + std::max<std::uint32_t>(found[0].size, 2)};
    }
    main_ = functions_[kMain].first;
    stack_top_ = required_symbol(image, "__StackTop");
    stack_limit_ = required_symbol(image, "__StackLimit");
    static_end_ = required_symbol(image, "__bss_end");
    lowest_stack_write_ = stack_top_;
    load(image);
    install_hooks();
    for (const char* name : {kFopen, kFputc}) {
        if (!function_or_copies(symbols_, name).empty()) profile(name);
    }
}

EmulatedBoard::~EmulatedBoard() = default;

void EmulatedBoard::load(const elf::ElfImage& image)
{
    engine_.map(part::kFlashBase, part::kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
    engine_.map(part::kSramBase, part::kSramSize, UC_PROT_ALL);
    const std::vector<std::uint8_t> ram(part::kSramSize, kUninitialisedRam);
    engine_.write(part::kSramBase, ram);
    for (const auto& seg : image.segments()) {
        if (seg.type != 1 /* PT_LOAD */ || seg.filesz == 0) continue;
        if (seg.paddr < part::kFlashBase || seg.paddr + seg.filesz > part::kFlashBase + part::kFlashSize) {
            throw std::runtime_error("a loadable segment of the board image lies outside the flash");
        }
        const auto bytes = image.bytes(seg);
        std::copy(bytes.begin(), bytes.end(), flash_.begin() + (seg.paddr - part::kFlashBase));
    }
    engine_.write(part::kFlashBase, flash_);
    entry_sp_ = *image.load_word(part::kFlashBase);
    entry_pc_ = *image.load_word(part::kFlashBase + 4);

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
    marked_[main_ / 2] = 1;
}

void EmulatedBoard::install_hooks()
{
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
    engine_.on_memory(UC_HOOK_MEM_UNMAPPED, 1, 0, [this](uc_mem_type, std::uint64_t address, int size, std::int64_t) {
        // Flash and SRAM are mapped whole: above them lie the peripherals.
        fault(address >= kPeripheralSpace ? kNotARegister : "access to an unmapped address",
              hex(address) + ", " + std::to_string(size) + " byte(s), near pc " + hex(engine_.reg(UC_ARM_REG_PC)));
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
    start_up_trace_ = engine_.on_code(part::kFlashBase, part::kFlashBase + part::kFlashSize - 1,
                                      [this](std::uint64_t address, std::uint32_t) {
                                          start_up_pc_ = static_cast<std::uint32_t>(address);
                                      });
    engine_.on_memory(UC_HOOK_MEM_WRITE, static_end_, stack_top_ - 1,
                      [this](uc_mem_type, std::uint64_t address, int, std::int64_t) {
                          const auto at = static_cast<std::uint32_t>(address);
                          if (at >= stack_limit_) {
                              lowest_stack_write_ = std::min(lowest_stack_write_, at);
                          } else {
                              log_.add("stack grows below the 1 KB reserved for it",
                                       "write at " + hex(at) + ", near pc " + hex(engine_.reg(UC_ARM_REG_PC)));
                          }
                          return true;
                      });
}

std::uint16_t EmulatedBoard::flash_halfword(std::uint32_t address) const
{
    if (address + 2 > flash_.size()) return 0;
    return static_cast<std::uint16_t>(flash_[address] | flash_[address + 1] << 8);
}

std::uint16_t EmulatedBoard::program_halfword(std::uint32_t address) const
{
    if (address < flash_.size()) return flash_halfword(address);
    std::uint8_t bytes[2] = {0, 0};
    engine_.read(address, bytes);
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

void EmulatedBoard::on_block(std::uint32_t address, std::uint32_t size)
{
    if (finished_) return;
    cycles_.enter_block(address, size);
    if (size == 4) skip_delay_loop(address);
    const std::uint64_t now = cycles_to_ns(cycles_.cycles(), kCpuHz);
    if (now > clock_.now_ns()) clock_.advance_ns(now - clock_.now_ns());
    if (sim::interrupt_signal() != 0) {
        sim::InterruptText text;
        sim::interrupt_text(clock_.now_ns(), text);
        finish(RunEnd::Interrupted, text);
        return;
    }
    if (clock_.now_ns() > limit_ns_) {
        sim::LimitText text;
        sim::time_limit_text(limit_ns_, text);
        finish(RunEnd::TimeLimit, harness::time_limit_reason(text, bus_.card_answers(), describe()));
        return;
    }
    if (size == 2 && flash_halfword(address) == kBranchToSelf) {
        on_spin(address);
        return;
    }
    if (address < flash_.size() && marked_[address / 2] != 0) on_marked(address);
    for (std::size_t i = returns_.size(); i-- > 0;) {
        if (returns_[i].address != address) continue;
        const CallRegisters regs = call_registers();
        if (regs.sp != returns_[i].sp) continue;
        const auto handler = std::move(returns_[i].handler);
        returns_.erase(returns_.begin() + static_cast<std::ptrdiff_t>(i));
        handler();
    }
}

// Busy waits are fast-forwarded without changing what the firmware can
// observe: the skipped passes would have executed the same instructions and
// changed nothing but the loop counter and the time.

// `1: subs rN, #1; bne 1b` with rN > 1: run all but the last pass at once.
void EmulatedBoard::skip_delay_loop(std::uint32_t address)
{
    const std::uint16_t subs = flash_halfword(address);
    if ((subs & 0xF8FFu) != 0x3801u || flash_halfword(address + 2) != 0xD1FDu) return;
    const int reg = UC_ARM_REG_R0 + ((subs >> 8) & 7);
    const std::uint32_t passes = engine_.reg(reg);
    if (passes <= 1) return;
    engine_.set_reg(reg, 1);
    cycles_.repeat_block(address, 4, passes - 1);
}

// Polling the receive FIFO while a byte is on the wire: once two polls came
// the same number of cycles apart, skip the polls that would still find it
// empty.
void EmulatedBoard::skip_rx_polls(std::uint64_t remaining_ns)
{
    const Mark period{cycles_.cycles() - last_rx_poll_.cycles, cycles_.instructions() - last_rx_poll_.instructions};
    if (period.cycles != 0 && period.cycles == rx_poll_period_.cycles) {
        const std::uint64_t passes = remaining_ns * kCpuHz / 1'000'000'000ull / period.cycles;
        if (passes > 1) cycles_.skip((passes - 1) * period.cycles, (passes - 1) * period.instructions);
    }
    rx_poll_period_ = period;
    last_rx_poll_ = {cycles_.cycles(), cycles_.instructions()};
}

EmulatedBoard::CallRegisters EmulatedBoard::call_registers() const
{
    return {engine_.reg(UC_ARM_REG_LR), engine_.reg(UC_ARM_REG_SP)};
}

bool EmulatedBoard::in_function(const char* name, std::uint32_t address) const
{
    const auto& [start, end] = functions_.at(name);
    return address >= start && address < end;
}

void EmulatedBoard::on_spin(std::uint32_t address)
{
    if (in_function(kReset, address)) {
        finish(RunEnd::MainReturned, "the application's main returned; " + describe());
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
            start_up_trace_.reset();
        }
        check_start_up();
        observer_.on_application_start();
    }
    const auto profiled = profiled_.find(address);
    if (profiled != profiled_.end()) {
        const std::string& name = profiled->second;
        const std::uint64_t start_instructions = cycles_.instructions(), start_cycles = cycles_.cycles(),
                            start_bytes = bus_.bytes();
        returns_.push_back({regs.lr & ~1u, regs.sp, [this, name, start_instructions, start_cycles, start_bytes] {
                                profiles_[name].push_back({cycles_.instructions() - start_instructions,
                                                           cycles_.cycles() - start_cycles, bus_.bytes() - start_bytes,
                                                           engine_.reg(UC_ARM_REG_R0)});
                            }});
    }
}

void EmulatedBoard::profile(const std::string& symbol)
{
    const auto found = function_or_copies(symbols_, symbol);
    if (found.empty()) throw std::runtime_error("the board image has no function " + symbol);
    for (const auto& sym : found) {
        profiled_[sym.address()] = symbol;
        marked_[sym.address() / 2] = 1;
    }
}

void EmulatedBoard::debug_with(GdbServer& server)
{
    debug_target_ = std::make_unique<BoardDebugTarget>(engine_, [this] {
        finish(RunEnd::Stopped, "the debugger ended the run: " + describe());
    });
    engine_.on_code(1, 0, [this, &server](std::uint64_t address, std::uint32_t) {
        if (!finished_) server.before_instruction(static_cast<std::uint32_t>(address));
    });
    server.accept(*debug_target_);
}

std::uint64_t EmulatedBoard::now_cycles() const
{
    return start_up_trace_ ? cycles_.cycles_before(start_up_pc_) : cycles_.cycles();
}

void EmulatedBoard::check_start_up()
{
    auto require = [this](bool ok, const std::string& what, const std::string& detail = {}) {
        if (!ok) log_.add("start-up left " + what, detail);
    };
    require(cpuss_.vectors_in_ram(), "the vector table in flash");
    const std::string clocks = clocks_.clock_problems();
    require(clocks.empty(), "the clocks other than the IMO trimmed to 24 MHz, HFCLK = SYSCLK = IMO", clocks);
    require((engine_.reg(UC_ARM_REG_PRIMASK) & 1u) != 0, "interrupts enabled");
    const std::string at_start_up = std::to_string(board_facts::SD_CLOCK_DIVIDER_AT_START_UP);
    const std::string scb1_clock = dividers_.scb1_clock_problem();
    require(scb1_clock.empty() && bus_.divider() == board_facts::SD_CLOCK_DIVIDER_AT_START_UP,
            "the SPI clock not running at " + at_start_up, scb1_clock);
    require(hsiom_.spi_pins_routed(), "the SPI pins not routed to the serial block");
    require(gpio_.drive_modes_set(), "drive modes other than the board's");
    require(bus_.line(sim::Line::CardCs) && bus_.line(sim::Line::CardPwr) && !bus_.line(sim::Line::EthCs),
            "pin levels other than the board's");
    std::vector<std::uint8_t> table(part::kVectorCount * 4);
    engine_.read(part::kSramBase, table);
    const std::uint32_t default_handler = functions_.at(kDefaultHandler).first | 1u;
    for (std::uint32_t i = 0; i < part::kVectorCount; ++i) {
        const std::uint32_t entry = table[4 * i] | table[4 * i + 1] << 8 | table[4 * i + 2] << 16 |
                                    static_cast<std::uint32_t>(table[4 * i + 3]) << 24;
        const std::uint32_t flash_entry = flash_[4 * i] | flash_[4 * i + 1] << 8 | flash_[4 * i + 2] << 16 |
                                          static_cast<std::uint32_t>(flash_[4 * i + 3]) << 24;
        require(entry == (i < 4 ? flash_entry : default_handler), "a RAM vector table entry other than the board's");
    }
}

void EmulatedBoard::fault(const std::string& kind, const std::string& detail)
{
    log_.add(kind, detail);
    finish(RunEnd::Hang, "the firmware faulted (" + kind + "): " + describe());
}

void EmulatedBoard::finish(RunEnd end, const std::string& reason)
{
    if (finished_) return;
    finished_ = true;
    end_ = end;
    reason_ = reason;
    engine_.stop();
}

std::string EmulatedBoard::describe() const { return observer_.describe(bus_.card_answers()); }

// What the watched calls returned and the driver's state show: no handle
// from SDCard_fopen, a byte SDCard_fputc did not store, a failed sector write.
std::string EmulatedBoard::file_failure() const
{
    const auto failed = [this](const char* name, auto bad) {
        const auto& calls = calls_of(name);
        return std::any_of(calls.begin(), calls.end(), [&](const FunctionCall& call) { return bad(call.result); });
    };
    if (failed(kFopen, [](std::uint32_t handle) { return handle > 1; })) return "SDCard_fopen opened no file";
    if (failed(kFputc, [](std::uint32_t status) { return (status & 0xFFu) != 0; })) return "SDCard_fputc stored no byte";
    return observer_.file_failure();
}

std::string EmulatedBoard::read_text(std::uint32_t address) const
{
    std::string text;
    for (std::uint32_t at = address; text.size() < 4096; ++at) {
        std::uint8_t byte = 0;
        if (at < flash_.size()) {
            byte = flash_[at];
        } else if (at >= part::kSramBase && at < part::kSramBase + part::kSramSize) {
            engine_.read(at, std::span<std::uint8_t>(&byte, 1));
        } else {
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
    const uc_err err = engine_.run(entry_pc_ | 1u);
    if (!finished_) {
        finished_ = true;
        end_ = RunEnd::Crashed;
        reason_ = std::string{"the emulator stopped unexpectedly: "} + uc_strerror(err);
    }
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
    r.driver_calls_seen = false;  // bring-up passes, identification calls and file calls: not observable
    r.listed = s.listed;
    r.file_count = s.file_count;
    r.files = s.files;
    if (r.reached_idle) r.file_failure = file_failure();
    recording_.record(r, clock_);
    harness::add_board_violations(r, log_.entries());
    return r;
}

const std::vector<FunctionCall>& EmulatedBoard::calls_of(const std::string& symbol) const
{
    static const std::vector<FunctionCall> none;
    const auto it = profiles_.find(symbol);
    return it == profiles_.end() ? none : it->second;
}

}  // namespace cardlog::emu
