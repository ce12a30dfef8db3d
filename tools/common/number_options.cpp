#include "number_options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "usage_error.h"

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

std::uint64_t parse_time(const std::string& option, std::string_view text, std::uint64_t unit,
                         const char* unit_name, double most) {
    const std::string copy(text);  // strtod needs the terminating NUL
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value) || value < 0 || value > most) {
        char range[64];
        std::snprintf(range, sizeof range, "from 0 to %.0f %s", most, unit_name);
        throw UsageError(option + " takes a time " + range + ", not '" + copy + "'");
    }
    return static_cast<std::uint64_t>(std::llround(value * static_cast<double>(unit)));
}

}  // namespace cardlog::tools
