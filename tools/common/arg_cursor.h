// Walks a tool's argument vector: one option at a time, with its value.
#pragma once
#include <string>
#include <vector>

#include "usage_error.h"

namespace cardlog::tools {

class ArgCursor {
public:
    explicit ArgCursor(const std::vector<std::string>& args) : args_(args) {}
    bool done() const { return pos_ >= args_.size(); }
    const std::string& next() { return args_[pos_++]; }
    const std::string& value_for(const std::string& option) {
        if (done()) throw UsageError(option + " needs a value");
        return next();
    }

private:
    const std::vector<std::string>& args_;
    std::size_t pos_ = 0;
};

}  // namespace cardlog::tools
