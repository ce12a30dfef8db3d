// Command-line options shared by cardlog-sim and cardlog-emu:
//   --image FILE  --card sd|sd2|mmc|sdhc|none  --ready-after N
//   the card timing options of timing_options.h
//   --time-limit SECONDS  --trace FILE|-  --trace-times  --trace-data preview|full
//   --vcd FILE|-  --json  --help
//   and the card faults of fault_options.h
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "run_result.h"
#include "usage_error.h"

namespace cardlog::tools {

struct ToolOptions {
    harness::RunOptions run;       // run.image_path is empty when --image was not given
    bool image_given = false;
    std::optional<std::string> trace_file;  // "-": standard output
    std::optional<std::string> vcd_file;    // "-": standard output
    bool json = false;
    bool help = false;
};

// Throws UsageError for an unknown option, a missing or malformed value.
ToolOptions parse_options(const std::vector<std::string>& args);

std::string usage_text(const std::string& program);

}  // namespace cardlog::tools
