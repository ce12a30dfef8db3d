/*
 * Creates a uniquely named folder that lives as long as its object, and copies whole files to and
 * from strings unchanged.
 */
#include "temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace cardlog::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cardlog-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so pattern names the real folder only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "creating a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failures without throwing, as a destructor must.
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing first exposes errors in buffered bytes; a failed open also ends here.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace cardlog::test
