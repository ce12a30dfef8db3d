// The README and docs/ as a reader follows them: every command shown in a
// block fenced ```console ("$ command" followed by lines of its output) is
// run as shown, and the lines shown must be in its output, so the text
// cannot drift from what the tools print. A block's commands run one after
// the other in a fresh folder of their own (so they share its files, and
// card.img is created by the first run); "..." in a line shown stands for
// what may differ (a path), a line "..." for lines left out, and the lines
// shown keep their order within standard output and within standard error; the build's programs are this
// build's (build/cardlog-sim, build/cardlog-emu, build/cardlog-check, build-arm/cardlog.elf,
// `make run` and `make emu` as tools/run-sim.sh after the build). Blocks
// fenced ```sh show commands without their output: the make targets they
// use must exist (make -n) and the repository's files they name too. Every
// link to a file of the repository must lead to one.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "images/temp_dir.h"
#include "tests/support/command.h"

namespace cardlog {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = CARDLOG_SOURCE_DIR;

struct Shown {
    std::string command;             // as the text shows it
    std::vector<std::string> lines;  // of its output, as shown
};

struct Block {
    std::string file;
    int line = 0;      // where the block starts
    std::string kind;  // "console" or "sh"
    std::vector<Shown> commands;
};

std::vector<fs::path> documents() {
    std::vector<fs::path> files{kSource / "README.md"};
    if (fs::is_directory(kSource / "docs")) {
        for (const auto& entry : fs::directory_iterator(kSource / "docs"))
            if (entry.path().extension() == ".md") files.push_back(entry.path());
    }
    std::sort(files.begin() + 1, files.end());
    return files;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

std::vector<Block> blocks_of(const fs::path& file) {
    std::vector<Block> blocks;
    std::ifstream in(file);
    std::optional<Block> open;
    bool continued = false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.starts_with("```")) {
            if (open) {
                blocks.push_back(*open);
                open.reset();
            } else if (line == "```console" || line == "```sh") {
                open = Block{fs::relative(file, kSource).string(), number, line.substr(3), {}};
            } else {
                open.reset();
            }
            continue;
        }
        if (!open) continue;
        if (open->kind == "sh") {
            const std::string command = trimmed(line.substr(0, line.find(" #")));
            if (!command.empty() && !command.starts_with("#")) open->commands.push_back({command, {}});
        } else if (continued) {
            open->commands.back().command += "\n" + line;
        } else if (line.starts_with("$ ")) {
            open->commands.push_back({line.substr(2), {}});
        } else if (!open->commands.empty() && !trimmed(line).empty() && trimmed(line) != "...") {
            open->commands.back().lines.push_back(trimmed(line));
        }
        continued = open->kind == "console" && !open->commands.empty() && line.ends_with("\\") &&
                    (continued || line.starts_with("$ "));
    }
    return blocks;
}

std::vector<Block> all_blocks() {
    std::vector<Block> all;
    for (const fs::path& file : documents()) {
        const std::vector<Block> found = blocks_of(file);
        all.insert(all.end(), found.begin(), found.end());
    }
    return all;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// A port no one listens on now, for a gdb example.
std::string free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::string port = "3333";
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = std::to_string(ntohs(address.sin_port));
    if (fd >= 0) ::close(fd);
    return port;
}

// The command as this build runs it.
std::string as_built(std::string command, const std::string& port) {
    static const std::regex make_tool(R"re(^make (run|emu)(?: ARGS="([^"]*)")?)re");
    std::smatch match;
    if (std::regex_search(command, match, make_tool)) {
        const std::string program = match[1] == "run" ? CARDLOG_SIM_PATH : CARDLOG_EMU_PATH;
        command = "sh " + (kSource / "tools/run-sim.sh").string() + " " + program + " " + match[2].str() +
                  match.suffix().str();
    }
    command = replace_all(command, "build/cardlog-sim", CARDLOG_SIM_PATH);
    command = replace_all(command, "build/cardlog-emu", CARDLOG_EMU_PATH);
    command = replace_all(command, "build/cardlog-check", CARDLOG_CHECK_PATH);
    command = replace_all(command, "build-arm/cardlog.elf", CARDLOG_BOARD_ELF);
    for (const char* folder : {"tools/", "fuzz/", "docs/"})
        command = replace_all(command, std::string(" ") + folder, " " + (kSource / folder).string());
    return replace_all(command, "3333", port);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(trimmed(line));
    return lines;
}

// A line shown matches a line printed when they are equal, or, when it holds
// "..." (a path, a number that changes), when the printed one starts with
// what comes before the first "...", ends with what comes after the last,
// and holds the pieces between in order.
bool matches(const std::string& shown, const std::string& printed) {
    if (shown.find("...") == std::string::npos) return shown == printed;
    std::vector<std::string> pieces;
    for (std::size_t from = 0;;) {
        const std::size_t dots = shown.find("...", from);
        pieces.push_back(shown.substr(from, dots - from));
        if (dots == std::string::npos) break;
        from = dots + 3;
    }
    if (!printed.starts_with(pieces.front()) || !printed.ends_with(pieces.back()) ||
        pieces.front().size() + pieces.back().size() > printed.size())
        return false;
    std::size_t at = pieces.front().size();
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        at = printed.find(pieces[i], at);
        if (at == std::string::npos || at + pieces[i].size() > printed.size() - pieces.back().size()) return false;
        at += pieces[i].size();
    }
    return true;
}

std::string where(const Block& b) { return b.file + ":" + std::to_string(b.line); }

TEST(Docs, EveryConsoleCommandPrintsTheLinesShown) {
    unsigned run = 0;
    for (const Block& block : all_blocks()) {
        if (block.kind != "console") continue;
        const test::TempDir dir;
        const std::string port = free_port();
        for (const Shown& shown : block.commands) {
            ++run;
            const std::string script =
                "export PATH=\"$PATH:/sbin:/usr/sbin\" MTOOLS_SKIP_CHECK=1\n" + as_built(shown.command, port);
            const auto result =
                test::run_command({"/usr/bin/timeout", "300", "/bin/sh", "-c", script}, dir.path().string());
            // Standard output and standard error reach a terminal in the order
            // written, a pipe not: the lines shown keep their order within each.
            const std::vector<std::string> out = lines_of(result.out), err = lines_of(result.err);
            std::size_t out_from = 0, err_from = 0;
            const auto find = [](const std::vector<std::string>& got, std::size_t& from, const std::string& line) {
                const auto at = std::find_if(got.begin() + static_cast<std::ptrdiff_t>(from), got.end(),
                                             [&line](const std::string& printed) { return matches(line, printed); });
                if (at == got.end()) return false;
                from = static_cast<std::size_t>(at - got.begin()) + 1;
                return true;
            };
            for (const std::string& shown_line : shown.lines) {
                const std::string line = replace_all(shown_line, "3333", port);
                if (find(out, out_from, line) || find(err, err_from, line)) continue;
                ADD_FAILURE() << where(block) << ": `" << shown.command << "` does not print, in this order:\n  "
                              << line << "\nIts standard output:\n"
                              << result.out << "Its standard error:\n"
                              << result.err;
                break;
            }
        }
    }
    EXPECT_GT(run, 0u) << "no console block in the README or docs/";
}

TEST(Docs, EveryShellCommandNamesTargetsAndFilesThatExist) {
    static const std::regex repo_path(R"((?:^|[\s=])((?:tools|fuzz|docs|bench|tests|cmake|platform)/[\w./-]*\w))");
    for (const Block& block : all_blocks()) {
        for (const Shown& shown : block.commands) {
            const std::string& command = shown.command;
            if (block.kind == "sh" && command.starts_with("make ")) {
                std::istringstream words(command);
                std::vector<std::string> argv{tools::find_program("make").value_or("make"), "-n", "-C",
                                              kSource.string()};
                std::string word;
                words >> word;
                while (words >> word && word != "#") argv.push_back(word);
                const auto r = test::run_command(argv, kSource.string());
                EXPECT_EQ(r.exit_code, 0) << where(block) << ": `" << command << "`: " << r.err;
            }
            for (auto it = std::sregex_iterator(command.begin(), command.end(), repo_path);
                 it != std::sregex_iterator(); ++it) {
                const std::string path = (*it)[1];
                EXPECT_TRUE(fs::exists(kSource / path)) << where(block) << ": `" << command << "` names " << path;
            }
        }
    }
}

TEST(Docs, EveryLinkToAFileLeadsToOne) {
    static const std::regex link(R"(\]\(([^)#:\s]+)(#[^)]*)?\))");
    for (const fs::path& file : documents()) {
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
            const fs::path target = file.parent_path() / (*it)[1].str();
            EXPECT_TRUE(fs::exists(target)) << fs::relative(file, kSource) << " links to " << (*it)[1];
        }
    }
}

}  // namespace
}  // namespace cardlog
