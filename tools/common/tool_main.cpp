#include "tool_main.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

#include "cli_options.h"
#include "default_image.h"
#include "output_file.h"
#include "report.h"
#include "vcd_writer.h"

namespace cardlog::tools {

namespace {

void print(std::FILE* stream, const std::string& text) { std::fputs(text.c_str(), stream); }

// Creates card.img in the current folder when it is missing; `notes` is
// where the tool says so.
void create_default_image_if_missing(const std::string& path, const std::string& program, std::FILE* notes) {
    std::error_code error;
    if (std::filesystem::exists(path, error)) return;
    create_default_image(path);
    print(notes, program + ": created " + path +
                     " (32 MiB, DOS partition table, one FAT16 partition from sector 2048)\n");
}

// The run's outputs besides the card, opened before it starts.
struct Outputs {
    std::optional<OutputFile> trace;
    std::optional<OutputFile> vcd;

    // Throws UsageError for a path that cannot take its output.
    explicit Outputs(const ToolOptions& options) {
        if (options.trace_file) trace.emplace(*options.trace_file, "the trace", options.run.image_path);
        if (options.vcd_file) {
            std::vector<const OutputFile*> others;
            if (trace) others.push_back(&*trace);
            vcd.emplace(*options.vcd_file, "the VCD", options.run.image_path, others);
            // The header goes out now: a file that takes no data is found before the run.
            if (const std::string error = vcd->write(sim::vcd_header()); !error.empty())
                throw UsageError("cannot write the VCD to " + vcd->path() + ": " + error);
        }
    }
    // The summary goes to standard error when an output has standard output.
    bool own_stdout() const { return (trace && trace->is_stdout()) || (vcd && vcd->is_stdout()); }
};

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
    if (!options.image_given) options.run.image_path = kDefaultImage;

    std::optional<Outputs> outputs;
    try {
        outputs.emplace(options);
        // With --json, standard output carries nothing but the object.
        const bool quiet_stdout = options.json || outputs->own_stdout();
        if (!options.image_given) create_default_image_if_missing(options.run.image_path, program,
                                                                  quiet_stdout ? stderr : stdout);
    } catch (const std::exception& error) {
        print(stderr, program + ": " + error.what() + "\n");
        return kExitUsage;
    }
    if (outputs->vcd) options.run.vcd_fd = outputs->vcd->fd();
    std::FILE* report = outputs->own_stdout() ? stderr : stdout;

    const harness::RunResult result = run(options.run);
    const int code = exit_code(result);
    if (result.end == harness::RunEnd::SetupError || result.end == harness::RunEnd::Crashed) {
        print(stderr, program + ": " + result.stop_reason + "\n");
        return code;
    }
    if (!result.vcd_error.empty()) {
        print(stderr, program + ": cannot write the VCD to " + outputs->vcd->path() + ": " + result.vcd_error + "\n");
        return kExitUsage;
    }
    if (outputs->trace) {
        if (const std::string error = outputs->trace->write(result.trace); !error.empty()) {
            print(stderr, program + ": cannot write the trace to " + outputs->trace->path() + ": " + error + "\n");
            return kExitUsage;
        }
    }
    const sim::CardTiming& timing = options.run.card.timing;
    print(report, options.json ? to_json(result, timing) + "\n" : summary(result, timing));
    if (code == kExitTimeLimit) print(stderr, program + ": " + result.stop_reason + "\n");
    if (code == kExitViolation)
        print(stderr, program + ": the bus checker flagged " + std::to_string(result.violations.size()) +
                          " violation(s)\n");
    if (code == kExitFileCalls)
        print(stderr, program + ": the application's file calls failed: " + result.file_failure + "\n");
    return code;
}

}  // namespace cardlog::tools
