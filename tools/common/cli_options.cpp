#include "cli_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "timing_options.h"

namespace cardlog::tools {

namespace {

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

unsigned parse_count(const std::string& option, const std::string& text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        throw UsageError(option + " takes a whole number, not '" + text + "'");
    return value;
}

double parse_seconds(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0)
        throw UsageError(option + " takes a positive number of seconds, not '" + text + "'");
    return value;
}

}  // namespace

ToolOptions parse_options(const std::vector<std::string>& args) {
    ToolOptions options;
    TimingOptions timing;
    ArgCursor cursor(args);
    while (!cursor.done()) {
        const std::string& option = cursor.next();
        if (timing.take(option, [&]() -> const std::string& { return cursor.value_for(option); })) {
            continue;
        }
        if (option == "--image") {
            options.run.image_path = cursor.value_for(option);
            if (options.run.image_path.empty()) throw UsageError("--image needs a file name");
            options.image_given = true;
        } else if (option == "--card") {
            const std::string& kind = cursor.value_for(option);
            const auto parsed = sim::parse_card_kind(kind);
            if (!parsed) throw UsageError("--card takes sd, mmc, sdhc or none, not '" + kind + "'");
            options.run.card.kind = *parsed;
        } else if (option == "--ready-after") {
            options.run.card.ready_after_polls = parse_count(option, cursor.value_for(option));
        } else if (option == "--time-limit") {
            options.run.time_limit_s = parse_seconds(option, cursor.value_for(option));
        } else if (option == "--trace") {
            options.trace_file = cursor.value_for(option);
        } else if (option == "--trace-times") {
            options.run.trace_times = true;
        } else if (option == "--json") {
            options.json = true;
        } else if (option == "--help" || option == "-h") {
            options.help = true;
        } else {
            throw UsageError("unknown option '" + option + "'");
        }
    }
    options.run.collect_trace = options.trace_file.has_value();
    options.run.card.timing = timing.timing();
    return options;
}

std::string usage_text(const std::string& program) {
    return "usage: " + program +
           " [--image FILE] [--card sd|mmc|sdhc|none] [--ready-after N]\n"
           "       [--card-profile fast|envelope|random] [--seed N] [--ncr N]\n"
           "       [--read-latency-us T] [--write-busy-ms T] [--ready-after-ms T]\n"
           "       [--time-limit SECONDS] [--trace FILE] [--trace-times] [--json]\n"
           "Runs the firmware's main sequence against a disk image served by a simulated card\n"
           "(the image is modified in place). Without --image, card.img in the current folder\n"
           "is used, and created as a 32 MiB card with one FAT16 partition when it is missing.\n"
           "  --card KIND         card in the slot (default sd)\n"
           "  --ready-after N     initialisation polls answered 'idle' before 'ready' (default 2)\n" +
           std::string{TimingOptions::usage()} +
           "  --time-limit S      simulated seconds before the run is stopped (default 600)\n"
           "  --trace FILE        write the decoded bus trace to FILE\n"
           "  --trace-times       trace lines carry the simulated time\n"
           "  --json              print one JSON object instead of the summary\n"
           "Exit status: 0 idle loop reached, no violation; 2 bad usage or unusable image;\n"
           "3 time limit ran out first; 4 the bus checker flagged a violation.\n";
}

}  // namespace cardlog::tools
