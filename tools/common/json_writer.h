// A minimal JSON writer: objects, arrays, strings (escaped), numbers, booleans.
// Produces compact, deterministic output with keys in the order written.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cardlog::tools {

std::string json_escape(std::string_view text);  // quoted JSON string

class JsonWriter {
public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view{text}); }
    JsonWriter& value(std::uint64_t number);
    JsonWriter& value(double number);
    JsonWriter& value(bool flag);
    // `name`: an array of these texts.
    JsonWriter& strings(std::string_view name, const std::vector<std::string>& texts);
    const std::string& text() const { return text_; }

private:
    void before_value();

    std::string text_;
    std::vector<bool> first_;  // per open container: nothing written yet
    bool after_key_ = false;
};

}  // namespace cardlog::tools
