// What kind of file a path or descriptor is, in the words of the tools'
// messages; and opening one without waiting on it.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace cardlog::tools {

// "a regular file", "a directory", "a named pipe (FIFO)", ...
inline std::string file_kind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "no regular file";
}

// Opens `path` with `flags` (and O_CLOEXEC) without waiting on it: with
// O_NONBLOCK a FIFO opened for reading opens at once, and one opened for
// writing without a reader fails at once (ENXIO), where a plain open would
// wait for the other end, deaf to Ctrl-C. O_NONBLOCK is cleared again, so
// that reads and writes wait as usual. Returns the descriptor, or -1 with
// errno set.
inline int open_without_waiting(const char* path, int flags) {
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // cannot fail on a descriptor just opened
    return fd;
}

}  // namespace cardlog::tools
