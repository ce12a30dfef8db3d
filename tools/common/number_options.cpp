#include "tools/common/number_options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/common/usage_error.h"

namespace cardlog::tools {

std::uint64_t parse_whole(const std::string& option, std::string_view text, std::uint64_t most,
                          const std::string& what) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > most)
        throw UsageError(option + " takes " + what + " from 0 to " + std::to_string(most) + ", not '" +
                         std::string(text) + "'");
    return value;
}

std::optional<double> decimal_number(std::string_view text) {
    // strtod alone would take leading spaces, a sign, hex and "inf" too.
    if (text.empty() || (text[0] != '.' && (text[0] < '0' || text[0] > '9'))) return std::nullopt;
    if (text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
    const std::string copy(text);  // strtod needs the terminating NUL
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::uint64_t parse_time(const std::string& option, std::string_view text, std::uint64_t unit, const char* unit_name,
                         double most) {
    const std::optional<double> value = decimal_number(text);
    if (!value || *value > most) {
        char range[64];
        std::snprintf(range, sizeof range, "from 0 to %.0f %s", most, unit_name);
        throw UsageError(option + " takes a time " + range + ", not '" + std::string(text) + "'");
    }
    return static_cast<std::uint64_t>(std::llround(*value * static_cast<double>(unit)));
}

}  // namespace cardlog::tools
