#include "violation_log.h"

#include <algorithm>
#include <cstdio>

namespace cardlog::emu {

void ViolationLog::add(const std::string& kind, const std::string& detail)
{
    if (std::find(kinds_.begin(), kinds_.end(), kind) != kinds_.end()) {
        return;
    }
    kinds_.push_back(kind);
    char at[48];
    std::snprintf(at, sizeof at, " (at %.6f s)", clock_.seconds());
    entries_.push_back(kind + (detail.empty() ? "" : ": " + detail) + at);
}

std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace cardlog::emu
