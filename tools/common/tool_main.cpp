#include "tool_main.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "cli_options.h"
#include "default_image.h"
#include "report.h"

namespace cardlog::tools {

namespace {

void print(std::FILE* stream, const std::string& text) { std::fputs(text.c_str(), stream); }

// Uses card.img in the current folder, creating it when it is missing.
void pick_default_image(ToolOptions& options, const std::string& program) {
    options.run.image_path = kDefaultImage;
    std::error_code error;
    if (std::filesystem::exists(options.run.image_path, error)) return;
    create_default_image(options.run.image_path);
    // With --json, standard output carries nothing but the object.
    print(options.json ? stderr : stdout,
          program + ": created " + options.run.image_path +
              " (32 MiB, DOS partition table, one FAT16 partition from sector 2048)\n");
}

bool write_trace(const std::string& path, const std::string& trace) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << trace;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int tool_main(const std::string& program, const std::vector<std::string>& args, const Runner& run) {
    ToolOptions options;
    try {
        options = parse_options(args);
    } catch (const UsageError& error) {
        print(stderr, program + ": " + error.what() + "\n" + usage_text(program));
        return kExitUsage;
    }
    if (options.help) {
        print(stdout, usage_text(program));
        return kExitIdle;
    }
    try {
        if (!options.image_given) pick_default_image(options, program);
    } catch (const std::exception& error) {
        print(stderr, program + ": " + error.what() + "\n");
        return kExitUsage;
    }

    const harness::RunResult result = run(options.run);
    const int code = exit_code(result);
    if (result.end == harness::RunEnd::SetupError || result.end == harness::RunEnd::Crashed) {
        print(stderr, program + ": " + result.stop_reason + "\n");
        return code;
    }
    if (options.trace_file && !write_trace(*options.trace_file, result.trace)) {
        print(stderr, program + ": cannot write the trace to " + *options.trace_file + "\n");
        return kExitUsage;
    }
    const sim::CardTiming& timing = options.run.card.timing;
    print(stdout, options.json ? to_json(result, timing) + "\n" : summary(result, timing));
    if (code == kExitTimeLimit) print(stderr, program + ": " + result.stop_reason + "\n");
    if (code == kExitViolation)
        print(stderr, program + ": the bus checker flagged " + std::to_string(result.violations.size()) +
                          " violation(s)\n");
    return code;
}

}  // namespace cardlog::tools
