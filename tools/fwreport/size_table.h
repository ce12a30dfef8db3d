// Where the flash bytes of the board image are: every function and flash
// object with its size, grouped into the layers the build names, and the
// change against the figures of the previous image, which the report keeps
// in a small table next to the image.
#pragma once
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/elf/elf_image.h"

namespace cardlog::fwreport {

// A layer of the image: its name and the source files it is made of. A
// file given with a trailing '/' stands for every file under that folder;
// any other is matched by its file name.
struct Layer {
    std::string name;
    std::vector<std::string> files;
};
// "NAME=FILE[,FILE]..." as the build passes it (--layer).
Layer parse_layer(const std::string& definition);

// One function or object that takes flash.
struct Piece {
    std::string name;   // as the source names it
    std::string layer;  // empty: no source file known (data, vectors)
    std::uint32_t bytes = 0;
};

// The flash pieces of an image, their layers and the image's identity.
struct SizeTable {
    std::string image_id;  // changes whenever a loaded byte changes
    std::uint32_t flash = 0, ram = 0, stack = 0;
    std::vector<Piece> pieces;  // largest first

    // Bytes by layer in the order of `layers`, then what no layer holds.
    std::vector<std::pair<std::string, std::uint32_t>> by_layer(const std::vector<Layer>& layers) const;

    void save(const std::filesystem::path& path) const;
    static std::optional<SizeTable> load(const std::filesystem::path& path);
};

// Source file of each function, from `nm -l` output ("ADDR SIZE TYPE NAME\tFILE:LINE").
std::map<std::string, std::string> read_symbol_files(std::istream& nm_lines);

// demangle: a symbol as its source names it.
SizeTable make_table(const elf::ElfImage& image, const std::map<std::string, std::string>& files,
                     const std::vector<Layer>& layers, std::string (*demangle)(const std::string&));

// The report's layer and function sections, with the change against
// `previous` when there is one.
std::string layer_report(const SizeTable& now, const std::optional<SizeTable>& previous,
                         const std::vector<Layer>& layers);
// The change of a figure as " (+N)" / " (-N)" / " (=)", or nothing without a previous figure.
std::string change(std::optional<std::uint32_t> before, std::uint32_t now);

}  // namespace cardlog::fwreport
