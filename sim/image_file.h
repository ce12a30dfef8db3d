// A disk image file served as the contents of the simulated card. The file
// is mapped into memory and changed in place, as a real card would be.
#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace cardlog::sim {

// Raised when an image cannot be used; what() names the file and the problem.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ImageFile {
public:
    static constexpr std::size_t kBlockSize = 512;

    // Opens and maps the file read-write. Throws ImageError when the file is
    // missing, cannot be opened for reading and writing, grants write
    // permission to nobody (refused for root too), is smaller than one
    // 512-byte block or its size is not a multiple of 512.
    explicit ImageFile(const std::string& path);
    ~ImageFile();
    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&& other) noexcept;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    const std::string& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t blocks() const { return size_ / kBlockSize; }
    // True when [offset, offset + length) lies inside the image.
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    // Byte ranges. Throw std::out_of_range when the range leaves the image.
    void read(std::uint64_t offset, std::span<std::uint8_t> out) const;
    void write(std::uint64_t offset, std::span<const std::uint8_t> in);
    // Whole 512-byte blocks by block index.
    void read_block(std::uint64_t index, std::span<std::uint8_t, kBlockSize> out) const;
    void write_block(std::uint64_t index, std::span<const std::uint8_t, kBlockSize> in);

    // Direct view of the whole image (valid while this object lives).
    std::span<const std::uint8_t> bytes() const { return {data_, static_cast<std::size_t>(size_)}; }

    // Pushes changes to the file now (also done when the object is destroyed).
    void flush();

private:
    void check_range(std::uint64_t offset, std::uint64_t length) const;
    void release() noexcept;

    std::string path_;
    int fd_ = -1;
    std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
};

}  // namespace cardlog::sim
