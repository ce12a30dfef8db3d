// The options that set the simulated card's timing (card_timing.h):
//   --card-profile fast|envelope|random   --seed N
//   --ncr N   --read-latency-us US   --write-busy-ms MS   --ready-after-ms MS
// A latency option sets that latency of the profile, whatever the order of
// the options: one value fixes it, MIN..MAX draws it per occurrence.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/card_timing.h"
#include "tools/common/arg_cursor.h"

namespace cardlog::tools {

class TimingOptions {
public:
    // Takes `option` (and its value from the cursor) when it is one of the
    // above and returns true. Throws UsageError for a bad value.
    bool take(const std::string& option, ArgCursor& cursor);

    // The profile with the latencies set by options in place of its own.
    sim::CardTiming timing() const;

    // The latency options in force, as given ("--ncr 3"), in their order on
    // the command line (a repeated one where it was given last); the
    // profile and the seed are not among them.
    const std::vector<std::string>& overrides() const { return overrides_; }

    static const char* usage();

private:
    sim::CardTiming profile_;
    std::optional<std::uint64_t> seed_;
    std::optional<sim::Latency> ncr_, read_access_, write_busy_, ready_after_;
    std::vector<std::string> overrides_;
};

}  // namespace cardlog::tools
