/*
 * Models the registers around the SPI block: factory trims, CPU configuration, clocks, dividers,
 * pin routing, ports 0 and 3 and interrupts. A write reaches a block's on_write, which compares it
 * with the state held before it and with the board's values, logs deviations, and in most cases
 * hands the value to RegisterBlock::on_write. In the clock, pin and port blocks a logged write
 * still takes effect, so one run can report several deviations. Query methods then derive a clock,
 * a divider or a routing from the registers, with a text saying why there is none. Clock changes
 * depend on order: HALF_EN set, trims and frequency step written in the right sequence with
 * settling times, then HALF_EN cleared.
 */
#include "tools/emu/system_blocks.h"

#include "tools/emu/board_setup.h"

namespace cardlog::emu {

using namespace part;

namespace {

// A drive mode takes three bits per pin, so pin 4's mode starts at bit 12. The mode is not masked:
// a value above 7 would spill into the next pin's field.
constexpr std::uint32_t drive(std::uint32_t pin, std::uint32_t mode) { return mode << (3 * pin); }
// A routing function takes four bits per pin, so pin 6's field starts at bit 24 and eight pins
// fill the register exactly.
constexpr std::uint32_t route(std::uint32_t pin, std::uint32_t function) { return function << (4 * pin); }

// The board's pin configuration; the debug port's pins as the part has them.
constexpr std::uint32_t kSwdDrive = drive(kSwdioPin, kDriveStrong) | drive(kSwdclkPin, kDriveStrong);
constexpr std::uint32_t kSwdRoute = route(kSwdioPin, kHsiomSwd) | route(kSwdclkPin, kHsiomSwd);
constexpr std::uint32_t kPort0Drive =
    drive(0, kDriveStrong) | drive(1, kDriveStrong) | drive(6, kDriveStrong) | drive(7, kDriveStrong);
// P3.1 is the one pin here that is not driven strongly: it is routed to the SPI block but left at
// high impedance. The two debug pins are included because the port register is compared and
// written as a whole.
constexpr std::uint32_t kPort3Drive =
    drive(0, kDriveStrong) | drive(1, kDriveHighZDigital) | kSwdDrive | drive(4, kDriveStrong);
constexpr std::uint32_t kPort0Route = route(6, kHsiomScbSpi) | route(7, kHsiomScbSpi);
constexpr std::uint32_t kPort3Route = route(0, kHsiomScbSpi) | route(1, kHsiomScbSpi) | kSwdRoute;
// Output pins each port drives from its data register.
constexpr std::uint32_t kPort0Outputs = (1u << 0) | (1u << 1);
// These masks must agree with the bits GpioPorts::on_write turns into bus lines: a line added
// there without its bit here would be logged as a stray output and would read back as 0.
constexpr std::uint32_t kPort3Outputs = 1u << 4;

// The board's clock: the IMO at 24 MHz, HFCLK = SYSCLK = IMO, no wait state.
constexpr std::uint32_t kBoardMhz = board::kHfclkMhz;
// 5 us at 24 MHz is 5000 * 24,000,000 / 1,000,000,000 = 120 cycles. The product, 120,000,000,000,
// does not fit 32 bits, hence the 64-bit first operand.
constexpr std::uint64_t kTrimSettleCycles = std::uint64_t{kTrimSettleNs} * board::kHfclkHz / 1'000'000'000;
constexpr std::uint32_t kHalfEn = 1u << 18;
// The SPI block's clock select: divider A0, SDCard_SD_Clock.
constexpr std::uint32_t kSelectA0 = kDividerA << 4;

// SCB1's interrupt line and priority as the board's configuration has them
// (the part's facts leave the line open).
constexpr std::uint32_t kScb1Irq = 11;
// The lowest of the four urgency levels a Cortex-M0 offers, where 0 is the most urgent.
constexpr std::uint32_t kScb1Priority = 3;

// Every register of the block at `base` with the default behaviour.
std::vector<RegisterDef> all_of_block(std::uint32_t base) {
    // The lower bound is tested before the subtraction, since an address below `base` would wrap
    // around to a large unsigned offset. Registers are picked by address, so the result follows
    // the part's register table without a list of names to maintain here.
    std::vector<RegisterDef> defs;
    const Block& block = block_at(base);
    for (const auto& reg : registers()) {
        if (reg.address >= base && reg.address - base < block.size) defs.push_back({.name = reg.name});
    }
    return defs;
}

// "IO2_SEL (P3.2 SWDIO) = 0, IO3_SEL (P3.3 SWDCLK) = 0" for a register with one field per pin.
std::string swd_fields(const part::Register& reg, const char* prefix, const char* suffix, std::uint32_t value) {
    // The field name is put together from prefix, pin and suffix, for example "IO" + "2" + "_SEL",
    // or "DM" + "2" with an empty suffix for a drive mode. The same name is used for the lookup
    // and in the text, so it must match the part's field name exactly.
    auto one = [&](std::uint32_t pin, const char* signal) {
        const std::string name = prefix + std::to_string(pin) + suffix;
        return name + " (P3." + std::to_string(pin) + " " + signal +
               ") = " + std::to_string(reg.field(name).get(value));
    };
    return one(kSwdioPin, "SWDIO") + ", " + one(kSwdclkPin, "SWDCLK");
}

}  // namespace

// ---- Supervisory flash -------------------------------------------------------

SupervisoryFlash::SupervisoryFlash(ViolationLog& log) : RegisterBlock(kSflashBase, all_of_block(kSflashBase), log) {}

// ---- CPU subsystem ----------------------------------------------------------

namespace {
enum CpuHandler : int { kStored, kConfig };
constexpr std::uint32_t kCpussBase = 0x40000000;
}  // namespace

CpuSubsystem::CpuSubsystem(ViolationLog& log)
    : RegisterBlock(kCpussBase, {{.name = "CPUSS_CONFIG", .handler = kConfig}}, log) {}

bool CpuSubsystem::vectors_in_ram() const { return field("CPUSS_CONFIG", "VECS_IN_RAM") != 0; }

// Only the vector table's location has an effect in this model. Any other bit set is logged,
// because software relying on it would see no effect; zeros in those bits pass silently.
void CpuSubsystem::on_write(const ModelledRegister& reg, std::uint32_t value) {
    const std::uint32_t vecs_in_ram = reg.part.field("VECS_IN_RAM").mask();
    if (reg.handler == kConfig && (value & ~vecs_in_ram) != 0) {
        log().add("write to CPUSS_CONFIG bits that are not modelled", hex(value));
    }
    RegisterBlock::on_write(reg, value);
}

// ---- System resources: clocks and trims ------------------------------------------

namespace {
enum SrssHandler : int { kPlain, kSelect, kTrim1, kBgTrim4, kBgTrim5, kTrim2, kTrim3 };
constexpr std::uint32_t kSrssBase = 0x400B0000;

// The factory byte a trim register takes for the board's frequency.
const part::Register& factory_source(int handler) {
    // Callers compare against the returned register's reset value, which serves as the factory
    // byte. TRIM1's byte is looked up by frequency, while the two band-gap trims depend only on
    // the frequency band. The default case serves PWR_BG_TRIM5, so a new trim handler needs a case
    // of its own.
    const std::uint32_t band = imo_band_of(kBoardMhz);
    switch (handler) {
        case kTrim1: return *register_at(imo_trim_address(kBoardMhz));
        case kBgTrim4: return *register_at(imo_abs_address(band));
        default: return *register_at(imo_tmpco_address(band));
    }
}
// "the factory trim of 48 MHz (SFLASH_IMO_TRIM45)" for a TRIM1 value that is one.
std::string whose_trim(std::uint32_t value) {
    // Turns a wrong value into a likely cause, such as the trim of another frequency having been
    // loaded. If several frequencies share the same trim byte, the lowest one is named; a value
    // that matches none adds nothing to the message.
    for (std::uint32_t mhz = kImoTrimFirstMhz; mhz <= kImoTrimLastMhz; ++mhz) {
        if (factory_imo_trim(mhz) == value) {
            return "; it is the factory trim of " + std::to_string(mhz) + " MHz (" +
                   register_at(imo_trim_address(mhz))->name + ")";
        }
    }
    return {};
}
}  // namespace

// The three factory trims carry no board value here because the right value comes from supervisory
// flash: trims_problem() does that comparison. HALF_EN is excluded from CLK_SELECT's board value,
// as it has to be set during a retrim.
SystemResources::SystemResources(ViolationLog& log, Cycles now, WaitStates wait_states)
    : RegisterBlock(kSrssBase,
                    {{.name = "CLK_SELECT", .handler = kSelect, .board = 0u, .ignored = kHalfEn},
                     {.name = "CLK_IMO_CONFIG", .board = 1u << 31},
                     {.name = "PWR_BG_TRIM4", .handler = kBgTrim4},
                     {.name = "PWR_BG_TRIM5", .handler = kBgTrim5},
                     {.name = "CLK_IMO_TRIM1", .handler = kTrim1},
                     {.name = "CLK_IMO_TRIM2", .handler = kTrim2, .board = kImoStep24Mhz},
                     {.name = "CLK_IMO_TRIM3", .handler = kTrim3}},
                    log),
      now_(std::move(now)),
      wait_states_(std::move(wait_states)) {}

// Reads the stored register, so on_write gets the old wait states before the base class stores the
// value and the new ones afterwards.
unsigned SystemResources::flash_wait_states() const { return field("CLK_SELECT", "HALF_EN") != 0 ? 1 : 0; }

// Looks at what the trim registers hold now, not at whether they were written. The retrim checks
// therefore pair it with trims_written_, which tells whether a trim was loaded in the current
// sequence.
std::string SystemResources::trims_problem() const {
    std::string problem;
    for (const auto& [name, handler] : {std::pair{"CLK_IMO_TRIM1", kTrim1}, std::pair{"PWR_BG_TRIM4", kBgTrim4},
                                        std::pair{"PWR_BG_TRIM5", kBgTrim5}}) {
        const part::Register& source = factory_source(handler);
        if (value(name) == source.reset) continue;
        if (!problem.empty()) problem += "; ";
        problem += std::string{name} + " = " + hex(value(name)) + ", not " + source.name + " (" + hex(source.address) +
                   ") = " + hex(source.reset);
    }
    return problem;
}

// Reports all deviations rather than stopping at the first, so one cause can appear more than
// once. With SYSCLK_DIV = 1, for example, the text says both that CLK_SELECT is not zero and that
// SYSCLK = HFCLK / 2. An empty result means the clock is the board's.
std::string SystemResources::clock_problems() const {
    std::string problems = trims_problem();
    auto add = [&problems](const std::string& what) { problems += (problems.empty() ? "" : "; ") + what; };
    if (field("CLK_IMO_TRIM2", "FREQ") != kImoStep24Mhz) {
        add("CLK_IMO_TRIM2 FREQ = " + hex(field("CLK_IMO_TRIM2", "FREQ")) + ", not 24 MHz's " + hex(kImoStep24Mhz));
    }
    if (value("CLK_SELECT") != 0) {
        add("CLK_SELECT = " + hex(value("CLK_SELECT")) + ", not HFCLK = SYSCLK = IMO with HALF_EN clear");
    }
    if (field("CLK_IMO_CONFIG", "ENABLED") == 0) add("the IMO is disabled");
    const Hfclk clock = hfclk();
    // A frequency of 0 marks "no clock" and comes with a reason; it must be handled before the
    // comparison, or it would be reported as a clock of 0 MHz.
    if (clock.hz == 0) {
        add("no HFCLK: " + clock.problem);
    } else if (clock.hz != board::kHfclkHz) {
        const std::uint32_t mhz = clock.hz / 1'000'000;
        add("HFCLK " + std::to_string(mhz) + " MHz (CLK_IMO_TRIM2 FREQ = " + hex(field("CLK_IMO_TRIM2", "FREQ")) +
            "), not the board's " + std::to_string(kBoardMhz) + " MHz" +
            (mhz > kMaxHfclkMhz ? ", above the PSoC 4100's " + std::to_string(kMaxHfclkMhz) + " MHz" : ""));
    }
    // The field is a power of two: 3 gives 1 << 3, SYSCLK = HFCLK / 8.
    if (const std::uint32_t div = field("CLK_SELECT", "SYSCLK_DIV"); div != 0) {
        add("CLK_SELECT SYSCLK_DIV = " + std::to_string(div) + ": SYSCLK = HFCLK / " + std::to_string(1u << div));
    }
    return problems;
}

// Follows the clock path and returns at the first break: source, HFCLK selection, IMO enable, then
// the frequency step. A later check means nothing while an earlier one fails, since the step of an
// oscillator that is not selected drives nothing. Either hz is nonzero and the problem empty, or
// hz is 0 and the problem says why.
SystemResources::Hfclk SystemResources::hfclk() const {
    if (const std::uint32_t sel = field("CLK_SELECT", "DIRECT_SEL"); sel != kDirectSelImo) {
        return {0, "CLK_SELECT DIRECT_SEL = " + std::to_string(sel) +
                       " selects a source other than the IMO, which "
                       "the board does not have"};
    }
    if (const std::uint32_t sel = field("CLK_SELECT", "HFCLK_SEL"); sel != kHfclkSelDirect) {
        return {0, "CLK_SELECT HFCLK_SEL = " + std::to_string(sel) + " selects no clock the board has"};
    }
    if (field("CLK_IMO_CONFIG", "ENABLED") == 0) return {0, "CLK_IMO_CONFIG ENABLED = 0: the IMO is off"};
    const std::uint32_t step = field("CLK_IMO_TRIM2", "FREQ");
    const std::uint32_t mhz = imo_mhz_of_step(step);
    if (mhz == 0) return {0, "CLK_IMO_TRIM2 FREQ = " + hex(step) + " is the step of no IMO frequency"};
    return {mhz * 1'000'000, {}};
}

// Only the first checked write after a frequency step is measured, because step_at_ is forgotten
// here whatever the outcome. With the step at cycle 1000 and the next write at 1003, the log says
// 3 cycles. The caller must run this before recording a new step, or the new step would be
// measured against itself.
void SystemResources::check_step_settled(const ModelledRegister& reg, std::uint64_t now) {
    if (step_at_ && now - *step_at_ < kStepSettleCycles) {
        log().add(reg.name() + " written less than 5 cycles after CLK_IMO_TRIM2",
                  std::to_string(now - *step_at_) + " cycles after it");
    }
    step_at_.reset();
}

// A wrong value is logged but still counts as a trim write, so the order and settling checks go on
// working. Each trim write restarts the settling time, which thus runs from the last one. One
// write is enough to set trims_written_; whether all three are right is left to trims_problem().
void SystemResources::check_trim_write(const ModelledRegister& reg, std::uint32_t value, std::uint64_t now) {
    const part::Register& source = factory_source(reg.handler);
    if (value != source.reset) {
        log().add(reg.name() + " loaded with a value other than the factory trim for 24 MHz",
                  hex(value) + ", the trim is " + source.name + " (" + hex(source.address) +
                      ") = " + hex(source.reset) + (reg.handler == kTrim1 ? whose_trim(value) : ""));
    }
    trims_written_ = true;
    trims_at_ = now;
}

// Must run before the value is stored, as the register still supplies the old step. Going up, the
// trims must be loaded and settled first; going down, the step must precede them. Rewriting the
// same step passes without a check.
void SystemResources::check_step_write(std::uint32_t value, std::uint64_t now) {
    const std::uint32_t from = field("CLK_IMO_TRIM2", "FREQ");
    const std::uint32_t to = value & 0x3Fu;
    const std::string steps = "step " + hex(from) + " to " + hex(to);
    if (to > from) {
        const std::string trims = trims_problem();
        // Both conditions are needed: registers can hold the right values without having been
        // loaded in this sequence, and a trim can have been written with a wrong value. The
        // settling time is only examined once both hold.
        if (!trims_written_ || !trims.empty()) {
            log().add("CLK_IMO_TRIM2 raised before TRIM1 and the band-gap trims were loaded (a higher step goes last)",
                      steps + (trims.empty() ? "" : "; " + trims));
        } else if (now - trims_at_ < kTrimSettleCycles) {
            log().add("CLK_IMO_TRIM2 raised before the trims settled 5 us",
                      steps + ", " + std::to_string(now - trims_at_) + " cycles after the last trim, 5 us is " +
                          std::to_string(kTrimSettleCycles));
        }
    } else if (to < from && trims_written_) {
        // trims_written_ alone decides the order here: a lower step is accepted until the first
        // trim of the sequence has been written.
        log().add("CLK_IMO_TRIM2 lowered after TRIM1 or a band-gap trim (a lower step goes first)", steps);
    }
}

// Checks that the retrim is complete before the flash loses its wait state. The reasons are tried
// in order and only the first is logged: trims missing or wrong, trims not settled, step not at 24
// MHz. If the last trim came at cycle 5000 and HALF_EN is cleared at 5090, the 90 cycles fall
// short of 120 and are reported.
void SystemResources::check_half_en_cleared(std::uint64_t now) {
    std::string why = trims_written_ ? trims_problem() : "TRIM1 and the band-gap trims not loaded";
    if (why.empty() && now - trims_at_ < kTrimSettleCycles) {
        why = std::to_string(now - trims_at_) + " cycles after the last trim, 5 us is " +
              std::to_string(kTrimSettleCycles);
    }
    if (why.empty() && field("CLK_IMO_TRIM2", "FREQ") != kImoStep24Mhz) {
        why = "CLK_IMO_TRIM2 still at step " + hex(field("CLK_IMO_TRIM2", "FREQ"));
    }
    if (!why.empty()) log().add("CLK_SELECT HALF_EN cleared while the IMO is retrimmed", why);
}

// The checks compare the incoming value with the state before it, so they all run ahead of
// RegisterBlock::on_write. The time is read once, so that every check of one write uses the same
// cycle.
void SystemResources::on_write(const ModelledRegister& reg, std::uint32_t value) {
    const std::uint64_t now = now_();
    // HALF_EN as it was before this write; for a CLK_SELECT write it is compared with the new bit
    // to find the falling edge.
    const bool half_en = flash_wait_states() != 0;
    switch (reg.handler) {
        case kTrim3:
            log().add(
                "CLK_IMO_TRIM3 written: its bits 3..0 are TRIM_CLK36, no temperature trim, which the board "
                "leaves at its reset value",
                hex(value));
            break;
        case kTrim1:
        case kBgTrim4:
        case kBgTrim5:
        case kTrim2:
            check_step_settled(reg, now);
            if (!half_en) {
                log().add(
                    "IMO retrimmed with CLK_SELECT HALF_EN clear: the flash has no wait state while the IMO "
                    "changes",
                    reg.name() + " = " + hex(value));
            }
            // Stays set until HALF_EN falls, which marks the end of the sequence. Without it,
            // clearing HALF_EN when nothing was retrimmed would be checked as an unfinished
            // retrim.
            retrimming_ = true;
            if (reg.handler == kTrim2) {
                check_step_write(value, now);
                // Recorded after check_step_settled() has dealt with the previous step, so two
                // steps in quick succession are caught as well.
                step_at_ = now;
            } else {
                check_trim_write(reg, value, now);
            }
            break;
        case kSelect:
            check_step_settled(reg, now);
            // Only a change of HALF_EN from 1 to 0 ends a retrim; a CLK_SELECT write that keeps
            // bit 18 set leaves the sequence open. Both flags are then cleared even if a problem
            // was logged, so the next retrim has to load its trims again.
            if (half_en && (value & kHalfEn) == 0 && retrimming_) {
                check_half_en_cleared(now);
                retrimming_ = false;
                trims_written_ = false;
            }
            break;
        default: check_step_settled(reg, now); break;
    }
    RegisterBlock::on_write(reg, value);
    // Called after the store, because flash_wait_states() reads the register: earlier, it would
    // pass on the old setting.
    if (reg.handler == kSelect) wait_states_(flash_wait_states());
}

// ---- Clock dividers --------------------------------------------------------------

namespace {
constexpr std::uint32_t kDividersBase = 0x40020000;
}  // namespace

ClockDividers::ClockDividers(ViolationLog& log)
    : RegisterBlock(kDividersBase,
                    {{.name = "CLK_DIVIDER_A00"},
                     {.name = "CLK_DIVIDER_FRAC_A00", .board = 0u},  // the board's dividers are whole
                     {.name = "CLK_SELECT03", .board = kSelectA0}},
                    log) {}

// Follows SCB1's clock select to a divider and stops at the first obstacle: no divider kind, a
// number this die lacks, or a divider that is not enabled. Callers must look at `problem` before
// using the result. The divider is the register's field as it stands, with nothing added to it.
ClockDividers::Selected ClockDividers::scb1_divider() const {
    const std::uint32_t abc = field("CLK_SELECT03", "DIVIDER_ABC"), n = field("CLK_SELECT03", "DIVIDER_N");
    const auto none = [](std::string problem) {
        Selected selected;
        selected.problem = std::move(problem);
        return selected;
    };
    if (abc == kDividerOff) return none("CLK_SELECT03 (SCB1) DIVIDER_ABC = 0 selects no divider");
    const std::string x(1, divider_letter(abc));
    if (n >= kDividersPerKind) {
        return none("CLK_SELECT03 (SCB1) DIVIDER_N = " + std::to_string(n) + " names a divider " + x +
                    " this die does not have (it has " + x + "00 to " + x + "02)");
    }
    // For kind A and number 0 this gives CLK_DIVIDER_A00 with the fields ENABLE_A and DIVIDER_A.
    // The single "0" before the number is enough because the check above keeps it to one digit.
    // The name is set before the enable check, so it is also available when the divider is off.
    Selected selected;
    selected.name = "CLK_DIVIDER_" + x + "0" + std::to_string(n);
    if (field(selected.name, "ENABLE_" + x) == 0) {
        selected.problem = "CLK_SELECT03 (SCB1) DIVIDER_ABC = " + std::to_string(abc) +
                           ", DIVIDER_N = " + std::to_string(n) + " selects " + selected.name + ", whose ENABLE_" + x +
                           " is 0";
        return selected;
    }
    selected.divider = static_cast<std::uint16_t>(field(selected.name, "DIVIDER_" + x));
    // The fraction is read for number 0 alone; for the others `fraction` keeps its initial value.
    if (n == 0) selected.fraction = field("CLK_DIVIDER_FRAC_" + x + "00", "FRAC_" + x);
    return selected;
}

// ---- I/O matrix --------------------------------------------------------------------

namespace {
enum HsiomHandler : int { kRoute, kSwdPort };
constexpr std::uint32_t kHsiomBase = 0x40010000;
}  // namespace

IoMatrix::IoMatrix(ViolationLog& log)
    : RegisterBlock(kHsiomBase,
                    {{.name = "HSIOM_PORT_SEL0", .board = kPort0Route},
                     {.name = "HSIOM_PORT_SEL3", .handler = kSwdPort, .board = kPort3Route}},
                    log) {}

// Looks only at the pin the board wires to the signal: if the block's signal is routed to some
// other pin, the card still gets nothing, and that counts as a problem. Port select registers lie
// four bytes apart, so port 3 is read at 0x4001000C, and pin 1's field is bits 7..4.
std::string IoMatrix::routing_problem(part::Signal signal) const {
    const board::Pin wired = board::wired_pin(signal);
    const std::uint32_t value = this->value(kHsiomBase + 4 * wired.port) >> (4 * wired.pin) & 0xFu;
    const part::Signal carried = pin_signal(wired.port, wired.pin, value);
    if (carried == signal) return {};
    return std::string{"no pin carries "} + signal_name(signal) + ": HSIOM_PORT_SEL" + std::to_string(wired.port) +
           " IO" + std::to_string(wired.pin) + "_SEL = " + std::to_string(value) + " (" + hsiom_value_name(value) +
           ": " + signal_name(carried) + ") on P" + std::to_string(wired.port) + "." + std::to_string(wired.pin) +
           ", the board's " + signal_name(signal) + " pin, which needs " + std::to_string(kHsiomScbSpi) + " (" +
           hsiom_value_name(kHsiomScbSpi) + ")";
}

void IoMatrix::on_write(const ModelledRegister& reg, std::uint32_t value) {
    // Masks out the two debug pins' fields, bits 15..8 for P3.2 and P3.3, so that other routings
    // on port 3 do not trigger this message. Losing either pin would cut off the debugger.
    if (reg.handler == kSwdPort && (value & (0xFu << 4 * kSwdioPin | 0xFu << 4 * kSwdclkPin)) != kSwdRoute) {
        log().add(std::string{kSwdPinsTaken} + " by HSIOM_PORT_SEL3",
                  "HSIOM_PORT_SEL3 = " + hex(value) + " routes " + swd_fields(reg.part, "IO", "_SEL", value) +
                      "; the debug port needs " + std::to_string(kHsiomSwd));
    }
    RegisterBlock::on_write(reg, value);
}

// ---- GPIO ports 0 and 3 -------------------------------------------------------------

namespace {
enum GpioHandler : int { kDriveMode, kPort0Data, kPort3Data, kPort0State, kPort3State, kSwdDriveModes };
constexpr std::uint32_t kGpioBase = 0x40040000;
}  // namespace

GpioPorts::GpioPorts(ViolationLog& log, sim::Bus& bus, BeforeBusChange before)
    : RegisterBlock(kGpioBase,
                    {{.name = "PRT0_DR", .handler = kPort0Data},
                     {.name = "PRT0_PS", .handler = kPort0State},
                     {.name = "PRT0_PC", .board = kPort0Drive},
                     {.name = "PRT3_DR", .handler = kPort3Data},
                     {.name = "PRT3_PS", .handler = kPort3State},
                     {.name = "PRT3_PC", .handler = kSwdDriveModes, .board = kPort3Drive}},
                    log),
      bus_(bus),
      before_(std::move(before)) {}

// The pin state is derived from the data register, limited to the output pins: with PRT0_DR =
// 0xFF, PRT0_PS reads 3. Inputs and pins driven by the SPI block therefore read as 0.
std::uint32_t GpioPorts::on_read(const ModelledRegister& reg, std::uint32_t stored) {
    switch (reg.handler) {
        case kPort0State: return value("PRT0_DR") & kPort0Outputs;
        case kPort3State: return value("PRT3_DR") & kPort3Outputs;
        default: return stored;
    }
}

void GpioPorts::on_write(const ModelledRegister& reg, std::uint32_t value) {
    switch (reg.handler) {
        case kPort0Data:
        case kPort3Data: {
            const bool port0 = reg.handler == kPort0Data;
            if ((value & ~(port0 ? kPort0Outputs : kPort3Outputs)) != 0) {
                log().add("port data bits set for pins that are not outputs", reg.name() + " = " + hex(value));
            }
            // Runs while the bus still has its old line levels, so work due before this write is
            // done under the old chip select and power state. Calling it after set_line() would
            // apply the new levels to that work.
            before_();
            if (port0) {
                // Both lines are set on every write, as they share one register. Levels go to the
                // bus as written, without inversion: 0x2 puts CardCs low and CardPwr high.
                bus_.set_line(sim::Line::CardCs, (value & 1u) != 0);
                bus_.set_line(sim::Line::CardPwr, (value & 2u) != 0);
            } else {
                bus_.set_line(sim::Line::EthCs, (value & (1u << 4)) != 0);
            }
            break;
        }
        case kSwdDriveModes:
            // Drive modes take three bits, so P3.2 and P3.3 occupy bits 11..6, mask 0xFC0; the
            // other pins' modes are not judged here.
            if ((value & (7u << 3 * kSwdioPin | 7u << 3 * kSwdclkPin)) != kSwdDrive) {
                log().add(std::string{kSwdPinsTaken} + " by PRT3_PC",
                          "PRT3_PC = " + hex(value) + " sets drive modes " + swd_fields(reg.part, "DM", "", value) +
                              "; the debug port needs strong (" + std::to_string(kDriveStrong) + ")");
            }
            break;
        default: break;
    }
    RegisterBlock::on_write(reg, value);
}

// ---- Interrupt controller --------------------------------------------------------------

namespace {

enum NvicHandler : int { kPriorities, kSetEnable, kClearEnable, kSetPending, kClearPending };
constexpr std::uint32_t kScsBase = 0xE000E000;

// Eight priority registers with four lines each cover the 32 interrupt lines of a Cortex-M0.
std::vector<RegisterDef> nvic_registers() {
    std::vector<RegisterDef> regs{{.name = "NVIC_ISER", .handler = kSetEnable},
                                  {.name = "NVIC_ICER", .handler = kClearEnable},
                                  {.name = "NVIC_ISPR", .handler = kSetPending},
                                  {.name = "NVIC_ICPR", .handler = kClearPending}};
    for (std::uint32_t n = 0; n < 8; ++n) regs.push_back({.name = "NVIC_IPR" + std::to_string(n)});
    return regs;
}

}  // namespace

InterruptController::InterruptController(ViolationLog& log) : RegisterBlock(kScsBase, nvic_registers(), log) {}

std::uint32_t InterruptController::priority(std::uint32_t line) const {
    return field("NVIC_IPR" + std::to_string(line / 4), "PRI_" + std::to_string(line));
}

// The set and clear registers are two views of one mask, so both addresses of a pair return the
// same value and the stored one is ignored.
std::uint32_t InterruptController::on_read(const ModelledRegister& reg, std::uint32_t stored) {
    switch (reg.handler) {
        case kSetEnable:
        case kClearEnable: return enabled_;
        case kSetPending:
        case kClearPending: return pending_;
        default: return stored;
    }
}

// Set and clear registers act on the bits written as 1 and leave the others alone, so these cases
// change the masks directly and do not store the value. Storing it would lose lines enabled by an
// earlier write.
void InterruptController::on_write(const ModelledRegister& reg, std::uint32_t value) {
    switch (reg.handler) {
        case kSetEnable:
            if ((value & ~(1u << kScb1Irq)) != 0) {
                log().add("interrupt line other than the SPI block's enabled", hex(value));
            }
            // Checked at the moment of enabling, so the priority has to be written first; a later
            // priority write is not compared.
            if ((value >> kScb1Irq & 1u) != 0 && priority(kScb1Irq) != kScb1Priority) {
                log().add("SPI block interrupt enabled at a priority other than the board's",
                          std::to_string(priority(kScb1Irq)));
            }
            enabled_ |= value;
            break;
        case kClearEnable: enabled_ &= ~value; break;
        // Only logged: pending_ does not change, so the bit does not show up in a later read.
        case kSetPending: log().add("interrupt set pending by software", hex(value)); break;
        case kClearPending: pending_ &= ~value; break;
        // Each priority byte keeps its top two bits: 0xFFFFFFFF is stored as 0xC0C0C0C0, which is
        // also what software reads back.
        default: RegisterBlock::on_write(reg, value & 0xC0C0C0C0u); break;  // the part keeps the priority bits only
    }
}

}  // namespace cardlog::emu
