// Runs a built program as a subprocess (argument vector, no shell) in a
// given folder and captures its exit status and output. stdin_text, when
// given, is what the program reads on its standard input (else /dev/null).
#pragma once
#include <string>
#include <vector>

namespace cardlog::test {

struct CommandResult {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

CommandResult run_command(const std::vector<std::string>& argv, const std::string& folder,
                          const std::string& stdin_text = {});

// The number a tool's JSON object gives for `key` ("sim_seconds"); -1 when
// it gives none.
double json_number(const std::string& json, const std::string& key);

}  // namespace cardlog::test
