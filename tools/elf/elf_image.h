// Read-only view of a 32-bit little-endian ARM ELF executable: sections,
// program segments and symbols, as the board image's tools need them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cardlog::elf {

struct Section {
    std::string name;
    std::uint32_t type = 0;   // SHT_*
    std::uint32_t flags = 0;  // SHF_*
    std::uint32_t addr = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    bool allocated() const;
    bool has_bytes() const;  // occupies bytes in the file (not SHT_NOBITS)
};

struct Segment {
    std::uint32_t type = 0;  // PT_*
    std::uint32_t vaddr = 0;
    std::uint32_t paddr = 0;
    std::uint32_t filesz = 0;
    std::uint32_t memsz = 0;
    std::uint32_t offset = 0;
};

struct Symbol {
    std::string name;
    std::uint32_t value = 0;  // for Thumb functions bit 0 is set
    std::uint32_t size = 0;
    bool function = false;
    std::uint32_t address() const { return function ? value & ~1u : value; }
};

class ElfImage {
public:
    // Throws std::runtime_error when the file is unreadable or not a
    // 32-bit little-endian ARM executable.
    static ElfImage load(const std::filesystem::path& path);

    std::uint32_t entry() const { return entry_; }
    const std::vector<Section>& sections() const { return sections_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<Symbol>& symbols() const { return symbols_; }

    const Section* section(std::string_view name) const;
    std::optional<Symbol> symbol(std::string_view name) const;
    std::span<const std::uint8_t> bytes(const Section& section) const;
    std::span<const std::uint8_t> bytes(const Segment& segment) const;
    // Little-endian word of the load image at a physical address; empty
    // when no loadable segment holds all four bytes there.
    std::optional<std::uint32_t> load_word(std::uint32_t paddr) const;

private:
    ElfImage() = default;
    std::span<const std::uint8_t> range(std::uint32_t offset, std::uint32_t size) const;

    std::vector<std::uint8_t> file_;
    std::uint32_t entry_ = 0;
    std::vector<Section> sections_;
    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_;
};

}  // namespace cardlog::elf
