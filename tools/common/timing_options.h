// The options that set the simulated card's timing (card_timing.h):
//   --card-profile fast|envelope|random   --seed N
//   --ncr N   --read-latency-us US   --write-busy-ms MS   --ready-after-ms MS
// A latency option sets that latency of the profile, whatever the order of
// the options: one value fixes it, MIN..MAX draws it per occurrence.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "card_timing.h"

namespace cardlog::tools {

class TimingOptions {
public:
    // Takes `option` when it is one of the above, fetching its value with
    // `value`; false for any other option. Throws UsageError for a bad value.
    bool take(const std::string& option, const std::function<const std::string&()>& value);

    // The profile with the latencies set by options in place of its own.
    sim::CardTiming timing() const;

    static const char* usage();

private:
    sim::CardTiming profile_;
    std::optional<std::uint64_t> seed_;
    std::optional<sim::Latency> ncr_, read_access_, write_busy_, ready_after_;
};

}  // namespace cardlog::tools
