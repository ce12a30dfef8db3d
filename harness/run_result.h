// What a harness run is asked to do and what it reports.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bus.h"
#include "card_config.h"
#include "card_faults.h"
#include "sim_clock.h"

namespace cardlog::harness {

struct RunOptions {
    std::string image_path;          // disk image served as the card's contents (modified in place)
    sim::CardConfig card;
    std::vector<sim::Fault> faults;
    double time_limit_s = 600;       // simulated seconds
    bool collect_trace = true;       // fill RunResult::trace
    bool trace_times = false;        // trace lines carry the simulated time
    bool full_trace_data = false;    // the trace shows every data byte, not the first four
    // An open file the run streams its VCD value changes to (the header,
    // sim::vcd_header(), is already there); -1: no VCD. Not owned.
    int vcd_fd = -1;
    // The VCD file stays within this size, header included.
    std::uint64_t vcd_limit_bytes = 256ull << 20;
    // Names the progress line a long run shows on a terminal; empty: none.
    std::string progress_name;
    // A fault that never fires does not decide the tools' exit status.
    bool allow_unfired_faults = false;
};

// One call of the file interface that the application made, with its result.
struct FileCall {
    std::string op;                  // "fopen", "fputcs", "fclose"
    std::vector<std::string> args;   // texts as passed; handles as decimal numbers
    unsigned result = 0;             // meaningful only once the call returned
    // False for the call the run stopped inside (time limit, interrupt,
    // hang): it has no result.
    bool returned = true;
    bool operator==(const FileCall&) const = default;
};

enum class RunEnd {
    Idle,          // the firmware reached its idle loop
    TimeLimit,     // the simulated time limit ran out first
    Hang,          // the firmware waited for something that can never happen
    MainReturned,  // the application's main returned (the board would spin in start-up code)
    Stopped,       // a debugger ended the run
    Interrupted,   // SIGINT or SIGTERM ended the run (sim::interrupt_signal)
    SetupError,    // the run could not start (image missing, too small, ...)
    Crashed,       // the child process died or failed
};

const char* run_end_name(RunEnd end);


struct RunResult {
    RunEnd end = RunEnd::Crashed;
    bool reached_idle = false;
    std::string stop_reason;         // one line: why the run ended and what the firmware was doing
    std::uint8_t card_type = 0;      // last value SDCard_InitCard returned
    // The application's driver calls were seen one by one (the host build
    // passes each through a recorder). False for a run that sees only the
    // firmware's state (the board image under emulation): init_calls and
    // bringup_passes are then unknown, stay empty, and the reports leave
    // them out.
    bool driver_calls_seen = true;
    // The file calls were seen (the board image keeps SDCard_fopen,
    // SDCard_fputc and SDCard_fclose as functions): file_calls is the whole
    // list, an empty one says that no call was made. False: unknown, and
    // the reports show only the calls listed.
    bool file_calls_seen = true;
    unsigned init_calls = 0;         // calls of SDCard_InitCard
    unsigned bringup_passes = 0;     // calls of SDCard_Start
    double sim_seconds = 0;
    std::uint64_t spi_bytes = 0;
    std::map<std::string, unsigned> commands;  // "CMD0" -> count, ...
    bool listed = false;             // SDCard_GetFileCount was called
    unsigned file_count = 0;         // what it returned
    std::vector<std::string> files;  // texts SDCard_GetFilename returned, as they stand
    std::vector<FileCall> file_calls;
    std::vector<std::string> violations;  // bus checker and platform misuse
    // The same, one line per rule broken, repeated ones counted and those
    // after an injected fault marked (sim::Violations::counted).
    std::vector<std::string> violation_lines;
    // What became of each injected fault, in the order of RunOptions::faults.
    std::vector<sim::FaultOutcome> faults;
    // Empty when the application's file calls all succeeded (or were not
    // reached); else what failed, e.g. "SDCard_fopen opened no file".
    std::string file_failure;
    std::string vcd_error;           // why the VCD could not be written; empty when it was
    // Set when the VCD stopped at its size limit: at which simulated time.
    std::string vcd_note;
    std::string trace;
    bool operator==(const RunResult&) const = default;
};

// Adds violations of the board (the platform models) to a result: listed,
// and each a line of its own (a board rule is kept once per run).
void add_board_violations(RunResult& result, const std::vector<std::string>& texts);

// Why a run never got past identification, as the card's answers on the
// bus show it: an empty slot, a card that stays idle, a card that stopped
// answering.
std::string identification_stall(const sim::CardAnswers& answers);
// The same for the answers that show a card in trouble (none, stays idle,
// stopped answering, no command sent); nothing for a card that answers well.
std::optional<std::string> card_stall(const sim::CardAnswers& answers);

// The stop reason of a run that ran out of time, from the limit's own text
// ("time limit of 5 simulated seconds reached") and what the firmware was
// doing; a limit reached before the first command says just that.
std::string time_limit_reason(const std::string& limit_text, const sim::CardAnswers& answers,
                              const std::string& doing);

// Whether one of the application's file calls failed: SDCard_fopen without
// a handle, SDCard_fputcs or SDCard_fclose with a non-zero result. A call
// that did not return has not failed (nor succeeded): the run's end says
// what became of it.
bool file_call_failed(const FileCall& call);
// What failed among the calls, "" when nothing did.
std::string file_failure(const std::vector<FileCall>& calls);

std::string serialise(const RunResult& result);
// Throws std::runtime_error on malformed input.
RunResult parse_run_result(const std::string& text);

}  // namespace cardlog::harness
