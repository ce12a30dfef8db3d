/*
 * Runs a program in the background with its output sent to two files in the given folder, and
 * picks numbers out of JSON text. A test may signal the process while it runs, then calls wait
 * once for its status and output; without that call the destructor kills it.
 */
#include "tests/support/command.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "harness/child_process.h"
#include "images/temp_dir.h"

namespace cardlog::test {

BackgroundCommand::BackgroundCommand(const std::vector<std::string>& argv, const std::string& folder)
    : out_path_(folder + "/.background-out"), err_path_(folder + "/.background-err") {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
        const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The output files are opened before chdir, so a relative folder still resolves. _exit
        // keeps the child from running the parent's exit handlers.
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
}

BackgroundCommand::~BackgroundCommand() {
    if (pid_ <= 0) return;
    (void)::kill(pid_, SIGKILL);  // a test that failed early leaves no process behind
    try {
        (void)harness::wait_for_exit(pid_);
    } catch (const std::exception&) {  // nothing left to wait for
    }
}

void BackgroundCommand::signal(int number) const { (void)::kill(pid_, number); }

CommandResult BackgroundCommand::wait() {
    const harness::ExitStatus status = harness::wait_for_exit(pid_);
    // The process is reaped, so the destructor must not signal its number again.
    pid_ = -1;
    CommandResult result;
    static_cast<harness::ExitStatus&>(result) = status;
    // A process ended by a signal has no exit code and reports -1.
    if (!status.exited) result.exit_code = -1;
    result.out = read_file(out_path_);
    result.err = read_file(err_path_);
    return result;
}

// The colon must follow the key directly; a missing key gives -1.
double json_number(const std::string& json, const std::string& key) {
    const std::string quoted = "\"" + key + "\":";
    const auto at = json.find(quoted);
    return at == std::string::npos ? -1 : std::strtod(json.c_str() + at + quoted.size(), nullptr);
}

}  // namespace cardlog::test
