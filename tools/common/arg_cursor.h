// Walks a tool's argument vector: one option at a time, with its value,
// given as the next argument ("--image card.img") or after an equals sign
// ("--image=card.img").
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/usage_error.h"

namespace cardlog::tools {

class ArgCursor {
public:
    explicit ArgCursor(const std::vector<std::string>& args) : args_(args) {}
    bool done() const { return pos_ >= args_.size() && !inline_value_; }

    // The next option, without an "=value" it carries. Throws UsageError when
    // the option before left such a value unused.
    std::string next() {
        check_value_used();
        const std::string& arg = args_[pos_++];
        option_ = arg;
        inline_value_.reset();
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
            option_ = arg.substr(0, equals);
            inline_value_ = arg.substr(equals + 1);
        }
        return option_;
    }
    std::string value_for(const std::string& option) {
        if (inline_value_) return *std::exchange(inline_value_, std::nullopt);
        if (pos_ >= args_.size()) throw UsageError(option + " needs a value");
        return args_[pos_++];
    }
    // Throws UsageError when the last option was given "=value" but takes none.
    void check_value_used() {
        if (inline_value_) throw UsageError(option_ + " takes no value");
    }

private:
    const std::vector<std::string>& args_;
    std::size_t pos_ = 0;
    std::string option_;
    std::optional<std::string> inline_value_;
};

}  // namespace cardlog::tools
