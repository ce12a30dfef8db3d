/*
 * Keeps the rules a run broke as entries in the order reported, and turns them into text when
 * someone reads them. Both add methods ask kept() before appending, so a place that already holds
 * the same rule adds nothing. texts() formats the entries into a parallel vector, and counted()
 * relies on the two sharing indexes when it folds repeats of a rule into one line.
 */
#include "sim/violations.h"

#include <map>
#include <utility>

#include "sim/time_text.h"

namespace cardlog::sim {

bool Violations::kept(const std::string& what, std::optional<std::uint64_t> byte) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        // Bus bytes come in order: no entry before an earlier byte's is at this one.
        if (byte && it->byte && *it->byte < *byte) return false;
        // Two empty optionals compare equal, so a board rule matches an earlier board entry with
        // the same text, whatever its detail.
        if (it->byte == byte && it->what == what) return true;
    }
    return false;
}

void Violations::add_at_byte(std::string what, std::uint64_t number, std::uint64_t time_ns) {
    if (!kept(what, number)) entries_.push_back(Entry{std::move(what), {}, number, time_ns, after_fault_});
}

void Violations::add_on_board(std::string what, std::uint64_t time_ns, std::string detail) {
    if (!kept(what, std::nullopt))
        entries_.push_back(Entry{std::move(what), std::move(detail), std::nullopt, time_ns, after_fault_});
}

const std::vector<std::string>& Violations::texts() const {
    // Entries are only appended, so texts_.size() is the first one without text: with 5 entries
    // and 3 texts, 3 and 4 are formatted.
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

std::vector<std::string> Violations::counted() const {
    const std::vector<std::string>& text = texts();
    struct Group {
        std::size_t first;  // index into entries_
        unsigned count;
    };
    std::vector<Group> groups;
    std::map<std::string, std::size_t> by_what;  // what -> index into groups
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // try_emplace leaves a known rule's index alone, so the group keeps its first occurrence.
        const auto [at, fresh] = by_what.try_emplace(entries_[i].what, groups.size());
        if (fresh) groups.push_back(Group{i, 0});
        ++groups[at->second].count;
    }
    std::vector<std::string> lines;
    for (const Group& g : groups) {
        const Entry& e = entries_[g.first];
        std::string line = text[g.first];
        if (g.count > 1 && e.byte) {
            line = e.what + " \u00d7" + std::to_string(g.count) + ", first at byte " + std::to_string(*e.byte) +
                   " (t=" + seconds_text(e.time_ns) + " s)";
        }
        if (e.after_fault) line += " (after an injected fault)";
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace cardlog::sim
