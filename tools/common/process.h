// Runs an external program with an argument vector (no shell), optionally
// feeding it text on standard input. Its standard output goes to our
// standard error, so that a tool's own output (JSON) stays clean.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace cardlog::tools {

// Looks for an executable by name in PATH, then in /sbin and /usr/sbin.
std::optional<std::string> find_program(const std::string& name);

using ProgramStatus = harness::ExitStatus;

// argv[0] is the program's path. Throws std::system_error when it cannot
// be started at all (an exec failure shows as exit status 127).
ProgramStatus run_program(const std::vector<std::string>& argv, const std::string& stdin_text = {});

}  // namespace cardlog::tools
