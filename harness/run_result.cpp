/*
 * Carries a RunResult between processes as text and words the reasons why a run ended badly.
 * serialise writes the members as named fields through WireWriter, and parse_run_result rebuilds
 * them from parse_wire, so a member added to one side has to be added to the other. File calls and
 * fault outcomes are small records of their own and are first packed into a single field with NUL
 * separators. The remaining functions judge the card's answers and the application's file calls
 * and return one-line explanations.
 */
#include "run_result.h"

#include <stdexcept>

#include "hex_text.h"
#include "wire.h"

namespace cardlog::harness {

// The switch has no default, so a compiler can warn when a new RunEnd lacks a name; the "?" covers
// a value outside the enumeration.
const char* run_end_name(RunEnd end) {
    switch (end) {
        case RunEnd::Idle: return "idle";
        case RunEnd::TimeLimit: return "time-limit";
        case RunEnd::Hang: return "hang";
        case RunEnd::MainReturned: return "main-returned";
        case RunEnd::Stopped: return "stopped";
        case RunEnd::Interrupted: return "interrupted";
        case RunEnd::SetupError: return "setup-error";
        case RunEnd::Crashed: return "crashed";
    }
    return "?";
}

void add_board_violations(RunResult& result, const std::vector<std::string>& texts) {
    result.violations.insert(result.violations.end(), texts.begin(), texts.end());
    result.violation_lines.insert(result.violation_lines.end(), texts.begin(), texts.end());
}

namespace {

// File calls travel as one field each: op, result, returned and args
// separated by NUL bytes (texts from the firmware are NUL-terminated, so
// hold none).
std::string pack(const FileCall& call) {
    // The separator has to be the character '\0': a "\0" string literal would append nothing. A
    // returned fputcs with result 0 and the arguments "Hi" and "1" becomes fputcs, 0, 1, Hi, 1
    // with a NUL between each pair.
    std::string packed = call.op + '\0' + std::to_string(call.result) + '\0' + (call.returned ? "1" : "0");
    // The separator goes before each argument, so a call without arguments packs to exactly three
    // fields and an empty argument still keeps its place.
    for (const std::string& arg : call.args) packed += '\0' + arg;
    return packed;
}

// The fields of a record packed with NUL bytes between them.
std::vector<std::string> split_fields(const std::string& packed) {
    // Starting with one empty part makes n separators give n + 1 fields. Neighbouring separators
    // give an empty field, and an empty input gives one empty field.
    std::vector<std::string> parts(1);
    for (char c : packed) {
        if (c == '\0')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

FileCall unpack(const std::string& packed) {
    const std::vector<std::string> parts = split_fields(packed);
    // The op, result and returned fields are mandatory, and parts.begin() + 3 below relies on
    // them; the arguments after them may be absent.
    if (parts.size() < 3) throw std::runtime_error("malformed result record: bad file call");
    FileCall call;
    call.op = parts[0];
    call.result = static_cast<unsigned>(wire_to_u64(parts[1]));
    call.returned = parts[2] == "1";
    call.args.assign(parts.begin() + 3, parts.end());
    return call;
}

// A fault's outcome travels as one field: power cut, fired, byte, command,
// arg, matches, the cut's block and its address separated by NUL bytes.
std::string pack(const sim::FaultOutcome& f) {
    // The leading std::string makes each + a string concatenation; between a literal and a
    // character it would be pointer arithmetic.
    return std::string(f.power_cut ? "1" : "0") + '\0' + (f.fired ? "1" : "0") + '\0' + std::to_string(f.byte) + '\0' +
           f.command + '\0' + std::to_string(f.arg) + '\0' + std::to_string(f.matches) + '\0' +
           std::to_string(static_cast<unsigned>(f.cut_block)) + '\0' + std::to_string(f.cut_address);
}

sim::FaultOutcome unpack_fault(const std::string& packed) {
    const std::vector<std::string> parts = split_fields(packed);
    // Unlike a file call, this record has a fixed length, so a missing field and a surplus one are
    // both refused.
    if (parts.size() != 8) throw std::runtime_error("malformed result record: bad fault outcome");
    const auto block = wire_to_u64(parts[6]);
    // The cast below would take any number, so Torn serves as the upper bound here. An enumerator
    // placed after it needs this check moved along.
    if (block > static_cast<unsigned>(sim::FaultOutcome::CutBlock::Torn))
        throw std::runtime_error("malformed result record: bad fault outcome");
    // The values are matched by position, in the order pack writes them; changing one order means
    // changing the other.
    return sim::FaultOutcome{parts[0] == "1",
                             parts[1] == "1",
                             wire_to_u64(parts[2]),
                             parts[3],
                             static_cast<std::uint32_t>(wire_to_u64(parts[4])),
                             static_cast<unsigned>(wire_to_u64(parts[5])),
                             static_cast<sim::FaultOutcome::CutBlock>(block),
                             wire_to_u64(parts[7])};
}

}  // namespace

// The first matching case wins, so the order matters: with no command sent, answered is 0 as well
// and would otherwise read as an empty slot. With 12 answered commands and last_closed_answered
// false, the text is "the card stopped answering (after 12 answered commands)".
std::optional<std::string> card_stall(const sim::CardAnswers& a) {
    if (a.commands == 0) return "the firmware had sent no command yet";
    if (a.answered == 0) return "the slot is empty: no card answered any command";
    if (!a.last_closed_answered)
        return "the card stopped answering (after " + std::to_string(a.answered) + " answered commands)";
    if (!a.left_idle) return "the card stays idle: it answers but never becomes ready";
    return std::nullopt;
}

std::string identification_stall(const sim::CardAnswers& answers) {
    return card_stall(answers).value_or("the card answers but was not identified");
}

std::string time_limit_reason(const std::string& limit_text, const sim::CardAnswers& answers,
                              const std::string& doing) {
    if (answers.commands == 0) return limit_text + " before the first command";
    return limit_text + ": " + doing;
}

bool file_call_failed(const FileCall& call) {
    if (!call.returned) return false;
    // SDCard_fopen returns a handle, and 0 and 1 both count as one, so its failures start at 2.
    // For the other calls, 1 is already a failure.
    return call.op == "fopen" ? call.result > 1 : call.result != 0;
}

// Failures are joined with "; " in call order. A failed fopen is described in words, because its
// result is a handle rather than an error code.
std::string file_failure(const std::vector<FileCall>& calls) {
    std::string text;
    for (const FileCall& call : calls) {
        if (!file_call_failed(call)) continue;
        if (!text.empty()) text += "; ";
        text += call.op == "fopen" ? "SDCard_fopen opened no file"
                                   : "SDCard_" + call.op + " returned " + sim::hex_byte_0x(call.result);
    }
    return text;
}

std::string serialise(const RunResult& r) {
    WireWriter w;
    // The explicit std::uint64_t picks the integer overload of put; a plain unsigned would convert
    // equally well to bool or double and be ambiguous.
    w.put("end", std::uint64_t{static_cast<unsigned>(r.end)});
    w.put("reached_idle", r.reached_idle);
    w.put("stop_reason", r.stop_reason);
    w.put("card_type", std::uint64_t{r.card_type});
    w.put("driver_calls_seen", r.driver_calls_seen);
    w.put("file_calls_seen", r.file_calls_seen);
    w.put("init_calls", std::uint64_t{r.init_calls});
    w.put("bringup_passes", std::uint64_t{r.bringup_passes});
    w.put("sim_seconds", r.sim_seconds);
    w.put("spi_bytes", r.spi_bytes);
    // Each count must directly follow its name, since the parser holds the name until the count
    // arrives: CMD0 once and CMD17 four times give command, count, command, count.
    for (const auto& [name, count] : r.commands) {
        w.put("command", name);
        w.put("count", std::uint64_t{count});
    }
    w.put("listed", r.listed);
    w.put("file_count", std::uint64_t{r.file_count});
    // Lists are written as one repeated field per element, which keeps their order. An empty list
    // writes nothing and is read back as empty.
    for (const std::string& file : r.files) w.put("file", file);
    for (const FileCall& call : r.file_calls) w.put("file_call", pack(call));
    for (const std::string& v : r.violations) w.put("violation", v);
    for (const std::string& v : r.violation_lines) w.put("violation_line", v);
    for (const sim::FaultOutcome& f : r.faults) w.put("fault", pack(f));
    w.put("file_failure", r.file_failure);
    w.put("vcd_error", r.vcd_error);
    w.put("vcd_note", r.vcd_note);
    w.put("trace", r.trace);
    return w.text();
}

RunResult parse_run_result(const std::string& text) {
    // Members without a field in the text keep their defaults, so an empty text yields a result
    // whose end is Crashed.
    RunResult r;
    // The name from the latest "command" field, waiting for its "count".
    std::string command;
    for (const auto& [key, value] : parse_wire(text)) {
        if (key == "end") {
            const auto end = wire_to_u64(value);
            // Checked before the cast, with Crashed as the last enumerator (7): an 8 is refused. A
            // RunEnd added after Crashed has to become the new bound.
            if (end > static_cast<unsigned>(RunEnd::Crashed)) throw std::runtime_error("malformed result record: bad end");
            r.end = static_cast<RunEnd>(end);
        } else if (key == "reached_idle") r.reached_idle = wire_to_u64(value) != 0;
        else if (key == "stop_reason") r.stop_reason = value;
        else if (key == "card_type") r.card_type = static_cast<std::uint8_t>(wire_to_u64(value));
        else if (key == "driver_calls_seen") r.driver_calls_seen = wire_to_u64(value) != 0;
        else if (key == "file_calls_seen") r.file_calls_seen = wire_to_u64(value) != 0;
        else if (key == "init_calls") r.init_calls = static_cast<unsigned>(wire_to_u64(value));
        else if (key == "bringup_passes") r.bringup_passes = static_cast<unsigned>(wire_to_u64(value));
        else if (key == "sim_seconds") r.sim_seconds = wire_to_double(value);
        else if (key == "spi_bytes") r.spi_bytes = wire_to_u64(value);
        else if (key == "command") command = value;
        else if (key == "count") r.commands[command] = static_cast<unsigned>(wire_to_u64(value));
        else if (key == "listed") r.listed = wire_to_u64(value) != 0;
        else if (key == "file_count") r.file_count = static_cast<unsigned>(wire_to_u64(value));
        else if (key == "file") r.files.push_back(value);
        else if (key == "file_call") r.file_calls.push_back(unpack(value));
        else if (key == "violation") r.violations.push_back(value);
        else if (key == "violation_line") r.violation_lines.push_back(value);
        else if (key == "fault") r.faults.push_back(unpack_fault(value));
        else if (key == "vcd_note") r.vcd_note = value;
        else if (key == "file_failure") r.file_failure = value;
        else if (key == "vcd_error") r.vcd_error = value;
        else if (key == "trace") r.trace = value;
        else throw std::runtime_error("malformed result record: unknown field '" + key + "'");
    }
    return r;
}

}  // namespace cardlog::harness
