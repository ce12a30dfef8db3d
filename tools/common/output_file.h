// A file a tool writes besides the card image (the trace, the VCD). It is
// opened before the run, so that a path that cannot take it is refused
// before the card is touched: the card image itself (the same file under
// any name), a directory, another output of the same run, or a file that
// cannot be opened for writing. "-" is standard output.
#pragma once
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace cardlog::tools {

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

private:
    std::string path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace cardlog::tools
