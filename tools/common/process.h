// Runs an external program with an argument vector (no shell), optionally
// in another folder and feeding it text on standard input; its output goes
// to our standard error (so that a tool's own output, JSON, stays clean) or
// is captured. The one program runner of the tools and the tests.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "harness/child_process.h"

namespace cardlog::tools {

// Looks for an executable by name in PATH, then in /sbin and /usr/sbin.
std::optional<std::string> find_program(const std::string& name);

using ProgramStatus = harness::ExitStatus;

// What becomes of a program's standard output and standard error.
enum class ProgramOutput {
    ToOurStderr,  // both go to our standard error
    Captured,     // collected in ProgramRun::out and ProgramRun::err
};

struct ProgramOptions {
    std::string stdin_text;  // what it reads on standard input (then end of file)
    std::string folder;      // where it runs; empty: our current folder
    ProgramOutput output = ProgramOutput::ToOurStderr;
};

struct ProgramRun : ProgramStatus {
    std::string out, err;  // with ProgramOutput::Captured
};

// argv[0] is the program's path. Throws std::system_error when it cannot
// be started at all (an exec failure, or a folder it cannot enter, shows as
// exit status 127 with the reason on its standard error).
ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

}  // namespace cardlog::tools
