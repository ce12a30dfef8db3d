// The numbers of the command line: whole numbers and times, each read in
// full and within its bounds, so that a value a run cannot use (or one that
// would cost it memory out of all proportion) is a one-line usage error
// that names the range.
#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace cardlog::tools {

inline constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();

// A decimal number as people write one ("2", "0.5", "1e3"), finite, read
// in full: no sign, no spaces, no hex ("0x10"), no "inf"; nullopt else.
std::optional<double> decimal_number(std::string_view text);

// A decimal whole number from 0 to `most`. Throws UsageError
// "<option> takes <what> from 0 to <most>, not '<text>'".
std::uint64_t parse_whole(const std::string& option, std::string_view text, std::uint64_t most,
                          const std::string& what = "a whole number");

// A decimal number of `unit` (nanoseconds in one unit, named `unit_name`)
// from 0 to `most` units, as whole nanoseconds. Throws UsageError naming
// the range.
std::uint64_t parse_time(const std::string& option, std::string_view text, std::uint64_t unit, const char* unit_name,
                         double most);

}  // namespace cardlog::tools
