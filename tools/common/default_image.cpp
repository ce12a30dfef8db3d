/*
 * Builds a partitioned, formatted card image by running sfdisk and then mkfs.fat on a new sparse
 * file. Both programs are looked up before the file is made, so a missing one leaves nothing
 * behind; a program that fails has the file removed before the error is thrown.
 */
#include "tools/common/default_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/common/process.h"

namespace cardlog::tools {

namespace {

constexpr off_t kImageBytes = 32 * 1024 * 1024;
// No size is given, so sfdisk runs the partition to the end of the image.
constexpr const char* kPartitionTable = "label: dos\nstart=2048, type=06\n";
constexpr const char* kFatKiB = "31744";  // partition size: 32 MiB less the first 1 MiB

std::string tool(const char* name, const char* package) {
    if (auto path = find_program(name)) return *path;
    throw std::runtime_error(std::string{"cannot create the card image: "} + name + " not found (Debian package " +
                             package + ")");
}

void make_sparse_file(const std::string& path) {
    // O_EXCL makes an existing file an error, so the unlink calls below only meet a file made
    // here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    const bool sized = ::ftruncate(fd, kImageBytes) == 0;
    // Saved because close() may change errno.
    const int size_errno = errno;
    const bool closed = ::close(fd) == 0;
    if (!sized || !closed) {
        ::unlink(path.c_str());
        throw std::runtime_error("cannot size " + path + ": " + std::strerror(sized ? errno : size_errno));
    }
}

// Runs one step; its messages are shown only when it fails (mkfs.fat
// greets with its version on every run).
void step(const std::string& path, const std::vector<std::string>& argv, const std::string& input = {}) {
    ProgramOptions options;
    options.stdin_text = input;
    options.output = ProgramOutput::Captured;
    const ProgramRun run = run_program(argv, options);
    if (run.ok()) return;
    ::unlink(path.c_str());
    std::string said = run.err.empty() ? run.out : run.err;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    throw std::runtime_error("cannot create the card image: " + argv[0] + " failed (" + run.describe() + ")" +
                             (said.empty() ? "" : ": " + said));
}

}  // namespace

void create_default_image(const std::string& path) {
    const std::string sfdisk = tool("sfdisk", "fdisk");
    const std::string mkfs = tool("mkfs.fat", "dosfstools");
    make_sparse_file(path);
    // The image is no block device: nothing for the kernel to re-read.
    step(path, {sfdisk, "-q", "--no-reread", "--no-tell-kernel", path}, kPartitionTable);
    // The 2048 sectors are the partition's start in kPartitionTable, and kFatKiB is 32768 - 1024;
    // a change to one of them needs the others changed.
    step(path, {mkfs, "-F", "16", "-h", "2048", "--offset", "2048", path, kFatKiB});
}

}  // namespace cardlog::tools
