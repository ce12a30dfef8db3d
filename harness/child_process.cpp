/*
 * Forks a child, runs the body there and carries its bytes back through a pipe, while the exit
 * status comes separately from waitpid. The parent reads to end of file before it waits, so a
 * payload larger than the pipe's buffer cannot leave both sides blocked. End of file needs every
 * copy of the write end closed, so the parent drops its own copy before reading.
 */
#include "harness/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "sim/run_control.h"

namespace cardlog::harness {

namespace {

// A body that itself returns 70 or 71 cannot be told from these failures by its status.
constexpr int kExitThrew = 70;
constexpr int kExitSinkFailed = 71;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        // Makes a second call, such as the destructor's after an early reset, do nothing instead
        // of closing a number that may have been reused.
        fd_ = -1;
    }

private:
    int fd_;
};

// Reads errno, so nothing that could change it may come between the failed call and this one.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

[[noreturn]] void child_main(Fd& read_end, Fd& write_end, const std::function<int(PayloadSink&)>& body) {
    read_end.reset();
    int code = kExitThrew;
    try {
        PayloadSink sink(write_end.get());
        code = body(sink);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "child process: %s\n", error.what());
    } catch (...) {
        std::fputs("child process: unknown exception\n", stderr);
    }
    // _exit skips the stdio flush and the exit handlers copied from the parent, so buffered output
    // is flushed by hand.
    std::fflush(nullptr);
    ::_exit(code);
}

std::string read_all(int fd) {
    std::string data;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            data.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return data;
        } else if (errno != EINTR) {
            fail("reading the child's results");
        }
    }
}

}  // namespace

// A pipe may take part of the bytes: if 60 of 100 go through, the next round sends the remaining
// 40. An interrupted write is simply repeated.
void PayloadSink::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
        if (put > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
        } else if (put < 0 && errno != EINTR) {
            std::fprintf(stderr, "child process: cannot send results: %s\n", std::strerror(errno));
            ::_exit(kExitSinkFailed);
        }
    }
}

ExitStatus wait_for_exit(pid_t pid) {
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0)
        if (errno != EINTR) fail("waiting for a child process");
    ExitStatus status;
    if (WIFEXITED(wait_status)) {
        status.exited = true;
        // Only the low 8 bits of the code arrive, so a body returning 256 reads as 0.
        status.exit_code = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        status.signal = WTERMSIG(wait_status);
    }
    return status;
}

std::string ExitStatus::describe() const {
    if (exited) return "exit status " + std::to_string(exit_code);
    return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

ChildStatus run_in_child(const std::function<int(PayloadSink&)>& body) {
    int ends[2];
    if (::pipe(ends) != 0) fail("creating the result pipe");
    Fd read_end(ends[0]);
    Fd write_end(ends[1]);

    std::fflush(nullptr);  // nothing buffered may be written twice
    const pid_t pid = ::fork();
    if (pid < 0) fail("forking the child process");
    if (pid == 0) child_main(read_end, write_end, body);

    write_end.reset();
    const sim::InterruptForwarding forwarding(pid);  // a SIGTERM for the tool ends the run in the child
    std::string payload = read_all(read_end.get());
    return ChildStatus{wait_for_exit(pid), std::move(payload)};
}

}  // namespace cardlog::harness
