#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "usage_error.h"
#include "write_all.h"

namespace cardlog::tools {

namespace {

bool same_path(const std::string& a, const std::string& b) {
    std::error_code error_a, error_b;
    const auto canonical_a = std::filesystem::weakly_canonical(a, error_a);
    const auto canonical_b = std::filesystem::weakly_canonical(b, error_b);
    return !error_a && !error_b && canonical_a == canonical_b;
}

}  // namespace

OutputFile::OutputFile(const std::string& path, const std::string& what, const std::string& image_path,
                       const std::vector<const OutputFile*>& others)
    : path_(path) {
    if (path_.empty()) throw UsageError(what + " needs a file name");
    for (const OutputFile* other : others) {
        if (other->path_ == path_ || (!is_stdout() && !other->is_stdout() && same_path(other->path_, path_)))
            throw UsageError(what + " cannot go to " + path_ + ": another output of the run goes there");
    }
    if (is_stdout()) {
        fd_ = STDOUT_FILENO;
        return;
    }
    struct stat target {};
    if (::stat(path_.c_str(), &target) == 0) {
        struct stat image {};
        if (S_ISDIR(target.st_mode)) throw UsageError(what + " cannot go to " + path_ + ": it is a directory");
        if (::stat(image_path.c_str(), &image) == 0 && image.st_dev == target.st_dev && image.st_ino == target.st_ino)
            throw UsageError(what + " cannot go to " + path_ + ": it is the card image");
        for (const OutputFile* other : others) {
            if (other->device_ == target.st_dev && other->inode_ == target.st_ino)
                throw UsageError(what + " cannot go to " + path_ + ": another output of the run goes there");
        }
    } else if (same_path(path_, image_path)) {
        throw UsageError(what + " cannot go to " + path_ + ": it is the card image");
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw UsageError("cannot write " + what + " to " + path_ + ": " + std::strerror(errno));
    struct stat opened {};
    if (::fstat(fd_, &opened) == 0) {
        device_ = opened.st_dev;
        inode_ = opened.st_ino;
    }
}

OutputFile::~OutputFile() {
    // The run's results were written and checked already; closing a file
    // that took them reports nothing new.
    if (fd_ >= 0 && !is_stdout()) (void)::close(fd_);
}

std::string OutputFile::write(std::string_view text) {
    const int error = sim::write_all(fd_, text.data(), text.size());
    return error == 0 ? std::string{} : std::strerror(error);
}

}  // namespace cardlog::tools
