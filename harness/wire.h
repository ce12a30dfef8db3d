// A simple record format for results sent from a child process to its
// parent: a sequence of fields, each "key length\n" followed by exactly
// length bytes of value and a newline. Values may hold any bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cardlog::harness {

class WireWriter {
public:
    void put(std::string_view key, std::string_view value);
    void put(std::string_view key, std::uint64_t value);
    void put(std::string_view key, bool value) { put(key, std::uint64_t{value ? 1u : 0u}); }
    void put(std::string_view key, double value);
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

using WireField = std::pair<std::string, std::string>;

// Parses what WireWriter produced; throws std::runtime_error on malformed input.
std::vector<WireField> parse_wire(std::string_view text);

std::uint64_t wire_to_u64(const std::string& value);
double wire_to_double(const std::string& value);

}  // namespace cardlog::harness
