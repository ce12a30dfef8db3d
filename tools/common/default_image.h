// The card image a tool uses when no --image is given.
#pragma once
#include <string>

namespace cardlog::tools {

inline constexpr const char* kDefaultImage = "card.img";

// Creates a 32 MiB card image at path: a DOS partition table with one
// FAT16 partition from sector 2048 to the end, formatted with mkfs.fat.
// Throws std::runtime_error naming the step that failed (a missing tool
// is named with its Debian package).
void create_default_image(const std::string& path);

}  // namespace cardlog::tools
