// Hex as the trace and the card's fault notes show it: lower case, no 0x,
// leading zeros kept.
#pragma once
#include <cstdint>
#include <string>

namespace cardlog::sim {

// `digits` lower-case hex digits of value.
inline std::string hex(std::uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return text;
}

inline std::string hex2(unsigned value) { return hex(value & 0xFF, 2); }

}  // namespace cardlog::sim
