/*
 * Writes and reads the length-prefixed fields that carry a result between processes. A value is
 * taken by its stated length and not searched for a delimiter, so it may itself contain newlines
 * or NUL bytes. The parser throws at the first malformed field, so a caller gets the complete list
 * or none.
 */
#include "harness/wire.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace cardlog::harness {

// put("end", "3") gives "end 1\n3\n". The key must hold no space or newline, because the parser
// splits the header there.
void WireWriter::put(std::string_view key, std::string_view value) {
    text_.append(key);
    text_ += ' ';
    text_ += std::to_string(value.size());
    text_ += '\n';
    text_.append(value);
    text_ += '\n';
}

void WireWriter::put(std::string_view key, std::uint64_t value) { put(key, std::to_string(value)); }

void WireWriter::put(std::string_view key, double value) {
    char text[40];
    // Seventeen significant digits are enough for a double to read back as the same value.
    std::snprintf(text, sizeof text, "%.17g", value);
    // Without the explicit string_view the char array would convert to bool and pick that
    // overload.
    put(key, std::string_view{text});
}

std::vector<WireField> parse_wire(std::string_view text) {
    std::vector<WireField> fields;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t space = text.find(' ', pos);
        const std::size_t newline = text.find('\n', pos);
        if (space == std::string_view::npos || newline == std::string_view::npos || space > newline)
            throw std::runtime_error("malformed result record: bad field header");
        std::size_t length = 0;
        const char* first = text.data() + space + 1;
        const char* last = text.data() + newline;
        const auto [end, error] = std::from_chars(first, last, length);
        if (error != std::errc{} || end != last) throw std::runtime_error("malformed result record: bad field length");
        const std::size_t value_at = newline + 1;
        // The closing newline must lie exactly where the length says, which catches a wrong length
        // as well as a cut-off text.
        if (value_at + length + 1 > text.size() || text[value_at + length] != '\n')
            throw std::runtime_error("malformed result record: truncated field");
        fields.emplace_back(std::string{text.substr(pos, space - pos)}, std::string{text.substr(value_at, length)});
        pos = value_at + length + 1;
    }
    return fields;
}

std::uint64_t wire_to_u64(const std::string& value) {
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // from_chars accepts no sign or leading space for an unsigned number; trailing characters, an
    // empty value and overflow are refused here too.
    if (error != std::errc{} || end != value.data() + value.size())
        throw std::runtime_error("malformed result record: bad number '" + value + "'");
    return number;
}

double wire_to_double(const std::string& value) {
    try {
        std::size_t used = 0;
        const double number = std::stod(value, &used);
        if (used == value.size()) return number;
    } catch (const std::exception&) {}
    throw std::runtime_error("malformed result record: bad number '" + value + "'");
}

}  // namespace cardlog::harness
