// Writing a whole buffer to a file descriptor, through short writes and
// interrupted calls.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace cardlog::sim {

// Returns 0, or the errno of the write that failed.
inline int write_all(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace cardlog::sim
