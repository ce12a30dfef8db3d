// The whole life of a simulation tool's command line: parse the options,
// pick or create the image, run, write the trace, print the summary or the
// JSON object, and pick the exit status. cardlog-sim and cardlog-emu differ
// only in how a run is carried out.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "harness/run_result.h"

namespace cardlog::tools {

using Runner = std::function<harness::RunResult(const harness::RunOptions&)>;

// `own_options` names the program's options beyond the shared ones in its
// usage line ("[--elf FILE] [--gdb PORT]"); the program takes them out of
// `args` itself.
int tool_main(const std::string& program, const std::vector<std::string>& args, const Runner& run,
              const std::string& own_options = {});

}  // namespace cardlog::tools
