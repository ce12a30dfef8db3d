#include "command.h"

#include <cstdlib>

namespace cardlog::test {

double json_number(const std::string& json, const std::string& key) {
    const std::string quoted = "\"" + key + "\":";
    const auto at = json.find(quoted);
    return at == std::string::npos ? -1 : std::strtod(json.c_str() + at + quoted.size(), nullptr);
}

}  // namespace cardlog::test
