// The violations of one run, for the bus and for the board models alike.
// One policy: a broken rule is kept once per place. On the bus the place is
// the byte it was broken at, so every occurrence is kept, "<what> (byte <n>,
// t=<seconds> s)"; a board model's rule has no byte, so it is kept once per
// run, at its first occurrence, "<what>[: <detail>] (at <seconds> s)".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cardlog::sim {

class Violations {
public:
    // `what` broken at bus byte `number` (counted from 1; bytes come in bus
    // order).
    void add_at_byte(std::string what, std::uint64_t number, std::uint64_t time_ns);
    // `what` broken on the board; `detail` (addresses, values) is shown with
    // the occurrence kept.
    void add_on_board(std::string what, std::uint64_t time_ns, std::string detail = {});

    // An injected fault fired: the violations from now on are marked as
    // following one (a driver that meets a fault may break rules it keeps
    // otherwise, or the fault may make the card look so).
    void fault_fired() { after_fault_ = true; }

    bool empty() const { return entries_.empty(); }
    // The texts, oldest first.
    const std::vector<std::string>& texts() const;
    // One line per rule broken, in the order first broken: a rule broken
    // once as texts() has it, a repeated one counted, "<what> ×383, first at
    // byte 37 (t=0.010000 s)"; " (after an injected fault)" when the first
    // occurrence followed a fault.
    std::vector<std::string> counted() const;

private:
    struct Entry {
        std::string what;
        std::string detail;
        std::optional<std::uint64_t> byte;  // none: the board's
        std::uint64_t time_ns;
        bool after_fault = false;
    };
    bool kept(const std::string& what, std::optional<std::uint64_t> byte) const;

    std::vector<Entry> entries_;
    bool after_fault_ = false;
    // entries_ as text, brought up to date by texts(): formatting times is
    // far dearer than finding a violation, and only a reader needs it.
    mutable std::vector<std::string> texts_;
};

}  // namespace cardlog::sim
