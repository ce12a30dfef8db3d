/*
 * Turns the card timing options of a command line into one sim::CardTiming. take() is offered one
 * option at a time, parses its value and stores it apart from the profile; timing() then lays the
 * stored values over the profile. Because the two are joined only at that point, --ncr 3 before
 * --card-profile random has the same effect as after it. A malformed value ends in a UsageError
 * that names the option.
 */
#include "timing_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "usage_error.h"

namespace cardlog::tools {

namespace {

// For an unsigned type from_chars accepts no leading space or sign, and the end test rejects
// trailing text, so "-1", " 5" and "12x" all throw. A number too large for 64 bits throws through
// the error code.
std::uint64_t parse_whole(const std::string& option, const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        throw UsageError(option + " takes a whole number, not '" + text + "'");
    return value;
}

// A non-negative amount of `unit` nanoseconds, as nanoseconds.
std::uint64_t parse_time(const std::string& option, const std::string& text, std::uint64_t unit) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end test rejects trailing text such as "5ms", and isfinite() is needed because NaN
    // passes both comparisons. The upper limit keeps llround() in range: 1e12 with a unit of
    // 1,000,000 gives 1e18, below the 9.2e18 a long long can hold.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0 || value > 1e12)
        throw UsageError(option + " takes a time of 0 or more, not '" + text + "'");
    // Fractions survive down to the nanosecond: 1.5 with a unit of 1000 gives 1500.
    return static_cast<std::uint64_t>(std::llround(value * static_cast<double>(unit)));
}

// "V" or "MIN..MAX", each part read by `parse`.
template <typename Parse>
sim::Latency parse_latency(const std::string& option, const std::string& text, Parse parse) {
    // The text is split at the first "..", so "1..2..3" hands "2..3" to the parser, which rejects
    // it, as it rejects the empty second part of "4..".
    const std::size_t dots = text.find("..");
    if (dots == std::string::npos) return sim::Latency::fixed(parse(option, text));
    const sim::Latency range{parse(option, text.substr(0, dots)), parse(option, text.substr(dots + 2))};
    if (range.max < range.min) throw UsageError(option + " range '" + text + "' ends below its start");
    return range;
}

sim::Latency parse_bytes(const std::string& option, const std::string& text) {
    return parse_latency(option, text, parse_whole);
}

sim::Latency parse_times(const std::string& option, const std::string& text, std::uint64_t unit) {
    return parse_latency(option, text,
                         [unit](const std::string& o, const std::string& t) { return parse_time(o, t, unit); });
}

}  // namespace

bool TimingOptions::take(const std::string& option, ArgCursor& cursor) {
    // Called inside the matching branches only, so an option that is not a timing option leaves
    // the cursor where it was for the caller to try elsewhere.
    const auto value = [&]() { return cursor.value_for(option); };
    if (option == "--card-profile") {
        const std::string name = value();
        const auto profile = sim::card_profile(name);
        if (!profile) throw UsageError("--card-profile takes " + std::string{sim::kCardProfileNames} + ", not '" + name + "'");
        profile_ = *profile;
    } else if (option == "--seed") {
        seed_ = parse_whole(option, value());
    } else if (option == "--ncr") {
        ncr_ = parse_bytes(option, value());
    } else if (option == "--read-latency-us") {
        read_access_ = parse_times(option, value(), sim::kUs);
    } else if (option == "--write-busy-ms") {
        write_busy_ = parse_times(option, value(), sim::kMs);
    } else if (option == "--ready-after-ms") {
        ready_after_ = parse_times(option, value(), sim::kMs);
    } else {
        return false;
    }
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
           "  --ncr N             bytes between a command and its R1 (profile fast: 1)\n"
           "  --read-latency-us T read access time before the data token\n"
           "  --write-busy-ms T   busy time of a write\n"
           "  --ready-after-ms T  time from the first initialisation poll to ready\n"
           "                      (a latency is one value, or MIN..MAX drawn each time)\n";
}

}  // namespace cardlog::tools
