// One run per card image: a tool holds an exclusive lock (flock) on the
// image for its whole run, so that a second run on the same image, which
// would interleave its writes with the first one's, stops before it starts.
#pragma once
#include <string>

namespace cardlog::tools {

class ImageLock {
public:
    // Locks the image at `path`. Throws UsageError when another process
    // holds it ("... is in use by process 1234 ..."), or when it is no
    // regular file (a FIFO is refused at once, not waited on). A file that
    // cannot be opened is not locked: the run reports it as it opens the
    // image.
    explicit ImageLock(const std::string& path);
    ~ImageLock();
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;

private:
    int fd_ = -1;
};

// The process holding a flock lock on the file, from /proc/locks; 0 when
// none is found.
long lock_holder(const std::string& path);

}  // namespace cardlog::tools
