// What a tool reads of a card image itself: why the firmware would find no
// volume on it, in one line, and partition entries that run past the image's
// end. The checks follow the firmware's mount (the first partition entry,
// the boot sector's fields as the driver reads them), so that a refused
// mount is explained by the field that refused it.
#pragma once
#include <string>
#include <vector>

namespace cardlog::tools {

struct VolumeCheck {
    // One line: why the mount refuses the image ("the boot sector (sector
    // 2048) says 1024 bytes per sector; the firmware works in 512-byte
    // sectors"); empty when this tool sees nothing it would refuse.
    std::string refusal;
    // A partition entry that runs past the image's end, one line each.
    std::vector<std::string> warnings;
};

// `byte_addressed`: the card takes byte addresses, so a volume must lie
// below 4 GiB. An image that cannot be read gives nothing.
VolumeCheck check_volume(const std::string& image_path, bool byte_addressed = true);

}  // namespace cardlog::tools
