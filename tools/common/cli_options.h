// Command-line options shared by cardlog-sim and cardlog-emu:
//   --image FILE  --card sd|sd2|mmc|sdhc|none  --ready-after N
//   the card timing options of timing_options.h
//   --time-limit SECONDS  --trace FILE|-  --trace-times  --trace-data preview|full
//   --vcd FILE|-  --vcd-limit SIZE  --json  --allow-unfired  --help
//   and the card faults of fault_options.h
// Every option with a value takes it as the next argument or after "=".
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "harness/run_result.h"
#include "tools/common/usage_error.h"

namespace cardlog::tools {

// The longest run --time-limit allows: a simulated day (a run without a card
// retries for ever; this bounds its wall time to seconds).
inline constexpr double kMaxTimeLimitSeconds = 86400;

struct ToolOptions {
    harness::RunOptions run;  // run.image_path is empty when --image was not given
    bool image_given = false;
    // The --fault and --power-cut-after options as given, one per fault of
    // run.faults and in its order.
    std::vector<std::string> fault_options;
    // The card timing options that set a latency of the profile, as given
    // ("--ncr 3"): the reports name them.
    std::vector<std::string> timing_overrides;
    std::optional<std::string> trace_file;  // "-": standard output
    std::optional<std::string> vcd_file;    // "-": standard output
    bool json = false;
    bool help = false;
};

// Throws UsageError for an unknown option, a missing or malformed value.
ToolOptions parse_options(const std::vector<std::string>& args);

// `own_options`: the options of the program beyond these, for the usage
// line ("[--elf FILE] [--gdb PORT]").
std::string usage_text(const std::string& program, const std::string& own_options = {});

}  // namespace cardlog::tools
