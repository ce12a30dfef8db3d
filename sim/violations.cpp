#include "violations.h"

#include <utility>

#include "time_text.h"

namespace cardlog::sim {

bool Violations::kept(const std::string& what, std::optional<std::uint64_t> byte) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        // Bus bytes come in order: no entry before an earlier byte's is at this one.
        if (byte && it->byte && *it->byte < *byte) return false;
        if (it->byte == byte && it->what == what) return true;
    }
    return false;
}

void Violations::add_at_byte(std::string what, std::uint64_t number, std::uint64_t time_ns) {
    if (!kept(what, number)) entries_.push_back(Entry{std::move(what), {}, number, time_ns});
}

void Violations::add_on_board(std::string what, std::uint64_t time_ns, std::string detail) {
    if (!kept(what, std::nullopt)) entries_.push_back(Entry{std::move(what), std::move(detail), std::nullopt, time_ns});
}

const std::vector<std::string>& Violations::texts() const {
    for (std::size_t i = texts_.size(); i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.byte) {
            texts_.push_back(e.what + " (byte " + std::to_string(*e.byte) + ", t=" + seconds_text(e.time_ns) + " s)");
        } else {
            texts_.push_back(e.what + (e.detail.empty() ? "" : ": " + e.detail) + " (at " + seconds_text(e.time_ns) +
                             " s)");
        }
    }
    return texts_;
}

}  // namespace cardlog::sim
