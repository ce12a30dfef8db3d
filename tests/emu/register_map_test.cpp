// Every register address the board image holds lies in a block of the
// PSoC 4100/4200 map. The image's addresses are the words its code loads
// from literal pools (every `ldr rN, [pc, #imm]` of the Thumb code, found
// through the ELF's mapping symbols) and the words of the board's
// configuration tables; strings and other data, which can look like
// addresses, are not scanned.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "elf_image.h"
#include "psoc4_regs.h"

namespace cardlog {
namespace {

struct Range {
    std::uint32_t begin, end;
};

// Flash ranges of Thumb code: from each "$t" to the next mapping symbol
// or the end of .text.
std::vector<Range> code_ranges(const elf::ElfImage& image)
{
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

std::uint16_t halfword(const elf::ElfImage& image, std::uint32_t at)
{
    const std::uint32_t word = *image.load_word(at & ~3u);
    return static_cast<std::uint16_t>((at & 2u) != 0 ? word >> 16 : word);
}

// Words loaded by the code's PC-relative loads, keyed by where they lie.
std::map<std::uint32_t, std::uint32_t> literals(const elf::ElfImage& image)
{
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

// Words of the board's two register setting tables (start-up and SPI block).
std::map<std::uint32_t, std::uint32_t> table_words(const elf::ElfImage& image)
{
    std::map<std::uint32_t, std::uint32_t> found;
    unsigned tables = 0;
    for (const auto& sym : image.symbols()) {
        if (!sym.name.ends_with("cardlog_hardware") && !sym.name.ends_with("spim_config")) continue;
        ++tables;
        for (std::uint32_t at = sym.address(); at + 4 <= sym.address() + sym.size; at += 4) {
            found[at] = *image.load_word(at);
        }
    }
    if (tables != 2) throw std::runtime_error("the board image's setting tables were not found");
    return found;
}

// Words that can only be addresses of memory-mapped registers: the
// peripheral region, the core's private peripheral bus, supervisory flash.
bool register_space(std::uint32_t word)
{
    return (word >= 0x40000000u && word < 0x60000000u) || (word >= 0xE0000000u && word < 0xE0100000u) ||
           (word >= 0x0FF00000u && word < 0x10000000u);
}

const psoc4::map_block* block_of(std::uint32_t address)
{
    for (const auto& block : psoc4::MAP_BLOCKS) {
        if (address >= block.base && address - block.base < block.size) return &block;
    }
    return nullptr;
}

TEST(RegisterMap, EveryRegisterAddressOfTheImageLiesInABlockOfTheMap)
{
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
    // The scan saw the image's register addresses: every block the board uses.
    for (const auto& block : psoc4::MAP_BLOCKS) EXPECT_EQ(blocks_seen.count(block.name), 1u) << block.name;
}

}  // namespace
}  // namespace cardlog
