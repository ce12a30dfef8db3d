// Command-line options shared by cardlog-sim and cardlog-emu:
//   --image FILE  --card sd|mmc|sdhc|none  --ready-after N
//   the card timing options of timing_options.h
//   --time-limit SECONDS  --trace FILE  --trace-times  --json  --help
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_result.h"

namespace cardlog::tools {

// Bad usage; what() says what was wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ToolOptions {
    harness::RunOptions run;       // run.image_path is empty when --image was not given
    bool image_given = false;
    std::optional<std::string> trace_file;
    bool json = false;
    bool help = false;
};

// Throws UsageError for an unknown option, a missing or malformed value.
ToolOptions parse_options(const std::vector<std::string>& args);

std::string usage_text(const std::string& program);

}  // namespace cardlog::tools
