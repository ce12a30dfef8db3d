#include "tools/common/timing_options.h"

#include <algorithm>

#include "tools/common/cli_options.h"
#include "tools/common/number_options.h"
#include "tools/common/usage_error.h"

namespace cardlog::tools {

namespace {

// NCR bytes a card may take: far beyond the standard's 8 and the driver's
// wait of 9 bytes, and each one costs the card model a byte of memory.
constexpr std::uint64_t kMaxNcrBytes = 1000;

// "V" or "MIN..MAX", each part read by `parse`.
template <typename Parse>
sim::Latency parse_latency(const std::string& option, const std::string& text, Parse parse) {
    const std::size_t dots = text.find("..");
    if (dots == std::string::npos) return sim::Latency::fixed(parse(text));
    const sim::Latency range{parse(text.substr(0, dots)), parse(text.substr(dots + 2))};
    if (range.max < range.min) throw UsageError(option + " range '" + text + "' ends below its start");
    return range;
}

sim::Latency parse_bytes(const std::string& option, const std::string& text) {
    return parse_latency(option, text, [&option](const std::string& part) {
        return parse_whole(option, part, kMaxNcrBytes, "a number of bytes");
    });
}

// A latency of at most a simulated day, the longest run: a longer one
// would never end within any run.
sim::Latency parse_times(const std::string& option, const std::string& text, std::uint64_t unit,
                         const char* unit_name) {
    const double most = kMaxTimeLimitSeconds * 1e9 / static_cast<double>(unit);
    return parse_latency(option, text,
                         [&](const std::string& part) { return parse_time(option, part, unit, unit_name, most); });
}

}  // namespace

bool TimingOptions::take(const std::string& option, ArgCursor& cursor) {
    if (option == "--card-profile") {
        const std::string name = cursor.value_for(option);
        const auto profile = sim::card_profile(name);
        if (!profile)
            throw UsageError("--card-profile takes " + std::string{sim::kCardProfileNames} + ", not '" + name + "'");
        profile_ = *profile;
        return true;
    }
    if (option == "--seed") {
        seed_ = parse_whole(option, cursor.value_for(option), kNoBound);
        return true;
    }
    // The latencies: the field each sets, and its unit (0: bytes).
    struct Latency {
        const char* option;
        std::optional<sim::Latency> TimingOptions::*field;
        std::uint64_t unit;
        const char* unit_name;
    };
    static constexpr Latency kLatencies[] = {
        {"--ncr", &TimingOptions::ncr_, 0, "bytes"},
        {"--read-latency-us", &TimingOptions::read_access_, sim::kUs, "us"},
        {"--write-busy-ms", &TimingOptions::write_busy_, sim::kMs, "ms"},
        {"--ready-after-ms", &TimingOptions::ready_after_, sim::kMs, "ms"},
    };
    const auto it = std::find_if(std::begin(kLatencies), std::end(kLatencies),
                                 [&option](const Latency& l) { return option == l.option; });
    if (it == std::end(kLatencies)) return false;
    const std::string text = cursor.value_for(option);
    this->*(it->field) = it->unit == 0 ? parse_bytes(option, text) : parse_times(option, text, it->unit, it->unit_name);
    // The last of a repeated option is the one in force, and the only one named.
    std::erase_if(overrides_, [&option](const std::string& given) { return given.starts_with(option + ' '); });
    overrides_.push_back(option + ' ' + text);
    return true;
}

sim::CardTiming TimingOptions::timing() const {
    // Works on a copy, so the stored profile keeps its own latencies and repeated calls give the
    // same result.
    sim::CardTiming timing = profile_;
    if (seed_) timing.seed = *seed_;
    if (ncr_) timing.ncr = *ncr_;
    if (read_access_) timing.read_access_ns = *read_access_;
    if (write_busy_) {
        timing.write_busy_ns = *write_busy_;
        timing.long_busy_one_in = 0;  // the busy time asked for, every time
    }
    if (ready_after_) timing.ready_after_ns = *ready_after_;
    return timing;
}

const char* TimingOptions::usage() {
    return "  --card-profile P    card timing: fast (default), envelope (every latency at the SD\n"
           "                      standard's limit) or random (drawn within the limits)\n"
           "  --seed N            seed of the random draws (default 0)\n"
           "  --ncr N             bytes between a command and its R1 (profile fast: 1; at most 1000)\n"
           "  --read-latency-us T read access time before the data token\n"
           "  --write-busy-ms T   busy time of a write\n"
           "  --ready-after-ms T  time from the first initialisation poll to ready\n"
           "                      (a latency is one value, or MIN..MAX drawn each time; at most\n"
           "                      a simulated day)\n";
}

}  // namespace cardlog::tools
