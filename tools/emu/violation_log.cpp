/*
 * Formats a number as 0x and at least eight hex digits: 31 gives 0x0000001f.
 */
#include "tools/emu/violation_log.h"

#include <cstdio>

namespace cardlog::emu {

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace cardlog::emu
