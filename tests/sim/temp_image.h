// Temporary image files for the simulation tests: created on construction,
// removed on destruction.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cardlog::sim::test {

class TempFile {
public:
    // A file holding `contents` (size = contents.size()).
    explicit TempFile(const std::vector<std::uint8_t>& contents);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    std::vector<std::uint8_t> contents() const;  // read back from disk

private:
    std::string path_;
};

// The byte stored at `offset` of a pattern image: differs between
// neighbouring bytes and between blocks.
std::uint8_t pattern_byte(std::uint64_t offset);
std::vector<std::uint8_t> pattern_image(std::size_t blocks);

}  // namespace cardlog::sim::test
