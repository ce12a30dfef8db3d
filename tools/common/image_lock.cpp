#include "tools/common/image_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/common/file_kind.h"
#include "tools/common/usage_error.h"

namespace cardlog::tools {

ImageLock::ImageLock(const std::string& path) {
    // Read-only is enough for a lock, and lets a file without write
    // permission come to the run, which names that problem.
    fd_ = open_without_waiting(path.c_str(), O_RDONLY);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) {
        (void)::close(fd_);  // nothing was read or locked through it
        fd_ = -1;
        throw UsageError("image " + path + ": it is " + file_kind(st.st_mode) +
                         ", not a regular file: the card's contents are served from a file");
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    const int error = errno;
    (void)::close(fd_);  // a descriptor that took no lock holds nothing to flush
    fd_ = -1;
    if (error != EWOULDBLOCK) return;  // a file system without locks: the run goes on unguarded
    const long holder = lock_holder(path);
    throw UsageError("image " + path + " is in use by " +
                     (holder > 0 ? "process " + std::to_string(holder) : std::string{"another process"}) +
                     " (one run at a time per image: two would mix their writes on the card)");
}

ImageLock::~ImageLock() {
    if (fd_ >= 0) (void)::close(fd_);  // closing releases the lock; nothing was written through it
}

long lock_holder(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    // Lines like "1: FLOCK  ADVISORY  WRITE 1234 08:01:131090 0 EOF".
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, where;
        if (!(fields >> number >> kind)) continue;
        if (kind == "->") continue;  // a process waiting for the lock, listed under its holder
        if (!(fields >> advisory >> mode >> pid >> where)) continue;
        if (kind == "FLOCK" && where == device) return std::strtol(pid.c_str(), nullptr, 10);
    }
    return 0;
}

}  // namespace cardlog::tools
