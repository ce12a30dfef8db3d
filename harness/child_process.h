// Runs a piece of code in a forked child process and collects what it sends
// back. The child starts from a copy of the parent's memory, so a parent
// that never runs firmware code hands every child the firmware's pristine
// static data: each child starts from the firmware's reset state.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace cardlog::harness {

// The child's end of the result pipe.
class PayloadSink {
public:
    explicit PayloadSink(int fd) : fd_(fd) {}
    // Writes all bytes; a failed write ends the child (it cannot report).
    void write(std::string_view bytes);

private:
    int fd_;
};

// How a child process ended.
struct ExitStatus {
    bool exited = false;  // ended by exit with exit_code
    int exit_code = -1;
    int signal = 0;  // signal that killed the child, when it did not exit
    bool ok() const { return exited && exit_code == 0; }
    // "exit status 1", "killed by signal 11 (Segmentation fault)"
    std::string describe() const;
};

// Waits for the child process pid to end (through interrupted waits).
// Throws std::system_error when it cannot be awaited.
ExitStatus wait_for_exit(pid_t pid);

struct ChildStatus : ExitStatus {
    std::string payload;  // everything the child wrote to its sink
};

// Forks; the child runs body and exits with its return value (70 when it
// throws: the message goes to stderr). Returns once the child has ended.
// Throws std::system_error when the child cannot be started or awaited.
ChildStatus run_in_child(const std::function<int(PayloadSink&)>& body);

}  // namespace cardlog::harness
