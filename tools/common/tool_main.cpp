#include "tools/common/tool_main.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

#include "sim/run_control.h"
#include "sim/trace.h"
#include "sim/vcd_writer.h"
#include "tools/common/cli_options.h"
#include "tools/common/default_image.h"
#include "tools/common/image_lock.h"
#include "tools/common/output_file.h"
#include "tools/common/report.h"
#include "tools/common/volume_check.h"

namespace cardlog::tools {

namespace {

void print(std::FILE* stream, const std::string& text) { std::fputs(text.c_str(), stream); }

// Creates card.img in the current folder when it is missing; `notes` is
// where the tool says so.
void create_default_image_if_missing(const std::string& path, const std::string& program, std::FILE* notes) {
    std::error_code error;
    if (std::filesystem::exists(path, error)) return;
    create_default_image(path);
    print(notes,
          program + ": created " + path + " (32 MiB, DOS partition table, one FAT16 partition from sector 2048)\n");
}

// The run's outputs besides the card, opened before it starts.
struct Outputs {
    std::optional<OutputFile> trace;
    std::optional<OutputFile> vcd;

    // Throws UsageError for a path that cannot take its output.
    bool trace_times = false;

    explicit Outputs(const ToolOptions& options) : trace_times(options.run.trace_times) {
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

    // Writes the trace and puts both files in place; the error, "" when none.
    std::string finish(const harness::RunResult& result) {
        if (vcd && !result.vcd_error.empty()) return "cannot write the VCD to " + vcd->path() + ": " + result.vcd_error;
        if (trace) {
            std::string text = result.trace;
            // A run that stopped short says so last: its last command may be cut.
            if (result.end != harness::RunEnd::Idle)
                text += sim::trace_end_line(static_cast<std::uint64_t>(std::llround(result.sim_seconds * 1e9)),
                                            trace_times, result.stop_reason);
            if (const std::string error = trace->write(text); !error.empty())
                return "cannot write the trace to " + trace->path() + ": " + error;
        }
        for (OutputFile* file : {trace ? &*trace : nullptr, vcd ? &*vcd : nullptr}) {
            if (file == nullptr) continue;
            if (const std::string error = file->commit(); !error.empty())
                return "cannot put " + file->path() + " in place: " + error;
        }
        return {};
    }
};

// A card that answered without a volume mounted: the tool reads the image
// and says why.
bool volume_refused(const harness::RunResult& result) {
    // The low four bits tell that a card answered, the high four that a volume was mounted: 0x02
    // is a refused volume, 0x12 a mounted one, and 0x00 no card at all, which is not a matter for
    // the image check.
    return (result.card_type & 0x0F) != 0 && (result.card_type & 0xF0) == 0;
}

std::string unfired_text(const harness::RunResult& result, const RunNotes& notes) {
    std::string which;
    for (std::size_t i = 0; i < result.faults.size(); ++i) {
        // Faults and option texts are matched by index. A fault without a text is left out of the
        // list, though the count below comes from the result and does not depend on the texts.
        if (result.faults[i].fired || i >= notes.fault_options.size()) continue;
        which += (which.empty() ? "" : ", ") + notes.fault_options[i];
    }
    return std::to_string(unfired_faults(result)) + " injected fault(s) never fired (" + which +
           "): the run did not test what was asked; --allow-unfired lets such a run pass\n";
}

}  // namespace

int tool_main(const std::string& program, const std::vector<std::string>& args, const Runner& run,
              const std::string& own_options) {
    ToolOptions options;
    try {
        options = parse_options(args);
    } catch (const UsageError& error) {
        print(stderr, program + ": " + error.what() + " (see " + program + " --help)\n");
        return kExitUsage;
    }
    if (options.help) {
        print(stdout, usage_text(program, own_options));
        return kExitIdle;
    }
    if (!options.image_given) options.run.image_path = kDefaultImage;
    sim::catch_interrupts();

    std::optional<Outputs> outputs;
    std::optional<ImageLock> lock;
    try {
        outputs.emplace(options);
        // The summary (or JSON) is an output too: a stream that takes nothing is refused now.
        const bool report_on_stderr = outputs->own_stdout();
        if (const std::string why = refused_stream(report_on_stderr ? STDERR_FILENO : STDOUT_FILENO); !why.empty())
            throw UsageError(std::string(options.json ? "the JSON object" : "the summary") + " cannot go to " +
                             (report_on_stderr ? "standard error" : "standard output") + ": it is " + why);
        // With --json, standard output carries nothing but the object.
        const bool quiet_stdout = options.json || outputs->own_stdout();
        if (!options.image_given)
            create_default_image_if_missing(options.run.image_path, program, quiet_stdout ? stderr : stdout);
        lock.emplace(options.run.image_path);
    } catch (const std::exception& error) {
        print(stderr, program + ": " + error.what() + "\n");
        return kExitUsage;
    }
    const bool byte_addressed = options.run.card.kind != sim::CardKind::Sdhc;
    RunNotes notes;
    notes.fault_options = options.fault_options;
    notes.timing_overrides = options.timing_overrides;
    notes.allow_unfired = options.run.allow_unfired_faults;
    notes.warnings = check_volume(options.run.image_path, byte_addressed).warnings;
    for (const std::string& warning : notes.warnings) print(stderr, program + ": warning: " + warning + "\n");
    if (outputs->vcd) options.run.vcd_fd = outputs->vcd->fd();
    options.run.progress_name = program;
    std::FILE* report = outputs->own_stdout() ? stderr : stdout;

    const harness::RunResult result = run(options.run);
    const int code = exit_code(result, options.run.allow_unfired_faults);
    if (result.end == harness::RunEnd::SetupError || result.end == harness::RunEnd::Crashed) {
        print(stderr, program + ": " + result.stop_reason + "\n");
        return code;
    }
    if (const std::string error = outputs->finish(result); !error.empty()) {
        print(stderr, program + ": " + error + "\n");
        return kExitUsage;
    }
    if (volume_refused(result)) notes.volume_refusal = check_volume(options.run.image_path, byte_addressed).refusal;
    const sim::CardTiming& timing = options.run.card.timing;
    print(report, options.json ? to_json(result, timing, notes) + "\n" : summary(result, timing, notes));
    if (std::fflush(report) != 0) {  // a full file system, say
        print(stderr, program + ": cannot write the " + (options.json ? "JSON object" : "summary") + "\n");
        return kExitUsage;
    }
    if (!result.vcd_note.empty()) print(stderr, program + ": " + result.vcd_note + "\n");
    if (code == kExitInterrupted || code == kExitTimeLimit) print(stderr, program + ": " + result.stop_reason + "\n");
    if (code == kExitViolation)
        print(stderr,
              program + ": the bus checker flagged " + std::to_string(result.violations.size()) + " violation(s)\n");
    if (code == kExitUnfired) print(stderr, program + ": " + unfired_text(result, notes));
    if (code == kExitFileCalls)
        print(stderr, program + ": the application's file calls failed: " + result.file_failure + "\n");
    return code;
}

}  // namespace cardlog::tools
