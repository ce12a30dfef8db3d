/*
 * Builds a card image by running the system's disk tools in a fixed order: an empty file is sized,
 * partitioned, formatted and then filled. A file is read back by the same means, at the same
 * partition offset. A tool that is missing or fails throws, so a half-made card does not pass
 * unnoticed.
 */
#include "scenario_card.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "command.h"
#include "process.h"

namespace cardlog::test {

namespace {

// The mtools suffix for a byte offset: 2048 sectors of 512 bytes are 1 MiB. It must agree with the
// start given to sfdisk and the offset given to mkfs.fat.
constexpr const char* kPartitionOffset = "@@1M";  // sector 2048

std::string tool(const std::string& name)
{
    const auto path = tools::find_program(name);
    if (!path) throw std::runtime_error(name + " is not installed");
    return *path;
}

void run(const std::vector<std::string>& argv, const std::string& input = {})
{
    const auto status = tools::run_program(argv, input);
    if (!status.ok()) throw std::runtime_error(argv[0] + " failed: " + status.describe());
}

std::uintmax_t image_bytes(unsigned fat_bits)
{
    switch (fat_bits) {
        case 12: return 4ull << 20;
        case 16: return 32ull << 20;
        case 32: return 64ull << 20;
    }
    throw std::invalid_argument("no FAT" + std::to_string(fat_bits));
}

}  // namespace

void make_card(const std::string& path, const CardLayout& layout)
{
    { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
    // The size must be set first, since sfdisk and mkfs.fat lay out what they find.
    std::filesystem::resize_file(path, image_bytes(layout.fat_bits));
    run({tool("sfdisk"), "--quiet", path}, layout.fat_bits == 32 ? "start=2048, type=c\n" : "start=2048, type=6\n");
    run({tool("mkfs.fat"), "-F", std::to_string(layout.fat_bits), "--offset", "2048", path});
    for (const auto& [name, contents] : layout.files) {
        const std::string source = path + ".file";
        { std::ofstream(source, std::ios::binary) << contents; }
        // The braces above close the stream, so the contents are fully written before mcopy reads
        // them.
        run({tool("mcopy"), "-i", path + kPartitionOffset, source, "::" + name});
        std::filesystem::remove(source);
    }
}

std::string read_card_file(const std::string& image, const std::string& name)
{
    const auto result = run_command({tool("mtype"), "-i", image + kPartitionOffset, "::" + name},
                                    std::filesystem::path(image).parent_path().string());
    if (result.exit_code != 0) throw std::runtime_error("mtype cannot read " + name + ": " + result.err);
    return result.out;
}

}  // namespace cardlog::test
