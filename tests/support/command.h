// Runs a built program or a standard tool from a test, in a given folder, and
// captures its exit status and output: the tools' program runner
// (tools/common/process.h) with the output captured. stdin_text, when given,
// is what the program reads on its standard input.
#pragma once
#include <string>
#include <vector>

#include "process.h"

namespace cardlog::test {

// exit_code is -1 when the program did not exit normally.
using CommandResult = tools::ProgramRun;

inline CommandResult run_command(const std::vector<std::string>& argv, const std::string& folder,
                                 const std::string& stdin_text = {}) {
    return tools::run_program(argv, {.stdin_text = stdin_text, .folder = folder,
                                     .output = tools::ProgramOutput::Captured});
}

}  // namespace cardlog::test
