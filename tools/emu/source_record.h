// The record of the sources a board image was built from: each input of the
// image (the firmware's sources and headers, the linker script, the build
// files that hold its flags) with a digest of its content, comments left
// out. Written beside the ELF when the image is linked (cardlog-source-record),
// read by cardlog-emu, which refuses an image whose record differs from the
// tree: a comment never refuses a run, a change of code or flags always does.
// No dependency but the standard library: the board build compiles it for
// the host on its own (tools/emu/record/).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cardlog::emu {

// A C or C++ source, header or linker script without its comments (each
// replaced by a space, as the compiler does), runs of blanks as one space,
// no blank lines. A build file (CMake: "CMakeLists.txt", "*.cmake") without
// its # comments likewise.
std::string code_of(std::string_view text, bool build_file);
// 16 hex digits of a 64-bit FNV-1a hash of a file's code; nullopt when the
// file cannot be read.
std::optional<std::string> code_digest(const std::filesystem::path& file);

struct RecordedFile {
    std::string path;    // relative to the source tree
    std::string digest;  // code_digest
};

inline constexpr const char* kRecordSuffix = ".sources";  // the record of cardlog.elf: cardlog.elf.sources
inline constexpr const char* kRecordHeading = "cardlog image sources 1";

// The record's text: the heading, then one "DIGEST PATH" line per file.
std::string record_text(const std::vector<RecordedFile>& files);
// Its files; nullopt for a text that is no record.
std::optional<std::vector<RecordedFile>> parse_record(std::string_view text);

// How the tree at `root` differs from a record, one phrase per file
// ("main.cpp changed", "x.cpp is new", "y.h is gone"); empty when it does
// not. `inputs`: the tree's inputs as its build lists them.
std::vector<std::string> record_differences(const std::filesystem::path& root, const std::vector<RecordedFile>& record,
                                            const std::vector<std::string>& inputs);

}  // namespace cardlog::emu
