// cardlog-emu: runs the board image (the Cortex-M0 ELF) under emulation
// against a simulated card serving a disk image. Same options, output and
// exit codes as cardlog-sim, plus --elf FILE and --gdb PORT (a debugger on
// the emulated board). Most of the image's driver calls are folded into
// main (the image is optimised as a whole), so its output has no bring-up
// counts; its file calls are those of the functions the image keeps
// (EmulatedBoard::file_calls).
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tools/common/cli_options.h"
#include "tools/common/report.h"
#include "tools/common/tool_main.h"
#include "tools/elf/elf_image.h"
#include "tools/emu/emulated_board.h"
#include "tools/emu/gdb_server.h"
#include "tools/emu/source_record.h"

namespace {

constexpr const char* kDefaultElf = "build-arm/cardlog.elf";

// The default image: build-arm/cardlog.elf in the current folder, else the
// one `make firmware` left beside the build folder this program lives in.
std::string default_elf() {
    std::error_code error;
    if (std::filesystem::exists(kDefaultElf, error)) return kDefaultElf;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return kDefaultElf;
    const auto beside = self.parent_path().parent_path() / kDefaultElf;
    return std::filesystem::exists(beside, error) ? beside.string() : std::string{kDefaultElf};
}

// Takes `name VALUE` or `name=VALUE` out of the arguments. Throws
// UsageError for a missing or refused value.
std::optional<std::string> take_option(std::vector<std::string>& args, const std::string& name, const char* what,
                                       bool (*acceptable)(const std::string&)) {
    const auto it = std::find_if(args.begin(), args.end(), [&name](const std::string& arg) {
        return arg == name || arg.starts_with(name + "=");
    });
    if (it == args.end()) return std::nullopt;
    const bool inline_value = *it != name;
    if (!inline_value && it + 1 == args.end()) throw cardlog::tools::UsageError(name + " needs " + what);
    std::string value = inline_value ? it->substr(name.size() + 1) : *(it + 1);
    if (!acceptable(value)) throw cardlog::tools::UsageError(name + " needs " + what);
    args.erase(it, it + (inline_value ? 1 : 2));
    return value;
}

// The board image must be built from this tree's firmware as it stands: its
// record (cardlog.elf.sources, written at its link) holds the code of every
// input, comments left out, and the build's list names the tree's inputs.
// Returns why it is not, if it is not; nothing for a file that is no ELF
// (loading it says so), for an image without a record (one built outside
// this tree's board build, a user's application from the libraries) or
// when the tree is not there.
std::optional<std::string> stale_image(const std::string& elf_path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path root = CARDLOG_SOURCE_DIR;
    std::ifstream elf(elf_path, std::ios::binary);
    char magic[4] = {};
    if (!elf.read(magic, sizeof magic) ||
        std::string_view(magic, 4) !=
            "\x7f"
            "ELF" ||
        !fs::exists(root / "main.cpp", error)) {
        return std::nullopt;
    }
    const std::string record_path = elf_path + cardlog::emu::kRecordSuffix;
    std::ifstream in(record_path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto record = cardlog::emu::parse_record(text);
    if (!in) return std::nullopt;
    if (!record) return "has an unreadable record of its sources (" + record_path + ")";
    std::vector<std::string> inputs;
    for (std::string_view list = CARDLOG_IMAGE_INPUTS; !list.empty();) {
        const std::size_t bar = list.find('|');
        inputs.emplace_back(list.substr(0, bar));
        list = bar == std::string_view::npos ? std::string_view{} : list.substr(bar + 1);
    }
    const auto differences = cardlog::emu::record_differences(root, *record, inputs);
    if (differences.empty()) return std::nullopt;
    std::string why = "was built from other firmware sources than this tree's (";
    for (std::size_t i = 0; i < differences.size() && i < 3; ++i) why += (i == 0 ? "" : ", ") + differences[i];
    if (differences.size() > 3) why += ", and " + std::to_string(differences.size() - 3) + " more";
    return why + "): it would run other code";
}

std::optional<std::uint16_t> port_number(const std::string& text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

cardlog::harness::RunResult emulate(const std::string& elf_path, std::optional<std::uint16_t> gdb_port,
                                    const cardlog::harness::RunOptions& options) {
    cardlog::harness::RunResult failed;
    try {
        const auto elf = cardlog::elf::ElfImage::load(elf_path);
        cardlog::emu::EmulatedBoard board(elf, options);
        std::unique_ptr<cardlog::emu::GdbServer> debugger;
        if (gdb_port) {
            debugger = std::make_unique<cardlog::emu::GdbServer>(*gdb_port);
            std::fprintf(stderr, "cardlog-emu: waiting for gdb on localhost:%u\n", unsigned{debugger->port()});
            (void)std::fflush(stderr);  // the line a user or script waits for; nothing to do if it fails
            board.debug_with(*debugger);
        }
        const auto result = board.run();
        if (debugger) debugger->run_ended(cardlog::tools::exit_code(result, options.allow_unfired_faults));
        return result;
    } catch (const cardlog::sim::ImageError& error) {
        failed.end = cardlog::harness::RunEnd::SetupError;
        failed.stop_reason = error.what();
    } catch (const std::system_error& error) {  // the debugger's port
        failed.end = cardlog::harness::RunEnd::SetupError;
        failed.stop_reason = error.what();
    } catch (const std::exception& error) {
        failed.end = cardlog::harness::RunEnd::SetupError;
        failed.stop_reason = std::string{"cannot run the board image "} + elf_path + ": " + error.what();
    }
    return failed;
}

void print_emulator_options(std::FILE* stream) {
    std::fprintf(stream,
                 "  --elf FILE  the board image to run (default %s here, else the one beside\n"
                 "              the build folder of this program)\n"
                 "  --gdb PORT  serve gdb's remote protocol on localhost:PORT (0: a free port, printed)\n"
                 "              and wait for it before the first instruction\n",
                 kDefaultElf);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string elf_path;
    std::optional<std::uint16_t> gdb_port;
    try {
        elf_path = take_option(args, "--elf", "a file name", [](const std::string& text) {
                       return !text.empty();
                   }).value_or(default_elf());
        if (const auto port = take_option(args, "--gdb", "a port number",
                                          [](const std::string& text) { return port_number(text).has_value(); })) {
            gdb_port = port_number(*port);
        }
    } catch (const cardlog::tools::UsageError& error) {
        std::fprintf(stderr, "cardlog-emu: %s (see cardlog-emu --help)\n", error.what());
        return cardlog::tools::kExitUsage;
    }
    const bool help = std::find(args.begin(), args.end(), "--help") != args.end() ||
                      std::find(args.begin(), args.end(), "-h") != args.end();
    if (const auto stale = help ? std::nullopt : stale_image(elf_path)) {
        std::fprintf(stderr, "cardlog-emu: %s %s; rebuild it with `make firmware` (or run `make emu`)\n",
                     elf_path.c_str(), stale->c_str());
        return cardlog::tools::kExitUsage;
    }
    const int code = cardlog::tools::tool_main(
        "cardlog-emu", args,
        [&elf_path, gdb_port](const cardlog::harness::RunOptions& options) {
            return emulate(elf_path, gdb_port, options);
        },
        "[--elf FILE] [--gdb PORT]");
    if (help) print_emulator_options(stdout);
    return code;
}
