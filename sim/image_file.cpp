/*
 * Maps an image file shared and writable, so that a copy into the mapping is a change to the file.
 * The constructor checks the file step by step and throws at the first problem; after that, reads
 * and writes pass one range check and end in a memcpy. Descriptor and mapping belong to one object
 * at a time: moves hand them over and release() gives them up.
 */
#include "sim/image_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace cardlog::sim {

namespace {

// Reads errno, so it must run before any other call that may change it.
ImageError os_error(const std::string& path, const char* what) {
    return ImageError("image " + path + ": " + what + ": " + std::strerror(errno));
}

}  // namespace

ImageFile::ImageFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        throw os_error(path, errno == ENOENT ? "does not exist" : "cannot be opened for reading and writing");
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // Built before release(), whose close() may overwrite errno. release() is called by hand
        // because the destructor does not run when a constructor throws.
        const ImageError error = os_error(path, "cannot be examined");
        release();
        throw error;
    }
    if (!S_ISREG(st.st_mode)) {
        release();
        throw ImageError("image " + path + ": not a regular file");
    }
    // Root may open any file for writing: a file that grants write
    // permission to nobody is refused all the same, as a card whose
    // write-protect switch is set.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        release();
        throw ImageError("image " + path + ": has no write permission (the card is written in place; chmod u+w " +
                         path + " to let it be written)");
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    // The first test catches an empty file, which the remainder test alone would pass, since 0 %
    // 512 is 0.
    if (size_ < kBlockSize || size_ % kBlockSize != 0) {
        const std::string size_text = std::to_string(size_);
        release();
        throw ImageError("image " + path + ": size " + size_text +
                         " bytes is not a whole number of 512-byte blocks (at least one)");
    }
    void* map = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) {
        const ImageError error = os_error(path, "cannot be mapped");
        release();
        throw error;
    }
    data_ = static_cast<std::uint8_t*>(map);
}

ImageFile::~ImageFile() { release(); }

// The source keeps no descriptor and no mapping, so its destructor releases nothing; its size of 0
// makes it refuse any non-empty range.
ImageFile::ImageFile(ImageFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// Clears each handle as it goes, so a second call does nothing. A failed write-back goes
// unreported here; flush() is the call that throws.
void ImageFile::release() noexcept {
    if (data_ != nullptr) {
        ::msync(data_, static_cast<std::size_t>(size_), MS_SYNC);
        ::munmap(data_, static_cast<std::size_t>(size_));
        data_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void ImageFile::check_range(std::uint64_t offset, std::uint64_t length) const {
    if (!contains(offset, length)) {
        throw std::out_of_range("image " + path_ + ": range " + std::to_string(offset) + "+" + std::to_string(length) +
                                " beyond its " + std::to_string(size_) + " bytes");
    }
}

void ImageFile::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    check_range(offset, out.size());
    // memcpy may not be given a null pointer even for no bytes, and an empty span or a moved-from
    // image can hold one.
    if (!out.empty()) std::memcpy(out.data(), data_ + offset, out.size());
}

void ImageFile::write(std::uint64_t offset, std::span<const std::uint8_t> in) {
    check_range(offset, in.size());
    if (!in.empty()) std::memcpy(data_ + offset, in.data(), in.size());
}

void ImageFile::read_block(std::uint64_t index, std::span<std::uint8_t, kBlockSize> out) const {
    read(index * kBlockSize, out);
}

void ImageFile::write_block(std::uint64_t index, std::span<const std::uint8_t, kBlockSize> in) {
    write(index * kBlockSize, in);
}

void ImageFile::flush() {
    if (data_ != nullptr && ::msync(data_, static_cast<std::size_t>(size_), MS_SYNC) != 0) {
        throw os_error(path_, "cannot be written back");
    }
}

}  // namespace cardlog::sim
