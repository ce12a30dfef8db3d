// Watches what the firmware's state shows of the application's progress in
// the emulated image. The board image is optimised as a whole, so most of
// the driver's operations are folded into their callers or cloned: calls
// cannot be seen at symbols, stores to data can. The application keeps the
// listing's results in globals of its own (fcnt, fnam) and the driver the
// card type in SDCard_CardType:
//   fcnt             stored once the listing has counted the root directory
//   fnam             stored with each name the listing returns; the name is
//                    read as it stands at the store
//   SDCard_CardType  the card kind once identified, with the volume type
//                    once mounted
//   SDCard_WriteFail non-zero once a sector write failed (the file call that
//                    made it, or the close of the handle whose data it
//                    was, then reports it)
// Stores made before the application starts are the start-up code's.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "tools/elf/elf_image.h"

namespace cardlog::emu {

struct ObservedState {
    bool application_started = false;
    std::uint8_t card_type = 0;      // SDCard_CardType as last stored
    bool listed = false;             // fcnt was stored
    unsigned file_count = 0;         // its value (the application keeps it in 8 bits)
    std::vector<std::string> files;  // the text at each pointer stored to fnam, "(null)" for none
    bool write_failed = false;       // SDCard_WriteFail was set
};

class DriverObserver {
public:
    // Reads a NUL-terminated text from emulated memory.
    using TextReader = std::function<std::string(std::uint32_t address)>;

    struct Range {
        std::uint32_t begin, end;  // [begin, end]: stores starting here may touch a watched variable
    };

    // Throws std::runtime_error when the image lacks a watched variable.
    DriverObserver(const elf::ElfImage& image, TextReader read_text);

    // Address ranges whose stores must reach on_store.
    std::vector<Range> watched() const;
    void on_application_start() { state_.application_started = true; }
    // A store of `size` bytes of `value` (little-endian) at `address`.
    void on_store(std::uint32_t address, unsigned size, std::uint64_t value);

    const ObservedState& state() const { return state_; }
    // One line on how far the application got, for a run that did not
    // reach its idle loop; the card's answers tell why an identification
    // stalled.
    std::string describe(const sim::CardAnswers& answers) const;
    // For a run that reached its idle loop: "a sector write failed" when
    // the state shows that the file calls failed, else "".
    std::string file_failure() const;

private:
    enum class Role { CardType, FileCount, FileName, WriteFail };
    struct Variable {
        Role role;
        std::uint32_t address, size;
        std::uint32_t value = 0;  // as stored so far (zeroed data at start)
    };
    void on_change(const Variable& variable);

    std::vector<Variable> variables_;
    TextReader read_text_;
    ObservedState state_;
};

}  // namespace cardlog::emu
