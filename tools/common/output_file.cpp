#include "tools/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "sim/write_all.h"
#include "tools/common/file_kind.h"
#include "tools/common/usage_error.h"

namespace cardlog::tools {

namespace {

namespace fs = std::filesystem;

std::string canonical_or_given(const std::string& path) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
    return error ? path : canonical.string();
}

bool is_null_device(const struct stat& target) {
    struct stat null {};
    return S_ISCHR(target.st_mode) && ::stat("/dev/null", &null) == 0 && null.st_rdev == target.st_rdev;
}

// Why an open descriptor of kind `st` cannot take an output ("" when it
// can): of the devices only /dev/null and a terminal take one; others take
// nothing (/dev/full), or are no place for text (a disk).
std::string refused_device(const struct stat& st, int fd) {
    if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) return {};
    if (is_null_device(st) || ::isatty(fd) == 1) return {};
    return file_kind(st.st_mode) + " other than /dev/null or a terminal";
}

}  // namespace

std::string refused_stream(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::string("not open: ") + std::strerror(errno);
    return refused_device(st, fd);
}

namespace {

// A name beside `target` that no other run uses: hidden, with our PID.
std::string temporary_name(const std::string& target) {
    const fs::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + ".cardlog-" + std::to_string(::getpid()) + ".tmp"))
        .string();
}

}  // namespace

OutputFile::OutputFile(const std::string& path, const std::string& what, const std::string& image_path,
                       const std::vector<const OutputFile*>& others)
    : path_(path) {
    if (path_.empty()) throw UsageError(what + " needs a file name");
    const auto refuse = [&](const std::string& why) { throw UsageError(what + " cannot go to " + path_ + ": " + why); };
    if (is_stdout()) {
        for (const OutputFile* other : others) {
            if (other->is_stdout()) refuse("another output of the run goes there");
        }
        if (const std::string why = refused_stream(STDOUT_FILENO); !why.empty()) refuse("standard output is " + why);
        fd_ = STDOUT_FILENO;
        return;
    }
    target_ = canonical_or_given(path_);
    struct stat target {};
    const bool exists = ::stat(path_.c_str(), &target) == 0;
    const bool system_name = path_.starts_with("/dev/") || path_.starts_with("/proc/");
    if (exists) {
        if (S_ISDIR(target.st_mode)) refuse("it is a directory");
        struct stat image {};
        if (::stat(image_path.c_str(), &image) == 0 && image.st_dev == target.st_dev && image.st_ino == target.st_ino)
            refuse("it is the card image");
        // A named pipe or socket of the user's would hold the run until a
        // reader comes; the shell's pipes come as - or /dev/stdout.
        if (!S_ISREG(target.st_mode) && !S_ISCHR(target.st_mode) && !system_name)
            refuse("it is " + file_kind(target.st_mode) + ", not a file (a pipe: give - and pipe standard output)");
        device_ = target.st_dev;
        inode_ = target.st_ino;
        null_device_ = is_null_device(target);
    } else if (canonical_or_given(image_path) == target_) {
        refuse("it is the card image");
    }
    for (const OutputFile* other : others) {
        if (!null_device_ && same_target(*other)) refuse("another output of the run goes there");
    }
    // A device or a pipe takes the output as it comes, and so does a name
    // under /dev or /proc (/dev/stdout may stand for a file the shell opened:
    // a rename would put the output beside it).
    if (exists && (!S_ISREG(target.st_mode) || system_name)) {
        fd_ = open_without_waiting(path_.c_str(), O_WRONLY);
        if (fd_ < 0) {
            const int error = errno;
            throw UsageError("cannot write " + what + " to " + path_ + ": " +
                             (error == ENXIO ? std::string("no process reads it") : std::strerror(error)));
        }
        struct stat opened {};  // what the name led to: /dev/stdout may be a device
        const std::string why = ::fstat(fd_, &opened) == 0 ? refused_device(opened, fd_) : std::string{};
        if (!why.empty()) {
            close_fd();
            refuse("it is " + why);
        }
        return;
    }
    if (exists && ::access(path_.c_str(), W_OK) != 0)
        throw UsageError("cannot write " + what + " to " + path_ + ": " + std::strerror(errno));
    temp_ = temporary_name(target_);
    const mode_t mode = exists ? (target.st_mode & 07777) : 0644;
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd_ < 0) {
        const int error = errno;
        temp_.clear();
        throw UsageError("cannot write " + what + " to " + path_ + ": " + std::strerror(error));
    }
    if (exists) (void)::fchmod(fd_, mode);  // the umask narrowed it: the new file keeps the old one's mode if it can
}

OutputFile::~OutputFile() {
    close_fd();
    if (!temp_.empty()) (void)::unlink(temp_.c_str());  // what is left of an output the run did not keep
}

bool OutputFile::same_target(const OutputFile& other) const {
    if (other.is_stdout() || other.null_device_) return false;
    if (other.target_ == target_) return true;
    return inode_ != 0 && other.inode_ == inode_ && other.device_ == device_;
}

void OutputFile::close_fd() {
    if (fd_ >= 0 && !is_stdout()) (void)::close(fd_);  // results were checked as written; close adds nothing
    fd_ = -1;
}

std::string OutputFile::write(std::string_view text) {
    const int error = sim::write_all(fd_, text.data(), text.size());
    return error == 0 ? std::string{} : std::strerror(error);
}

std::string OutputFile::commit() {
    if (temp_.empty()) return {};
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return std::strerror(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return std::strerror(errno);
    temp_.clear();
    return {};
}

}  // namespace cardlog::tools
