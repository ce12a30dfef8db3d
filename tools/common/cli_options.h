// Command-line options shared by cardlog-sim and cardlog-emu:
//   --image FILE  --card sd|mmc|sdhc|none  --ready-after N
//   the card timing options of timing_options.h
//   --time-limit SECONDS  --trace FILE|-  --trace-times  --trace-data preview|full
//   --vcd FILE|-  --vcd-limit SIZE  --json  --allow-unfired  --help
//   and the card faults of fault_options.h
// Every option with a value takes it as the next argument or after "=".
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "run_result.h"
#include "usage_error.h"

namespace cardlog::tools {

// The longest run --time-limit allows: a simulated day (a run without a card
// retries for ever; this bounds its wall time to seconds).
inline constexpr double kMaxTimeLimitSeconds = 86400;

struct ToolOptions {
    harness::RunOptions run;       // run.image_path is empty when --image was not given
    bool image_given = false;
    // The --fault and --power-cut-after options as given, one per fault of
    // run.faults and in its order.
    std::vector<std::string> fault_options;
    std::optional<std::string> trace_file;  // "-": standard output
    std::optional<std::string> vcd_file;    // "-": standard output
    bool json = false;
    bool help = false;
};

// Throws UsageError for an unknown option, a missing or malformed value.
ToolOptions parse_options(const std::vector<std::string>& args);

std::string usage_text(const std::string& program);

}  // namespace cardlog::tools
