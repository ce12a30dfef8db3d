// Bad usage of a tool's command line.
#pragma once
#include <stdexcept>

namespace cardlog::tools {

// Bad usage; what() says what was wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace cardlog::tools
