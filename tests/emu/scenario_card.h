// Card images for the emulator scenarios, made with the FAT tools a user
// has: a DOS partition table (sfdisk) with one partition from sector 2048,
// formatted FAT12, FAT16 or FAT32 (mkfs.fat), files copied in (mcopy).
#pragma once
#include <map>
#include <string>

namespace cardlog::test {

struct CardLayout {
    unsigned fat_bits = 16;                    // 12, 16 or 32
    std::map<std::string, std::string> files;  // root-directory files to copy in: name -> contents
};

// Throws std::runtime_error naming the step that failed.
void make_card(const std::string& path, const CardLayout& layout);
// Contents of a root-directory file of the image's partition (mtype).
std::string read_card_file(const std::string& image, const std::string& name);

}  // namespace cardlog::test
