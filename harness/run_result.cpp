#include "run_result.h"

#include <stdexcept>

#include "wire.h"

namespace cardlog::harness {

const char* run_end_name(RunEnd end) {
    switch (end) {
        case RunEnd::Idle: return "idle";
        case RunEnd::TimeLimit: return "time-limit";
        case RunEnd::Hang: return "hang";
        case RunEnd::MainReturned: return "main-returned";
        case RunEnd::Stopped: return "stopped";
        case RunEnd::SetupError: return "setup-error";
        case RunEnd::Crashed: return "crashed";
    }
    return "?";
}

namespace {

// File calls travel as one field each: op, result and args separated by
// NUL bytes (texts from the firmware are NUL-terminated, so hold none).
std::string pack(const FileCall& call) {
    std::string packed = call.op + '\0' + std::to_string(call.result);
    for (const std::string& arg : call.args) packed += '\0' + arg;
    return packed;
}

FileCall unpack(const std::string& packed) {
    std::vector<std::string> parts(1);
    for (char c : packed) {
        if (c == '\0')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (parts.size() < 2) throw std::runtime_error("malformed result record: bad file call");
    FileCall call;
    call.op = parts[0];
    call.result = static_cast<unsigned>(wire_to_u64(parts[1]));
    call.args.assign(parts.begin() + 2, parts.end());
    return call;
}

}  // namespace

std::string identification_stall(bool identified_before) {
    return identified_before ? "the card was identified before but answers no more"
                             : "no card answered identification";
}

void record_bus(RunResult& result, const sim::Bus& bus, const sim::SimClock& clock, const RunOptions& options) {
    result.sim_seconds = clock.seconds();
    result.spi_bytes = bus.bytes();
    result.commands = bus.command_counts();
    result.violations = bus.violations();
    if (options.collect_trace) result.trace = bus.trace(options.trace_times);
}

std::string serialise(const RunResult& r) {
    WireWriter w;
    w.put("end", std::uint64_t{static_cast<unsigned>(r.end)});
    w.put("reached_idle", r.reached_idle);
    w.put("stop_reason", r.stop_reason);
    w.put("card_type", std::uint64_t{r.card_type});
    w.put("driver_calls_seen", r.driver_calls_seen);
    w.put("init_calls", std::uint64_t{r.init_calls});
    w.put("bringup_passes", std::uint64_t{r.bringup_passes});
    w.put("sim_seconds", r.sim_seconds);
    w.put("spi_bytes", r.spi_bytes);
    for (const auto& [name, count] : r.commands) {
        w.put("command", name);
        w.put("count", std::uint64_t{count});
    }
    w.put("listed", r.listed);
    w.put("file_count", std::uint64_t{r.file_count});
    for (const std::string& file : r.files) w.put("file", file);
    for (const FileCall& call : r.file_calls) w.put("file_call", pack(call));
    for (const std::string& v : r.violations) w.put("violation", v);
    w.put("trace", r.trace);
    return w.text();
}

RunResult parse_run_result(const std::string& text) {
    RunResult r;
    std::string command;
    for (const auto& [key, value] : parse_wire(text)) {
        if (key == "end") {
            const auto end = wire_to_u64(value);
            if (end > static_cast<unsigned>(RunEnd::Crashed)) throw std::runtime_error("malformed result record: bad end");
            r.end = static_cast<RunEnd>(end);
        } else if (key == "reached_idle") r.reached_idle = wire_to_u64(value) != 0;
        else if (key == "stop_reason") r.stop_reason = value;
        else if (key == "card_type") r.card_type = static_cast<std::uint8_t>(wire_to_u64(value));
        else if (key == "driver_calls_seen") r.driver_calls_seen = wire_to_u64(value) != 0;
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
        else if (key == "trace") r.trace = value;
        else throw std::runtime_error("malformed result record: unknown field '" + key + "'");
    }
    return r;
}

}  // namespace cardlog::harness
