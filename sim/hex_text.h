// Hex as the trace and the card's fault notes show it: lower case, no 0x,
// leading zeros kept; and a byte as the reports show status bytes.
#pragma once
#include <cstdint>
#include <string>

namespace cardlog::sim {

// `digits` lower-case hex digits of value.
inline std::string hex(std::uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return text;
}

inline std::string hex2(unsigned value) { return hex(value & 0xFF, 2); }

// A status or type byte as the tools' reports show it: "0xAA".
inline std::string hex_byte_0x(unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

// A card byte address: 8 digits, as a command argument shows one, or as
// many as a card beyond 4 GiB needs.
inline std::string hex_address(std::uint64_t address) {
    int digits = 8;
    while (digits < 16 && (address >> (4 * digits)) != 0) ++digits;
    return hex(address, digits);
}

}  // namespace cardlog::sim
