// Runs a built program or a standard tool from a test, in a given folder, and
// captures its exit status and output: the tools' program runner
// (tools/common/process.h) with the output captured. stdin_text, when given,
// is what the program reads on its standard input. And reading a number out
// of a tool's JSON.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "tools/common/process.h"

namespace cardlog::test {

// exit_code is -1 when the program did not exit normally.
using CommandResult = tools::ProgramRun;

inline CommandResult run_command(const std::vector<std::string>& argv, const std::string& folder,
                                 const std::string& stdin_text = {}) {
    return tools::run_program(argv,
                              {.stdin_text = stdin_text, .folder = folder, .output = tools::ProgramOutput::Captured});
}

// A program started in the background, for a test that acts on it while it
// runs: its standard output and error go to files; killed (SIGKILL) and
// awaited on destruction when the test did not wait for it.
class BackgroundCommand {
public:
    BackgroundCommand(const std::vector<std::string>& argv, const std::string& folder);
    ~BackgroundCommand();
    BackgroundCommand(const BackgroundCommand&) = delete;
    BackgroundCommand& operator=(const BackgroundCommand&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const;
    // Waits for the end; exit_code is -1 when it was killed by a signal.
    CommandResult wait();

private:
    pid_t pid_ = -1;
    std::string out_path_, err_path_;
};

// The number a tool's JSON object gives for `key` ("sim_seconds"); -1 when
// it gives none.
double json_number(const std::string& json, const std::string& key);

}  // namespace cardlog::test
