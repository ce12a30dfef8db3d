#include "tools/common/process.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "sim/write_all.h"

namespace cardlog::tools {

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

void write_all(int fd, const std::string& text) {
    if (const int error = sim::write_all(fd, text.data(), text.size()); error != 0) {
        // fail() takes its code from errno, while sim::write_all() hands it back as a result.
        errno = error;
        fail("writing to a program's standard input");
    }
}

// An anonymous temporary file a child writes one of its outputs to; gone
// when closed.
class CaptureFile {
public:
    explicit CaptureFile(bool wanted) : file_(wanted ? std::tmpfile() : nullptr) {
        if (wanted && file_ == nullptr) fail("creating a file for a program's output");
    }
    ~CaptureFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // Needs a wanted file: run_program() asks for it only when capturing.
    int fd() const { return ::fileno(file_); }
    // Everything written to it so far (nothing when not wanted).
    std::string text() const {
        std::string text;
        if (file_ == nullptr) return text;
        // The child inherited this descriptor and shares its file position, which its writes moved
        // to the end.
        std::rewind(file_);
        char chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) text.append(chunk, got);
        return text;
    }

private:
    std::FILE* file_;
};

}  // namespace

// PATH entries win in their order, with empty ones skipped; the two system folders come last, for
// users whose PATH lacks them.
std::optional<std::string> find_program(const std::string& name) {
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream list(path);
        for (std::string dir; std::getline(list, dir, ':');)
            if (!dir.empty()) dirs.push_back(dir);
    }
    dirs.insert(dirs.end(), {"/sbin", "/usr/sbin"});
    for (const std::string& dir : dirs) {
        const std::string candidate = dir + "/" + name;
        if (executable(candidate)) return candidate;
    }
    return std::nullopt;
}

ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
    if (argv.empty()) throw std::invalid_argument("run_program: empty argument vector");
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const bool captured = options.output == ProgramOutput::Captured;
    const CaptureFile out(captured), err(captured);
    int input[2];
    if (::pipe(input) != 0) fail("creating a pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(input[0]);
        ::close(input[1]);
        fail("starting a program");
    }
    if (pid == 0) {
        ::close(input[1]);
        const int out_fd = captured ? out.fd() : STDERR_FILENO;
        const int err_fd = captured ? err.fd() : STDERR_FILENO;
        if (::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
            ::dup2(err_fd, STDERR_FILENO) < 0)
            ::_exit(127);
        ::close(input[0]);
        if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) {
            std::fprintf(stderr, "cannot enter %s: %s\n", options.folder.c_str(), std::strerror(errno));
            ::_exit(127);
        }
        ::execv(args[0], args.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(input[0]);
    // A program that exits without reading its input must not kill us.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    bool write_failed = false;
    try {
        write_all(input[1], options.stdin_text);
    } catch (const std::system_error&) {
        write_failed = errno != EPIPE;
    }
    ::close(input[1]);
    ::sigaction(SIGPIPE, &previous, nullptr);

    ProgramRun run{harness::wait_for_exit(pid), {}, {}};
    if (write_failed) fail("writing to a program's standard input");
    run.out = out.text();
    run.err = err.text();
    return run;
}

}  // namespace cardlog::tools
