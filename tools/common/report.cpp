/*
 * Derives three views of a finished run: an exit status, a summary of labelled lines and one JSON
 * object. Nothing here keeps state; each function reads the result and either returns its text or
 * appends to a string it is handed. The summary and the JSON share the helpers that word a fault's
 * outcome and name its option, so a fault reads the same in both. Faults in the result are paired
 * with the options in the notes by index, so the two lists must keep the same order. Lines of the
 * summary go through one padding function, and values that run over several lines repeat its
 * column width as literal spaces.
 */
#include "report.h"

#include <cstdio>

#include "hex_text.h"
#include "json_writer.h"

namespace cardlog::tools {

using harness::RunEnd;
using harness::RunResult;

// Zero for a run that had no faults injected, so exit_code then passes over its test for them.
unsigned unfired_faults(const RunResult& r) {
    unsigned count = 0;
    for (const sim::FaultOutcome& f : r.faults) count += f.fired ? 0 : 1;
    return count;
}

// The first test that holds decides, so a run with one violation and one unfired fault returns 4,
// not 6. Ends not named in the switch go on to the tests below it.
int exit_code(const RunResult& r, bool allow_unfired) {
    switch (r.end) {
        case RunEnd::SetupError: return kExitUsage;
        case RunEnd::Crashed: return kExitInternal;
        case RunEnd::Interrupted: return kExitInterrupted;
        default: break;
    }
    if (!r.violations.empty()) return kExitViolation;
    if (!allow_unfired && unfired_faults(r) > 0) return kExitUnfired;
    // Tested before file_failure, so a run that timed out with a failed file call returns 3;
    // kExitFileCalls implies that idle was reached.
    if (!r.reached_idle) return kExitTimeLimit;
    return r.file_failure.empty() ? kExitIdle : kExitFileCalls;
}

// The low four bits give the kind of card and the high four the FAT type: 0x42 splits into 0x02
// and 0x40 and reads "SD card, FAT16 volume".
std::string describe_card_type(std::uint8_t card_type) {
    std::string kind;
    switch (card_type & 0x0F) {
        // Only a byte that is zero as a whole means no card; 0x40 has a volume but no kind, and
        // returns here as unknown before its volume is looked at.
        case 0x00: return card_type == 0 ? "no card identified" : "unknown card type";
        case 0x01: kind = "MMC card"; break;
        case 0x02: kind = "SD card"; break;
        case 0x03: kind = "SDHC/SDXC card"; break;
        default: kind = "unknown card kind"; break;
    }
    switch (card_type & 0xF0) {
        case 0x00: return kind + ", no FAT volume recognised";
        case 0x10: return kind + ", FAT12 volume";
        case 0x40: return kind + ", FAT16 volume";
        case 0xB0: return kind + ", FAT32 volume";
        default: return kind + ", unknown file-system type";
    }
}

std::string describe_cut_block(const sim::FaultOutcome& f) {
    const std::string block = "the block being programmed (write to " + sim::hex_address(f.cut_address) + ") ";
    switch (f.cut_block) {
        case sim::FaultOutcome::CutBlock::None: return "no block was being programmed: nothing torn or lost";
        case sim::FaultOutcome::CutBlock::Lost: return block + "was lost";
        case sim::FaultOutcome::CutBlock::Torn: return block + "was left torn: partly new, the rest old";
    }
    // Reached only with a value none of the cases names; without it the function would run off its
    // end, which is undefined.
    return {};
}

// The order of the tests matters: a fired power cut has its own wording, and the plain fired line
// must not catch it. Among unfired faults, a power cut is told by the run's length, the only use
// of run_bytes.
std::string describe_outcome(const sim::FaultOutcome& f, std::uint64_t run_bytes) {
    if (f.fired && f.power_cut) {
        return "fired after bus byte " + std::to_string(f.byte) +
               (f.command.empty() ? ", before the first command" : ", in " + f.command + " arg=" + sim::hex(f.arg, 8)) +
               "; " + describe_cut_block(f);
    }
    if (f.fired) return "fired at bus byte " + std::to_string(f.byte) + " on " + f.command + " arg=" + sim::hex(f.arg, 8);
    if (f.power_cut) return "never matched (the run ended after " + std::to_string(run_bytes) + " bus bytes)";
    if (f.matches == 0) return "never matched";
    // Here matches is above zero but the fault did not fire: one set for the third match that saw
    // two reports "it matched 2 time(s)".
    return "never fired: it matched " + std::to_string(f.matches) + " time(s), fewer than its #K";
}

namespace {

std::string quoted(const std::string& text) { return json_escape(text); }

const char* cut_block_name(sim::FaultOutcome::CutBlock what) {
    switch (what) {
        case sim::FaultOutcome::CutBlock::None: return "none";
        case sim::FaultOutcome::CutBlock::Lost: return "lost";
        case sim::FaultOutcome::CutBlock::Torn: return "torn";
    }
    return "?";
}

// "fputcs(\"text\", 0) -> 0xAA": results in hex, as the driver's status
// bytes are known (0xAA, 0xA0); handles passed in decimal.
std::string describe_call(const harness::FileCall& call) {
    std::string line = call.op + "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        if (i > 0) line += ", ";
        // Both arguments of fopen are text, while fputcs has text first and a handle second, so
        // only its argument 0 is quoted.
        const bool text = call.op == "fopen" || (call.op == "fputcs" && i == 0);  // others are handles
        line += text ? quoted(call.args[i]) : call.args[i];
    }
    // The result is read only when the call returned; a call the run ended inside has none to
    // show.
    return line + ") -> " + (call.returned ? sim::hex_byte_0x(call.result) : "did not return");
}

// The open that failed with handle 2: what can have refused it.
std::string file_call_note(const harness::FileCall& call, std::uint8_t card_type) {
    if (call.op != "fopen" || !call.returned || call.result != 2) return {};
    // This is the card type of the whole run, not of the moment of the call.
    if ((card_type & 0xF0) == 0) return "  (no file opened: no FAT volume is mounted)";
    return "  (no file opened: a card transfer failed, the root directory is full, or an entry of that name is "
           "read-only or a directory)";
}

// "1 pass", "2 passes".
std::string count_of(unsigned count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void line(std::string& out, const std::string& label, const std::string& text) { summary_line(out, label, text); }

void file_call_lines(std::string& out, const RunResult& r) {
    // The caller comes here with an empty list only when file calls were being observed, so
    // "nothing" is a finding and not a lack of data.
    if (r.file_calls.empty()) {
        line(out, "written:", "nothing (no file call made)");
        return;
    }
    std::string calls;
    for (const harness::FileCall& call : r.file_calls) {
        // The spaces match the 14-column label of summary_line; a change of that width must be
        // made in each of these continuation strings too.
        if (!calls.empty()) calls += "\n              ";
        calls += describe_call(call) + file_call_note(call, r.card_type);
    }
    line(out, "file calls:", calls);
}

// The option that asked for the i-th fault, or what it was.
std::string fault_option(const RunNotes& notes, std::size_t i) {
    // Falls back to a number counted from 1, so index 0 without an option reads "fault 1".
    return i < notes.fault_options.size() ? notes.fault_options[i] : "fault " + std::to_string(i + 1);
}

void fault_lines(std::string& out, const RunResult& r, const RunNotes& notes) {
    if (r.faults.empty()) return;
    std::string text;
    for (std::size_t i = 0; i < r.faults.size(); ++i) {
        if (!text.empty()) text += "\n              ";
        text += fault_option(notes, i) + ": " + describe_outcome(r.faults[i], r.spi_bytes);
    }
    line(out, "faults:", text);
}

}  // namespace

void summary_line(std::string& out, const std::string& label, const std::string& text) {
    out += label;
    // "files:" has 6 characters and gets 8 spaces. The size test also keeps the unsigned
    // subtraction from wrapping for a label longer than 14, which gets one space instead.
    out.append(label.size() < 14 ? 14 - label.size() : 1, ' ');
    out += text + "\n";
}

std::string commands_text(const std::map<std::string, unsigned>& counts) {
    std::string commands;
    // The map iterates in text order, not numeric order: CMD12 comes before CMD8.
    for (const auto& [name, count] : counts) {
        if (!commands.empty()) commands += ", ";
        commands += name + " x" + std::to_string(count);
    }
    return commands.empty() ? "none" : commands;
}

std::string violations_text(const std::vector<std::string>& violations, const std::vector<std::string>& counted) {
    if (violations.empty()) return "none";
    const std::vector<std::string>& lines = counted.empty() ? violations : counted;
    std::string list = std::to_string(violations.size());
    // The leading number counts violations, while the lines below may be grouped: 5 violations in
    // 2 lines give "5 (2 rules broken)". With equal counts the bracket would add nothing and is
    // left out.
    if (lines.size() != violations.size())
        list += " (" + std::to_string(lines.size()) + (lines.size() == 1 ? " rule" : " rules") + " broken)";
    for (const std::string& v : lines) list += "\n              " + v;
    return list;
}

std::string summary(const RunResult& r, const sim::CardTiming& timing, const RunNotes& notes) {
    std::string out;
    // A run that did not complete gets this one line, as the remaining fields describe a run.
    if (r.end == RunEnd::SetupError || r.end == RunEnd::Crashed) {
        line(out, "run:", "did not complete: " + r.stop_reason);
        return out;
    }
    std::string outcome = r.reached_idle ? "reached the idle loop" : r.stop_reason;
    // Mentioned only for a run that reached idle, in step with exit_code; otherwise the stop
    // reason stands alone.
    if (r.reached_idle && !r.file_failure.empty())
        outcome += ", but the application's file calls failed: " + r.file_failure;
    line(out, "outcome:", outcome);
    line(out, "card type:", sim::hex_byte_0x(r.card_type) + " (" + describe_card_type(r.card_type) + ")");
    if (!notes.volume_refusal.empty()) line(out, "no volume:", notes.volume_refusal);
    for (const std::string& warning : notes.warnings) line(out, "warning:", warning);
    std::string timing_text = "profile " + timing.profile + ", seed " + std::to_string(timing.seed);
    // The first override opens the phrase and the others follow a space: ", with --ncr 3
    // --write-busy-ms 5".
    for (std::size_t i = 0; i < notes.timing_overrides.size(); ++i)
        timing_text += (i == 0 ? ", with " : " ") + notes.timing_overrides[i];
    line(out, "card timing:", timing_text);
    // Without observed driver calls the counts would print as zero passes, which would read as a
    // measurement.
    if (r.driver_calls_seen) {
        line(out, "bring-up:", count_of(r.bringup_passes, "pass", "passes") + ", " +
                                   count_of(r.init_calls, "SDCard_InitCard call", "SDCard_InitCard calls"));
    }
    if (!r.listed) {
        line(out, "files:", "not listed");
    } else {
        std::string files = std::to_string(r.file_count) + " in the root directory";
        for (const std::string& name : r.files) files += "\n              " + quoted(name);
        line(out, "files:", files);
    }
    // Calls observed but none made still gets a line; calls neither observed nor recorded get
    // none.
    if (r.file_calls_seen || !r.file_calls.empty()) file_call_lines(out, r);
    char seconds[64];
    // snprintf bounds the text to the buffer, cutting a longer number short.
    std::snprintf(seconds, sizeof seconds, "%.6f s", r.sim_seconds);
    line(out, "sim time:", seconds);
    line(out, "bus bytes:", std::to_string(r.spi_bytes));
    line(out, "commands:", commands_text(r.commands));
    fault_lines(out, r, notes);
    line(out, "violations:", violations_text(r.violations, r.violation_lines));
    if (!r.vcd_note.empty()) line(out, "vcd:", r.vcd_note);
    return out;
}

// Unlike summary, it has no short form for a run that did not complete; "end" and "stop_reason"
// tell such a run apart. Some keys are written only when they apply, so a reader must test for
// their presence. Each begin call needs its matching end call, also when a conditional block is
// added.
std::string to_json(const RunResult& r, const sim::CardTiming& timing, const RunNotes& notes) {
    JsonWriter w;
    w.begin_object();
    // The braces allow only a widening conversion, so a field changed to a signed type would stop
    // compiling here rather than convert silently.
    w.key("card_type").value(std::uint64_t{r.card_type});
    w.key("card_profile").value(timing.profile);
    w.key("seed").value(timing.seed);
    w.strings("timing_overrides", notes.timing_overrides);
    w.key("reached_idle").value(r.reached_idle);
    w.key("end").value(harness::run_end_name(r.end));
    w.key("stop_reason").value(r.stop_reason);
    w.key("sim_seconds").value(r.sim_seconds);
    w.key("spi_bytes").value(r.spi_bytes);
    w.key("commands").begin_object();
    for (const auto& [name, count] : r.commands) w.key(name).value(std::uint64_t{count});
    w.end_object();
    if (r.driver_calls_seen) {
        w.key("bringup_passes").value(std::uint64_t{r.bringup_passes});
        w.key("init_calls").value(std::uint64_t{r.init_calls});
    }
    w.key("file_count").value(std::uint64_t{r.file_count});
    w.key("files").begin_array();
    for (const std::string& name : r.files) w.value(name);
    w.end_array();
    // An empty array says that calls were observed and none was made; a missing key says that they
    // were not observed.
    if (r.file_calls_seen || !r.file_calls.empty()) {
        w.key("file_calls").begin_array();
        for (const harness::FileCall& call : r.file_calls) {
            w.begin_object();
            w.key("op").value(call.op);
            w.key("args").begin_array();
            for (const std::string& arg : call.args) w.value(arg);
            w.end_array();
            w.key("returned").value(call.returned);
            // Left out for a call that did not return, so that no stale value passes for a status.
            if (call.returned) w.key("result").value(std::uint64_t{call.result});
            w.end_object();
        }
        w.end_array();
    }
    w.key("file_failure").value(r.file_failure);
    w.key("faults").begin_array();
    for (std::size_t i = 0; i < r.faults.size(); ++i) {
        const sim::FaultOutcome& f = r.faults[i];
        w.begin_object();
        w.key("option").value(fault_option(notes, i));
        w.key("fired").value(f.fired);
        w.key("outcome").value(describe_outcome(f, r.spi_bytes));
        // An unfired fault has no place on the bus, so these keys are absent rather than zero.
        if (f.fired) {
            w.key("byte").value(f.byte);
            w.key("command").value(f.command);
            w.key("address").value(std::uint64_t{f.arg});
        }
        if (f.fired && f.power_cut) {
            w.key("block").value(cut_block_name(f.cut_block));
            // With no block being programmed there is no address to give; "block" is then "none"
            // and stands alone.
            if (f.cut_block != sim::FaultOutcome::CutBlock::None) w.key("block_address").value(f.cut_address);
        }
        w.key("matches").value(std::uint64_t{f.matches});
        w.end_object();
    }
    w.end_array();
    w.strings("violations", r.violations);
    w.strings("violation_lines", r.violation_lines);
    w.strings("warnings", notes.warnings);
    // An empty refusal or VCD note drops its key, whereas "file_failure" above is written even
    // when empty.
    if (!notes.volume_refusal.empty()) w.key("volume_refusal").value(notes.volume_refusal);
    if (!r.vcd_note.empty()) w.key("vcd_note").value(r.vcd_note);
    w.end_object();
    return w.text();
}

}  // namespace cardlog::tools
