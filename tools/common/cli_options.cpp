/*
 * Turns the argument vector into one ToolOptions and builds the usage text. An ArgCursor hands out
 * one option at a time, and three takers are asked in turn whether it is theirs: the output
 * options, FaultOptions, then TimingOptions; what none of them claims is matched in
 * parse_options() itself. Settings that depend on several options wait until the loop is done, so
 * that their order on the command line does not matter. The first argument that cannot be used
 * ends the parse with a UsageError.
 */
#include "tools/common/cli_options.h"

#include <charconv>
#include <limits>

#include "tools/common/arg_cursor.h"
#include "tools/common/fault_options.h"
#include "tools/common/number_options.h"
#include "tools/common/timing_options.h"

namespace cardlog::tools {

namespace {

double parse_seconds(const std::string& option, const std::string& text) {
    const std::optional<double> value = decimal_number(text);
    // 86400 itself passes, 0 does not. The message spells out the limit that kMaxTimeLimitSeconds
    // holds, so the two change together.
    if (!value || *value <= 0 || *value > kMaxTimeLimitSeconds)
        throw UsageError(option + " takes a positive number of seconds up to 86400 (a simulated day), not '" + text +
                         "'");
    return *value;
}

// A size in bytes, with K, M or G for units of 1024, 1024^2, 1024^3.
std::uint64_t parse_size(const std::string& option, const std::string& text) {
    std::uint64_t value = 0;
    // from_chars stops at the first character that is no digit, and what is left is the unit:
    // "256M" gives 256 and "M". For an unsigned value it takes no minus sign, so "-1" is an error
    // and not a huge number.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const std::string unit(end, text.data() + text.size());
    const int shift = unit.empty() ? 0 : unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : -1;
    constexpr std::uint64_t kLeast = 4096;
    // The order of the tests counts: shift is -1 for an unknown unit and must be ruled out before
    // anything is shifted by it, and the overflow test must pass before value << shift means
    // anything. With G the largest value is 2^34 - 1. "4K" is 4096 and passes, "3K" is 3072 and
    // does not.
    if (text.empty() || error != std::errc{} || shift < 0 || value > (~std::uint64_t{0} >> shift) ||
        (value << shift) < kLeast)
        throw UsageError(option + " takes a size of at least 4096 bytes (K, M, G: units of 1024), not '" + text + "'");
    return value << shift;
}

// The options that say what the run writes besides the card.
bool take_output_option(const std::string& option, ArgCursor& cursor, ToolOptions& options) {
    if (option == "--trace") {
        options.trace_file = cursor.value_for(option);
    } else if (option == "--trace-times") {
        // A flag does not ask the cursor for a value; if one came with it ("--trace-times=x"), the
        // cursor's next() throws.
        options.run.trace_times = true;
    } else if (option == "--trace-data") {
        const std::string amount = cursor.value_for(option);
        if (amount != "preview" && amount != "full")
            throw UsageError("--trace-data takes preview or full, not '" + amount + "'");
        options.run.full_trace_data = amount == "full";
    } else if (option == "--vcd") {
        options.vcd_file = cursor.value_for(option);
    } else if (option == "--vcd-limit") {
        options.run.vcd_limit_bytes = parse_size(option, cursor.value_for(option));
    } else if (option == "--json") {
        options.json = true;
    } else {
        // Nothing has been taken from the cursor here, so the next taker can still ask for the
        // option's value.
        return false;
    }
    return true;
}

}  // namespace

ToolOptions parse_options(const std::vector<std::string>& args) {
    ToolOptions options;
    TimingOptions timing;
    ArgCursor cursor(args);
    FaultOptions faults;
    // done() stays false while an "=value" is unused, so a trailing "--json=1" goes round once
    // more and next() refuses it instead of dropping it.
    while (!cursor.done()) {
        const std::string option = cursor.next();
        if (take_output_option(option, cursor, options) || faults.take(option, cursor) || timing.take(option, cursor))
            continue;
        if (option == "--image") {
            options.run.image_path = cursor.value_for(option);
            // An empty path stands for no --image at all in ToolOptions, so "--image=" must not
            // pass as a file name.
            if (options.run.image_path.empty()) throw UsageError("--image needs a file name");
            options.image_given = true;
        } else if (option == "--card") {
            const std::string kind = cursor.value_for(option);
            const auto parsed = sim::parse_card_kind(kind);
            if (!parsed) throw UsageError("--card takes sd, sd2, mmc, sdhc or none, not '" + kind + "'");
            options.run.card.kind = *parsed;
        } else if (option == "--ready-after") {
            options.run.card.ready_after_polls = static_cast<unsigned>(
                parse_whole(option, cursor.value_for(option), std::numeric_limits<unsigned>::max()));
        } else if (option == "--time-limit") {
            options.run.time_limit_s = parse_seconds(option, cursor.value_for(option));
        } else if (option == "--allow-unfired") {
            options.run.allow_unfired_faults = true;
        } else if (option == "--help" || option == "-h") {
            // The parse goes on after --help, so a bad option later on the line still throws.
            options.help = true;
        } else {
            throw UsageError(option.starts_with("-") ? "unknown option '" + option + "'"
                                                     : "unexpected argument '" + option + "' (options start with --)");
        }
    }
    cursor.check_value_used();
    // The --power-cut-torn option may come before the --power-cut-after it needs, so apply() can
    // check the pair only now. apply() and texts() both put the power cut last, which keeps
    // fault_options in the order of run.faults.
    faults.apply(options.run);
    options.fault_options = faults.texts();
    options.run.collect_trace = options.trace_file.has_value();
    // An optional without a value never equals "-", so leaving out either option passes.
    if (options.trace_file == "-" && options.vcd_file == "-")
        throw UsageError("--trace - and --vcd - cannot both go to standard output");
    options.run.card.timing = timing.timing();
    options.timing_overrides = timing.overrides();
    return options;
}

std::string usage_text(const std::string& program, const std::string& own_options) {
    // With own_options, the shared options start on a line of their own. Defaults and limits
    // appear below as plain text, so a change to one of them elsewhere needs a change here too.
    return "usage: " + program + (own_options.empty() ? "" : " " + own_options + "\n      ") +
           " [--image FILE] [--card sd|sd2|mmc|sdhc|none] [--ready-after N]\n"
           "       [--card-profile fast|envelope|random] [--seed N] [--ncr N]\n"
           "       [--read-latency-us T] [--write-busy-ms T] [--ready-after-ms T]\n"
           "       [--time-limit SECONDS] [--trace FILE|-] [--trace-times] [--trace-data preview|full]\n"
           "       [--vcd FILE|-] [--vcd-limit SIZE] [--json] [--fault FAULT]...\n"
           "       [--power-cut-after BYTE [--power-cut-torn]] [--allow-unfired]\n"
           "Runs the firmware's main sequence against a disk image served by a simulated card\n"
           "(the image is modified in place). Without --image, card.img in the current folder\n"
           "is used, and created as a 32 MiB card with one FAT16 partition when it is missing.\n"
           "  --card KIND         card in the slot (default sd): sd (SD v1), sd2 (SD v2, standard\n"
           "                      capacity), mmc, sdhc (SDHC/SDXC, block-addressed, as large as\n"
           "                      the image), none (empty slot)\n"
           "  --ready-after N     initialisation polls answered 'idle' before 'ready' (default 2)\n" +
           std::string{TimingOptions::usage()} +
           "  --time-limit S      simulated seconds before the run is stopped (default 600,\n"
           "                      at most 86400)\n"
           "  --trace FILE        write the decoded bus trace to FILE (-: standard output, the\n"
           "                      summary then goes to standard error)\n"
           "  --trace-times       trace lines carry the simulated time\n"
           "  --trace-data full   trace lines show every data byte (default preview: the first 4)\n"
           "  --vcd FILE          write the bus signals as a Value Change Dump (logic analyser)\n"
           "  --vcd-limit SIZE    largest VCD file (default 256M; K, M, G: units of 1024); the\n"
           "                      value changes stop there, with a note\n"
           "  --json              print one JSON object instead of the summary\n" +
           fault_usage_text() +
           "  --allow-unfired     a fault or power cut that never fired does not set the exit status\n"
           "Options take their value as the next argument or after '=' (--image=card.img).\n"
           "Exit status: 0 idle loop reached, no violation; 1 the simulation failed; 2 bad\n"
           "usage, unusable or locked image, or output file; 3 time limit ran out first (or\n"
           "the firmware hung); 4 the bus checker flagged a violation; 5 idle loop reached,\n"
           "but the application's file calls failed; 6 a fault or power cut never fired;\n"
           "130 interrupted (SIGINT, SIGTERM): the outputs hold the run so far.\n";
}

}  // namespace cardlog::tools
