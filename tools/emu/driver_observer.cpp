/*
 * Rebuilds the application's progress from raw stores into a few watched variables. The
 * constructor resolves them by symbol, watched() gives the address ranges to hook, and on_store()
 * merges the stored bytes into a copy of each variable before on_change() turns the new value into
 * ObservedState. Stores are ignored until on_application_start() has been called. describe() and
 * file_failure() then read that state to say in words how far the run came.
 */
#include "tools/emu/driver_observer.h"

#include <algorithm>
#include <stdexcept>

#include "harness/run_result.h"

namespace cardlog::emu {

DriverObserver::DriverObserver(const elf::ElfImage& image, TextReader read_text) : read_text_(std::move(read_text)) {
    const std::pair<const char*, Role> watched[] = {{"SDCard_CardType", Role::CardType},
                                                    {"fcnt", Role::FileCount},
                                                    {"fnam", Role::FileName},
                                                    {"SDCard_WriteFail", Role::WriteFail}};
    for (const auto& [name, role] : watched) {
        const auto sym = image.symbol(name);
        // The listing's variables are the project's application's: another
        // application (examples/logger/, a user's) has none, and lists nothing.
        const bool application_variable = role == Role::FileCount || role == Role::FileName;
        if (!sym && application_variable) continue;
        // Four bytes is the limit because the copy of a variable is held in 32 bits. A function of
        // the same name is refused as well.
        if (!sym || sym->function || sym->size == 0 || sym->size > 4) {
            throw std::runtime_error(std::string{"the image has no variable "} + name + " of 1 to 4 bytes");
        }
        variables_.push_back({role, sym->address(), sym->size});
    }
}

// A one-byte variable at 0x20000100 gives 0x200000FD to 0x20000100, so a word store that begins
// three bytes earlier is seen. The start is clamped at 0 to avoid wrapping below it.
std::vector<DriverObserver::Range> DriverObserver::watched() const {
    std::vector<Range> ranges;
    for (const auto& v : variables_) {
        ranges.push_back(
            {v.address >= 3 ? v.address - 3 : 0, v.address + v.size - 1});  // a word store may start before
    }
    return ranges;
}

void DriverObserver::on_store(std::uint32_t address, unsigned size, std::uint64_t value) {
    if (!state_.application_started) return;
    for (auto& v : variables_) {
        // Overlap of the store with the variable, end exclusive; an empty one means the store hit
        // just its neighbours.
        const std::uint32_t from = std::max(address, v.address), to = std::min(address + size, v.address + v.size);
        if (from >= to) continue;
        // Replaces the bytes that were written and keeps the others. A halfword 0xBEEF stored at
        // offset 2 of a word lands at shifts 16 and 24, giving 0xBEEF in the upper half.
        for (std::uint32_t at = from; at < to; ++at) {
            const unsigned shift = 8 * (at - v.address);
            const auto byte = static_cast<std::uint32_t>((value >> (8 * (at - address))) & 0xFFu);
            v.value = (v.value & ~(0xFFu << shift)) | byte << shift;
        }
        // Called even if the value did not change: two stores of the same pointer to fnam are two
        // names.
        on_change(v);
    }
}

void DriverObserver::on_change(const Variable& v) {
    switch (v.role) {
        case Role::CardType: state_.card_type = static_cast<std::uint8_t>(v.value); break;
        case Role::FileCount:
            state_.listed = true;
            state_.file_count = v.value;
            break;
        case Role::FileName: state_.files.push_back(v.value != 0 ? read_text_(v.value) : "(null)"); break;
        // Latched: a later store of 0 does not take the failure back.
        case Role::WriteFail: state_.write_failed = state_.write_failed || v.value != 0; break;
    }
}

// The tests run from the earliest stage to the latest, and the first one not passed gives the
// answer.
std::string DriverObserver::describe(const sim::CardAnswers& answers) const {
    const auto& s = state_;
    if (!s.application_started) return "the firmware had not reached its application";
    if (s.card_type == 0) return harness::identification_stall(answers);
    // Identified once, the card type stays while a later bring-up pass stalls.
    if (const auto stall = harness::card_stall(answers); stall && !s.listed) return *stall;
    if (!s.listed) return "the firmware was past identification, before the listing of the root directory";
    // The count is stored before the names, so fewer names than the count means the listing is
    // still under way.
    if (s.files.size() < s.file_count) {
        return "the firmware was listing the root directory (" + std::to_string(s.files.size()) + " of " +
               std::to_string(s.file_count) + " names returned)";
    }
    return "the firmware had listed the root directory";
}

std::string DriverObserver::file_failure() const { return state_.write_failed ? "a sector write failed" : ""; }

}  // namespace cardlog::emu
