/*
 * Converts between card kinds and their text names through one shared table, so both directions
 * agree. Matching is exact and case-sensitive; unknown text gives nullopt, and a kind outside the
 * table gives "?".
 */
#include "sim/card_config.h"

#include <array>
#include <utility>

namespace cardlog::sim {

namespace {

constexpr std::array<std::pair<const char*, CardKind>, 5> kKinds{{
    {"sd", CardKind::Sd},
    {"sd2", CardKind::Sd2},
    {"mmc", CardKind::Mmc},
    {"sdhc", CardKind::Sdhc},
    {"none", CardKind::None},
}};

}  // namespace

std::optional<CardKind> parse_card_kind(const std::string& text) {
    for (const auto& [name, kind] : kKinds) {
        if (text == name) return kind;
    }
    return std::nullopt;
}

const char* card_kind_name(CardKind kind) {
    for (const auto& [name, k] : kKinds) {
        if (k == kind) return name;
    }
    return "?";
}

}  // namespace cardlog::sim
