// A private temporary folder, removed with everything in it on destruction.
#pragma once
#include <filesystem>
#include <string>

namespace cardlog::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Whole contents of a file; empty when it cannot be read.
std::string read_file(const std::string& path);
// Creates or replaces a file with these bytes; throws when it cannot.
void write_file(const std::string& path, const std::string& bytes);

}  // namespace cardlog::test
