/*
 * Reads a whole ELF file into memory and answers lookups from it. load() checks the header, then
 * copies out the segments, the sections and the symbols in that order; section headers come before
 * symbols because both kinds of names are found through them. Contents are not copied: bytes()
 * gives views into the image's own buffer, which must not outlive it. Offsets taken from the file
 * are checked against its size, and a bad one throws std::runtime_error.
 */
#include "tools/elf/elf_image.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace cardlog::elf {

bool Section::allocated() const { return (flags & SHF_ALLOC) != 0; }
bool Section::has_bytes() const { return type != SHT_NOBITS; }

namespace {

template <typename T>
T read_struct(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    // Comparing the offset first keeps the subtraction from wrapping, which offset + sizeof(T)
    // would not ensure for a huge offset. The copy below is needed because the bytes may not be
    // aligned for T.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        throw std::runtime_error("ELF structure outside the file");
    }
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

std::string read_name(std::span<const std::uint8_t> table, std::uint32_t offset) {
    if (offset >= table.size()) {
        throw std::runtime_error("ELF name outside its string table");
    }
    const auto* start = reinterpret_cast<const char*>(table.data() + offset);
    // The length is capped at the table's end, so a last name without its terminating zero does
    // not run on.
    return std::string(start, strnlen(start, table.size() - offset));
}

}  // namespace

ElfImage ElfImage::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string());
    }
    ElfImage image;
    // With an error_code, file_size reports failure here instead of throwing its own exception.
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        throw std::runtime_error("cannot read " + path.string() + ": " + error.message());
    }
    image.file_.resize(size);
    // A file shorter than the size just asked for fails this read; an empty one passes and is
    // refused by read_struct below.
    if (!in.read(reinterpret_cast<char*>(image.file_.data()), static_cast<std::streamsize>(size))) {
        throw std::runtime_error("cannot read " + path.string());
    }
    const std::span<const std::uint8_t> file(image.file_);

    const auto header = read_struct<Elf32_Ehdr>(file, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS32 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_ARM) {
        throw std::runtime_error(path.string() + " is not a 32-bit little-endian ARM ELF file");
    }
    image.entry_ = header.e_entry;

    for (unsigned i = 0; i < header.e_phnum; ++i) {
        // The step is the entry size the file states, not sizeof, and the sum is made in 64 bits
        // so that it cannot wrap past the range check.
        const auto ph = read_struct<Elf32_Phdr>(file, header.e_phoff + std::uint64_t{i} * header.e_phentsize);
        image.segments_.push_back({ph.p_type, ph.p_vaddr, ph.p_paddr, ph.p_filesz, ph.p_memsz, ph.p_offset});
    }

    // All headers are gathered first, since the section that holds the names can stand anywhere
    // among them.
    std::vector<Elf32_Shdr> headers;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        headers.push_back(read_struct<Elf32_Shdr>(file, header.e_shoff + std::uint64_t{i} * header.e_shentsize));
    }
    // This also refuses a file with no section headers, as any index is then out of range.
    if (header.e_shstrndx >= headers.size()) {
        throw std::runtime_error("ELF file without section names");
    }
    const auto names = image.range(headers[header.e_shstrndx].sh_offset, headers[header.e_shstrndx].sh_size);
    for (const auto& sh : headers) {
        image.sections_.push_back(
            {read_name(names, sh.sh_name), sh.sh_type, sh.sh_flags, sh.sh_addr, sh.sh_size, sh.sh_offset});
    }

    for (const auto& sh : headers) {
        // sh_link is the index of the string table for this symbol table. A stripped file has no
        // such section and ends up with no symbols, which is no error.
        if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= headers.size()) {
            continue;
        }
        const auto strings = image.range(headers[sh.sh_link].sh_offset, headers[sh.sh_link].sh_size);
        const auto table = image.range(sh.sh_offset, sh.sh_size);
        // An incomplete entry at the end of the table is ignored.
        for (std::uint64_t at = 0; at + sizeof(Elf32_Sym) <= table.size(); at += sizeof(Elf32_Sym)) {
            const auto sym = read_struct<Elf32_Sym>(table, at);
            const auto type = ELF32_ST_TYPE(sym.st_info);
            if (sym.st_name == 0 || sym.st_shndx == SHN_UNDEF || type == STT_SECTION || type == STT_FILE) {
                continue;
            }
            image.symbols_.push_back({read_name(strings, sym.st_name), sym.st_value, sym.st_size, type == STT_FUNC});
        }
    }
    return image;
}

// The pointer leads into sections_ and is valid only as long as the image; the first of several
// equal names wins.
const Section* ElfImage::section(std::string_view name) const {
    for (const auto& s : sections_) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

std::optional<Symbol> ElfImage::symbol(std::string_view name) const {
    for (const auto& s : symbols_) {
        if (s.name == name) {
            return s;
        }
    }
    return std::nullopt;
}

std::span<const std::uint8_t> ElfImage::bytes(const Section& section) const {
    // Tested before range(), because such a section has a size but no bytes in the file and its
    // range could fail the check.
    if (!section.has_bytes()) {
        return {};
    }
    return range(section.offset, section.size);
}

std::span<const std::uint8_t> ElfImage::bytes(const Segment& segment) const {
    // filesz, not memsz: the zero-filled rest of a segment is not in the file.
    return range(segment.offset, segment.filesz);
}

std::optional<std::uint32_t> ElfImage::load_word(std::uint32_t paddr) const {
    for (const auto& seg : segments_) {
        // The differences cannot wrap, since each is taken after its comparison. With filesz
        // 0x100, a word at 0xFC into the segment fits, while at 0xFD only 3 bytes remain and the
        // segment is passed over. A word split over two segments is not found.
        if (seg.type != PT_LOAD || paddr < seg.paddr || paddr - seg.paddr > seg.filesz ||
            seg.filesz - (paddr - seg.paddr) < 4) {
            continue;
        }
        const auto b = bytes(seg).subspan(paddr - seg.paddr, 4);
        return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    }
    return std::nullopt;
}

std::span<const std::uint8_t> ElfImage::range(std::uint32_t offset, std::uint32_t size) const {
    if (offset > file_.size() || file_.size() - offset < size) {
        throw std::runtime_error("ELF data outside the file");
    }
    return std::span<const std::uint8_t>(file_).subspan(offset, size);
}

}  // namespace cardlog::elf
