/*
 * Supplies the simulation tests with temporary files and with contents that can be computed from
 * the offset alone, so a test can check any byte without keeping a copy.
 */
#include "tests/sim/temp_image.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace cardlog::sim::test {

TempFile::TempFile(const std::vector<std::uint8_t>& contents) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array.
    char name[] = "/tmp/cardlog-sim-test-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path_ = name;
    std::size_t done = 0;
    // write may take fewer bytes than asked; `done` marks where to go on.
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path_);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw std::runtime_error("cannot close " + path_);
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

std::vector<std::uint8_t> TempFile::contents() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint8_t pattern_byte(std::uint64_t offset) {
    // 512 * 7 is a multiple of 256, so without the block term all blocks would be equal. Byte 0 is
    // 1, byte 512 is 14.
    return static_cast<std::uint8_t>(offset * 7 + offset / 512 * 13 + 1);
}

std::vector<std::uint8_t> pattern_image(std::size_t blocks) {
    std::vector<std::uint8_t> bytes(blocks * 512);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern_byte(i);
    return bytes;
}

}  // namespace cardlog::sim::test
