// A file a tool writes besides the card image (the trace, the VCD). It is
// opened before the run, so that a path that cannot take it is refused
// before the card is touched: the card image itself (the same file under
// any name), a directory, another output of the same run, a file that
// cannot be written, a named pipe or socket (outside /dev and /proc), or a
// device other than /dev/null and a terminal (/dev/full takes nothing).
// Nothing waits: a pipe that no process reads is refused at once. "-" is
// standard output, and the same devices are refused there.
//
// A file is written under a temporary name beside it and renamed into place
// by commit(), so that the old file stays whole until the new one is there;
// without a commit (a run that could not start) the temporary file goes
// and the old one stays. A device (/dev/null, a terminal, a pipe) is written
// directly; /dev/null may take several outputs of one run.
#pragma once
#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

namespace cardlog::tools {

// Why the open descriptor `fd` cannot take a tool's output: "a character
// device other than /dev/null or a terminal", "not open: ..."; "" when it
// can.
std::string refused_stream(int fd);

class OutputFile {
public:
    // `what` names the output in messages ("the trace"). `others` are the
    // outputs opened before this one. Throws UsageError naming the problem.
    OutputFile(const std::string& path, const std::string& what, const std::string& image_path,
               const std::vector<const OutputFile*>& others = {});
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    bool is_stdout() const { return path_ == "-"; }
    const std::string& path() const { return path_; }

    // Writes all of text; returns the error text, "" when all went well.
    std::string write(std::string_view text);
    // Closes the file and puts it in place under its name; returns the error
    // text, "" when all went well.
    std::string commit();

private:
    bool same_target(const OutputFile& other) const;
    void close_fd();

    std::string path_;
    std::string target_;  // the file the output goes to, links resolved
    std::string temp_;    // the temporary file while not committed; empty: written directly
    int fd_ = -1;
    dev_t device_ = 0;  // of the target when it existed, else 0
    ino_t inode_ = 0;
    bool null_device_ = false;
};

}  // namespace cardlog::tools
