// Simulated times as the trace and the violation texts show them: seconds
// with six decimals, e.g. "0.436000" (what printf's "%.6f" gives, without
// going through stdio).
#pragma once
#include <charconv>
#include <cstdint>
#include <string>

namespace cardlog::sim {

inline std::string seconds_text(std::uint64_t time_ns) {
    // The largest time, 2^64 ns, is 18446744073.709552 s: 18 characters.
    char buf[32];
    const auto [end, error] =
        std::to_chars(buf, buf + sizeof buf, static_cast<double>(time_ns) * 1e-9, std::chars_format::fixed, 6);
    if (error != std::errc{}) return "?";
    return std::string(buf, end);
}

}  // namespace cardlog::sim
