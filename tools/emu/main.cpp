// cardlog-emu: runs the board image (the Cortex-M0 ELF) under emulation
// against a simulated card serving a disk image. Same options, output and
// exit codes as cardlog-sim, plus --elf FILE. The image's driver calls are
// not observable (the image is optimised as a whole), so its output has no
// bring-up counts and no file calls: what was written shows on the card.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "elf_image.h"
#include "emulated_board.h"
#include "report.h"
#include "tool_main.h"

namespace {

constexpr const char* kDefaultElf = "build-arm/cardlog.elf";

// The default image: build-arm/cardlog.elf in the current folder, else the
// one `make firmware` left beside the build folder this program lives in.
std::string default_elf()
{
    std::error_code error;
    if (std::filesystem::exists(kDefaultElf, error)) return kDefaultElf;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return kDefaultElf;
    const auto beside = self.parent_path().parent_path() / kDefaultElf;
    return std::filesystem::exists(beside, error) ? beside.string() : std::string{kDefaultElf};
}

cardlog::harness::RunResult emulate(const std::string& elf_path, const cardlog::harness::RunOptions& options)
{
    cardlog::harness::RunResult failed;
    try {
        const auto elf = cardlog::elf::ElfImage::load(elf_path);
        cardlog::emu::EmulatedBoard board(elf, options);
        return board.run();
    } catch (const cardlog::sim::ImageError& error) {
        failed.end = cardlog::harness::RunEnd::SetupError;
        failed.stop_reason = error.what();
    } catch (const std::exception& error) {
        failed.end = cardlog::harness::RunEnd::SetupError;
        failed.stop_reason = std::string{"cannot run the board image "} + elf_path + ": " + error.what();
    }
    return failed;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string elf_path = default_elf();
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it != "--elf") continue;
        if (it + 1 == args.end()) {
            args.erase(it);
            args.push_back("--elf-needs-a-file");  // reported as bad usage by the shared parser
            break;
        }
        elf_path = *(it + 1);
        args.erase(it, it + 2);
        break;
    }
    const int code = cardlog::tools::tool_main("cardlog-emu", args, [&elf_path](const cardlog::harness::RunOptions& options) {
        return emulate(elf_path, options);
    });
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        std::printf("  --elf FILE  the board image to run (default %s here, else the one beside\n"
                    "              the build folder of this program)\n", kDefaultElf);
    }
    return code;
}
