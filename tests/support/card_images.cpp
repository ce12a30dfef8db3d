/*
 * Creates card image files at a given path, either the tools' default image or a blank one.
 */
#include "tests/support/card_images.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tools/common/default_image.h"

namespace cardlog::test {

void make_fat16_card(const std::string& path) { tools::create_default_image(path); }

void make_blank_card(const std::string& path, std::uint64_t bytes) {
    { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
    // Growing the just emptied file makes its bytes read as zero.
    std::filesystem::resize_file(path, bytes);
}

}  // namespace cardlog::test
