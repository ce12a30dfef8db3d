/*
 * Builds a table of flash use from an image's symbols, keeps it as a text file and prints it with
 * the change against an earlier table. Parsed layer definitions and the symbol-to-file map go into
 * make_table, which gives each piece its layer once; later steps work from that stored layer name.
 * make_table leaves flash, ram and stack at 0, so the caller has to set them before save or
 * by_layer. layer_report matches the two tables by layer name and by piece name, not by address.
 */
#include "tools/fwreport/size_table.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <istream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace cardlog::fwreport {
namespace {

constexpr std::uint32_t flash_base = 0x00000000u, flash_size = 32 * 1024;
const std::string no_layer = "other: data, initial values of RAM, alignment";

bool layer_holds(const Layer& layer, const std::string& file) {
    const std::string base = std::filesystem::path(file).filename().string();
    for (const auto& f : layer.files) {
        // The empty check guards back(). A folder entry matches anywhere in the path, so "fs/"
        // holds "lib/fs/fat.cpp"; a plain entry must equal the whole file name, so "fat.cpp" holds
        // that file too, but "at.cpp" does not.
        if (!f.empty() && f.back() == '/' ? file.find(f) != std::string::npos : base == f) return true;
    }
    return false;
}

std::string layer_of(const std::vector<Layer>& layers, const std::string& file) {
    for (const auto& layer : layers) {
        // The first match wins, so the order of the layers decides when a file fits two of them.
        if (layer_holds(layer, file)) return layer.name;
    }
    return {};
}

// FNV-1a over the loaded bytes: equal for two links of the same image.
std::string identity(const elf::ElfImage& image) {
    std::uint64_t h = 1469598103934665603ull;
    for (const auto& seg : image.segments()) {
        if (seg.type != 1 /* PT_LOAD */) continue;
        for (const std::uint8_t b : image.bytes(seg)) h = (h ^ b) * 1099511628211ull;
    }
    std::ostringstream s;
    s << std::hex << std::setw(16) << std::setfill('0') << h;
    return s.str();
}

std::string row(const std::string& label, std::uint32_t bytes, const std::string& delta) {
    std::ostringstream s;
    // setw pads but does not cut: a label over 56 characters pushes its figure to the right. delta
    // brings its own leading space.
    s << "  " << std::left << std::setw(56) << label << std::right << std::setw(6) << bytes << delta << '\n';
    return s.str();
}

}  // namespace

Layer parse_layer(const std::string& definition) {
    const auto eq = definition.find('=');
    if (eq == std::string::npos || eq == 0) throw std::runtime_error("layer without a name: " + definition);
    Layer layer{definition.substr(0, eq), {}};
    std::istringstream files(definition.substr(eq + 1));
    for (std::string f; std::getline(files, f, ',');) {
        // Empty entries are dropped: "core=a.cpp,,lib/" gives the files "a.cpp" and "lib/", and
        // "core=" a layer without files.
        if (!f.empty()) layer.files.push_back(f);
    }
    return layer;
}

std::vector<std::pair<std::string, std::uint32_t>> SizeTable::by_layer(const std::vector<Layer>& layers) const {
    std::vector<std::pair<std::string, std::uint32_t>> sums;
    for (const auto& layer : layers) sums.emplace_back(layer.name, 0u);
    std::uint32_t placed = 0;
    for (const auto& p : pieces) {
        for (auto& [name, bytes] : sums) {
            // A piece whose layer is empty or not in the list adds nothing to placed and so ends
            // up in the remainder below.
            if (name == p.layer) {
                bytes += p.bytes;
                placed += p.bytes;
            }
        }
    }
    // The remainder is what flash holds beyond the placed pieces: 1000 with 900 placed leaves 100.
    // min keeps the unsigned subtraction from wrapping when placed is larger, giving 0.
    sums.emplace_back(no_layer, flash - std::min(flash, placed));
    return sums;
}

void SizeTable::save(const std::filesystem::path& path) const {
    std::ofstream out(path);
    out << "image\t" << image_id << "\nflash\t" << flash << "\nram\t" << ram << "\nstack\t" << stack << '\n';
    for (const auto& p : pieces) out << "piece\t" << p.bytes << '\t' << p.layer << '\t' << p.name << '\n';
    // A failed open is caught here as well, since writes to a failed stream do nothing.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<SizeTable> SizeTable::load(const std::filesystem::path& path) {
    std::ifstream in(path);
    // A file that cannot be opened means no previous table, which layer_report accepts; a figure
    // that is not a number makes stoul throw instead.
    if (!in) return std::nullopt;
    SizeTable t;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key, value;
        std::getline(fields, key, '\t');
        if (key == "piece") {
            Piece p;
            std::getline(fields, value, '\t');
            p.bytes = static_cast<std::uint32_t>(std::stoul(value));
            // An unplaced piece has two tabs in a row here, which reads back as an empty layer.
            // The name comes last and takes the rest of the line.
            std::getline(fields, p.layer, '\t');
            std::getline(fields, p.name);
            t.pieces.push_back(p);
            continue;
        }
        std::getline(fields, value);
        if (key == "image")
            t.image_id = value;
        else if (key == "flash")
            t.flash = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "ram")
            t.ram = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "stack")
            t.stack = static_cast<std::uint32_t>(std::stoul(value));
    }
    return t;
}

std::map<std::string, std::string> read_symbol_files(std::istream& nm_lines) {
    std::map<std::string, std::string> files;
    for (std::string line; std::getline(nm_lines, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        // The name lies between the last space before the tab and the tab. Without a space, npos +
        // 1 wraps to 0 and the name starts the line.
        const auto name_at = line.rfind(' ', tab);
        const std::string where = line.substr(tab + 1);
        // Cutting at the last colon drops the line number but keeps earlier colons in the path;
        // without a colon the whole text stays.
        const auto colon = where.rfind(':');
        files[line.substr(name_at + 1, tab - name_at - 1)] = where.substr(0, colon);
    }
    return files;
}

SizeTable make_table(const elf::ElfImage& image, const std::map<std::string, std::string>& files,
                     const std::vector<Layer>& layers, std::string (*demangle)(const std::string&)) {
    SizeTable t;
    t.image_id = identity(image);
    std::set<std::uint32_t> seen;  // an alias names bytes already counted
    for (const auto& s : image.symbols()) {
        const std::uint32_t at = s.address();
        // The insert must stay last: a symbol skipped for zero size or an address outside flash
        // then does not claim its address. Of several symbols at one address, the first with a
        // size is kept. A RAM address such as 0x20000000 is beyond the 32768 bytes and drops out.
        if (s.size == 0 || at - flash_base >= flash_size || !seen.insert(at).second) continue;
        // The lookup uses the raw symbol name, so the map's keys must not be demangled.
        const auto file = files.find(s.name);
        t.pieces.push_back({demangle(s.name), file == files.end() ? "" : layer_of(layers, file->second), s.size});
    }
    // Stable, so pieces of equal size keep the order of the image's symbols.
    std::stable_sort(t.pieces.begin(), t.pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.bytes > b.bytes; });
    return t;
}

std::string change(std::optional<std::uint32_t> before, std::uint32_t now) {
    if (!before) return {};
    if (*before == now) return " (=)";
    // Signed and wider than the figures, so shrinking from 100 to 90 gives -10 and not a wrapped
    // value. to_string writes the minus itself; only the plus is added.
    const long long d = static_cast<long long>(now) - static_cast<long long>(*before);
    return std::string(" (") + (d > 0 ? "+" : "") + std::to_string(d) + ")";
}

std::string layer_report(const SizeTable& now, const std::optional<SizeTable>& previous,
                         const std::vector<Layer>& layers) {
    std::ostringstream r;
    // The old pieces are summed under the current layers, so both lists have the same rows; old
    // bytes of a layer no longer named move to the remainder.
    const auto then = previous ? previous->by_layer(layers) : decltype(now.by_layer(layers)){};
    const auto before = [&](const std::string& layer) -> std::optional<std::uint32_t> {
        if (!previous) return std::nullopt;
        for (const auto& [name, bytes] : then) {
            if (name == layer) return bytes;
        }
        return 0u;
    };
    r << "flash by layer, bytes" << (previous ? " (change against the previous image)" : "")
      << "; code folded into a caller counts in the caller's layer:\n";
    for (const auto& [name, bytes] : now.by_layer(layers)) r << row(name, bytes, change(before(name), bytes));

    r << "flash by function and object, bytes" << (previous ? " (change against the previous image)" : "") << ":\n";
    std::map<std::string, std::uint32_t> old_pieces;
    if (previous) {
        for (const auto& p : previous->pieces) old_pieces[p.name] += p.bytes;
    }
    std::set<std::string> listed;
    for (const auto& p : now.pieces) {
        const auto old = old_pieces.find(p.name);
        // No previous table gives no figure at all, while a name missing from it counts as 0: a
        // new 40-byte piece shows " (+40) new".
        const std::optional<std::uint32_t> was =
            !previous ? std::nullopt : std::optional<std::uint32_t>(old == old_pieces.end() ? 0u : old->second);
        r << row(p.name + (p.layer.empty() ? "" : "  [" + p.layer + "]"), p.bytes,
                 change(was, p.bytes) + (previous && old == old_pieces.end() ? " new" : ""));
        listed.insert(p.name);
    }
    // Names only the previous table has follow in alphabetical order; one that took 24 bytes shows
    // 0 and " (-24) gone".
    for (const auto& [name, bytes] : old_pieces) {
        if (!listed.count(name)) r << row(name, 0, " (-" + std::to_string(bytes) + ") gone");
    }
    return r.str();
}

}  // namespace cardlog::fwreport
