// Every register address the board image holds lies in a block of the
// PSoC 4100/4200 map as the emulator's part table has it, and every entry of
// the board's setting tables names a register of the part. The image's
// addresses are the words its code loads from literal pools (every
// `ldr rN, [pc, #imm]` of the Thumb code, found through the ELF's mapping
// symbols) and the words of the board's configuration tables; strings and
// other data, which can look like addresses, are not scanned.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tools/elf/elf_image.h"
#include "tools/emu/part_map.h"

namespace cardlog {
namespace {

struct Range {
    std::uint32_t begin, end;
};

// Flash ranges of Thumb code: from each "$t" to the next mapping symbol
// or the end of .text.
std::vector<Range> code_ranges(const elf::ElfImage& image) {
    std::map<std::uint32_t, bool> marks;  // address -> starts code
    for (const auto& sym : image.symbols()) {
        if (sym.name == "$d" || sym.name == "$t") marks[sym.value] = sym.name == "$t";
    }
    const elf::Section* text = image.section(".text");
    if (text == nullptr) throw std::runtime_error("the board image has no .text");
    const std::uint32_t end = text->addr + text->size;
    std::vector<Range> ranges;
    for (auto it = marks.begin(); it != marks.end(); ++it) {
        const auto next = std::next(it);
        if (it->second) ranges.push_back({it->first, next == marks.end() ? end : next->first});
    }
    return ranges;
}

std::uint16_t halfword(const elf::ElfImage& image, std::uint32_t at) {
    const std::uint32_t word = *image.load_word(at & ~3u);
    return static_cast<std::uint16_t>((at & 2u) != 0 ? word >> 16 : word);
}

// Words loaded by the code's PC-relative loads, keyed by where they lie.
std::map<std::uint32_t, std::uint32_t> literals(const elf::ElfImage& image) {
    std::map<std::uint32_t, std::uint32_t> found;
    for (const Range& range : code_ranges(image)) {
        for (std::uint32_t at = range.begin; at + 2 <= range.end;) {
            const std::uint16_t op = halfword(image, at);
            if ((op >> 11) == 0x09) {  // 01001 Rd imm8: ldr Rd, [pc, #imm8 * 4]
                const std::uint32_t from = ((at + 4) & ~3u) + 4u * (op & 0xFFu);
                found[from] = *image.load_word(from);
            }
            at += (op >> 11) >= 0x1D ? 4 : 2;  // 32-bit instructions (bl) take two halfwords
        }
    }
    return found;
}

// Words of the board's two register setting tables (start-up and SPI block):
// entries of an address and a value each.
std::vector<elf::Symbol> setting_tables(const elf::ElfImage& image) {
    std::vector<elf::Symbol> tables;
    for (const auto& sym : image.symbols()) {
        if (sym.name.ends_with("cardlog_hardware") || sym.name.ends_with("spim_config")) tables.push_back(sym);
    }
    if (tables.size() != 2) throw std::runtime_error("the board image's setting tables were not found");
    return tables;
}

std::map<std::uint32_t, std::uint32_t> table_words(const elf::ElfImage& image) {
    std::map<std::uint32_t, std::uint32_t> found;
    for (const auto& sym : setting_tables(image)) {
        for (std::uint32_t at = sym.address(); at + 4 <= sym.address() + sym.size; at += 4) {
            found[at] = *image.load_word(at);
        }
    }
    return found;
}

// Words that can only be addresses of memory-mapped registers: the
// peripheral region, the core's private peripheral bus, supervisory flash.
bool register_space(std::uint32_t word) {
    return (word >= 0x40000000u && word < 0x60000000u) || (word >= 0xE0000000u && word < 0xE0100000u) ||
           (word >= 0x0FF00000u && word < 0x10000000u);
}

const emu::part::Block* block_of(std::uint32_t address) {
    for (const auto& block : emu::part::blocks()) {
        if (address >= block.base && address - block.base < block.size) return &block;
    }
    return nullptr;
}

TEST(RegisterMap, EveryRegisterAddressOfTheImageLiesInABlockOfTheMap) {
    const auto image = elf::ElfImage::load(CARDLOG_BOARD_ELF);
    auto words = literals(image);
    const auto tables = table_words(image);
    words.insert(tables.begin(), tables.end());

    std::set<std::string> blocks_seen;
    for (const auto& [at, word] : words) {
        if (!register_space(word)) continue;
        const auto* block = block_of(word);
        EXPECT_NE(block, nullptr) << "word " << std::hex << word << " at flash " << at
                                  << " lies in no block of the map";
        if (block != nullptr) blocks_seen.insert(block->name);
    }
    // The scan saw the image's register addresses: every block the board uses
    // but the CPU subsystem, whose one register (0x40000000) the code builds
    // with a shift rather than loading it.
    for (const auto& block : emu::part::blocks()) {
        if (std::string{block.name} != "CPU subsystem") {
            EXPECT_EQ(blocks_seen.count(block.name), 1u) << block.name;
        }
    }
}

// An entry's address is a register of the part, its two low bits saying how
// the value is found, or 0 for a wait; a factory trim read by address is a
// trim of the supervisory flash.
TEST(RegisterMap, EverySettingOfTheBoardTablesNamesARegisterOfThePart) {
    const auto image = elf::ElfImage::load(CARDLOG_BOARD_ELF);
    unsigned entries = 0;
    for (const auto& sym : setting_tables(image)) {
        for (std::uint32_t at = sym.address(); at + 8 <= sym.address() + sym.size; at += 8) {
            const std::uint32_t address_word = *image.load_word(at), value = *image.load_word(at + 4);
            ++entries;
            const std::uint32_t kind = address_word & 3u, address = address_word & ~3u;
            if (address == 0) continue;
            EXPECT_NE(emu::part::register_at(address), nullptr)
                << "entry at " << std::hex << at << " writes " << address << ", no register of the part";
            if (kind == 1) {  // from a byte
                const auto* trim = emu::part::register_at(value);
                EXPECT_TRUE(trim != nullptr && trim->name.starts_with("SFLASH_"))
                    << "entry at " << std::hex << at << " reads " << value << ", no factory trim";
            }
        }
    }
    EXPECT_GE(entries, 20u) << "the start-up's 15 entries and the SPI block's 5 were read";
}

}  // namespace
}  // namespace cardlog
