// cardlog-check: judges a logic-analyser capture of the card's SPI lines
// with the trace decoder and the bus checker of the simulation.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/check/capture_check.h"
#include "tools/check/channels.h"
#include "tools/check/check_report.h"
#include "tools/common/arg_cursor.h"
#include "tools/common/output_file.h"
#include "tools/common/process.h"
#include "tools/common/report.h"

namespace {

using namespace cardlog;

constexpr const char* kProgram = "cardlog-check";

// Filled by parse() alone and read-only afterwards. An unset trace_file means no trace is written,
// and unset channel names leave the choice to find_channels().
struct Options {
    std::string capture;
    check::ChannelNames names;
    check::CheckOptions check;
    std::optional<std::string> trace_file;
    bool trace_times = false;
    bool json = false;
    bool help = false;
};

const char* kUsage =
    "usage: cardlog-check CAPTURE [options]\n"
    "  CAPTURE               a VCD (sigrok-cli -O vcd, PulseView, cardlog-sim --vcd), or a sigrok\n"
    "                        session (.sr) when sigrok-cli is installed\n"
    "  --cs NAME --sclk NAME --mosi NAME --miso NAME\n"
    "                        the SPI lines (default: found by their usual names)\n"
    "  --eth-cs NAME         another chip-select on the same lines (default: ETH_CS when there)\n"
    "  --cs-active-high      the card's chip-select is active high\n"
    "  --mode N              SPI mode 0 to 3 (default 0)\n"
    "  --power-up            the capture starts when the card gets power\n"
    "  --min-pulse NS        a clock pulse shorter than NS ns is a glitch (default 10)\n"
    "  --trace FILE|-        the decoded trace (cardlog-sim's format)\n"
    "  --trace-times         trace lines start with the capture time\n"
    "  --trace-data preview|full\n"
    "  --json                one JSON object instead of the summary\n"
    "exit status: 0 clean, 4 violations, 2 bad usage or a capture that cannot be used\n";

unsigned number_of(const std::string& option, const std::string& text, unsigned max) {
    char* end = nullptr;
    // strtoul stops at the first character that is no digit, so "3x" leaves end on the x and is
    // refused. Empty text leaves end on the terminator and would pass as 0, hence its own test. A
    // number too large for unsigned long comes back as the type's maximum, which is above both
    // limits used here.
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value > max)
        throw tools::UsageError(option + " takes a number from 0 to " + std::to_string(max) + ", not \"" + text + "\"");
    return static_cast<unsigned>(value);
}

Options parse(const std::vector<std::string>& args) {
    Options o;
    tools::ArgCursor cursor(args);
    while (!cursor.done()) {
        const std::string option = cursor.next();
        // An option given twice keeps its last value, whereas a second capture is an error. The
        // test for a leading dash must stay below the known options, or it would refuse them all;
        // a lone "-" gets past it and is taken as the capture's name.
        if (option == "--cs")
            o.names.cs = cursor.value_for(option);
        else if (option == "--sclk")
            o.names.sclk = cursor.value_for(option);
        else if (option == "--mosi")
            o.names.mosi = cursor.value_for(option);
        else if (option == "--miso")
            o.names.miso = cursor.value_for(option);
        else if (option == "--eth-cs")
            o.names.eth_cs = cursor.value_for(option);
        else if (option == "--cs-active-high")
            o.check.spi.cs_active_high = true;
        else if (option == "--mode")
            o.check.spi.mode = number_of(option, cursor.value_for(option), 3);
        else if (option == "--power-up")
            o.check.from_power_up = true;
        else if (option == "--min-pulse")
            o.check.spi.min_pulse_ns = number_of(option, cursor.value_for(option), 1000000000);
        else if (option == "--trace")
            o.trace_file = cursor.value_for(option);
        else if (option == "--trace-times")
            o.trace_times = true;
        else if (option == "--trace-data") {
            const std::string value = cursor.value_for(option);
            if (value != "preview" && value != "full") throw tools::UsageError("--trace-data takes preview or full");
            // The value was checked just above, so anything but "full" is "preview" here.
            o.check.full_data = value == "full";
        } else if (option == "--json")
            o.json = true;
        else if (option == "--help" || option == "-h")
            o.help = true;
        else if (option.starts_with("-") && option != "-")
            throw tools::UsageError("unknown option " + option);
        else if (!o.capture.empty())
            throw tools::UsageError("one capture at a time (" + o.capture + ", " + option + ")");
        else
            o.capture = option;
        cursor.check_value_used();
    }
    // Asking for help excuses a missing capture, but a bad option beside --help has already thrown
    // by now.
    if (o.capture.empty() && !o.help) throw tools::UsageError("no capture given");
    return o;
}

// A sigrok session file, converted to a VCD in a folder of its own by
// sigrok-cli (removed again when this goes).
class SessionAsVcd {
public:
    explicit SessionAsVcd(const std::string& session) {
        const std::optional<std::string> sigrok = tools::find_program("sigrok-cli");
        if (!sigrok) throw std::runtime_error("a .sr session needs sigrok-cli (Debian package sigrok-cli), or a VCD");
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal. The new folder is accessible to the current user only.
        char folder[] = "/tmp/cardlog-check.XXXXXX";
        if (mkdtemp(folder) == nullptr) throw std::runtime_error("cannot make a folder for the converted session");
        folder_ = folder;
        vcd_ = folder_ + "/capture.vcd";
        tools::ProgramOptions options;
        options.output = tools::ProgramOutput::Captured;
        const tools::ProgramRun run = tools::run_program({*sigrok, "-i", session, "-O", "vcd", "-o", vcd_}, options);
        if (!run.ok()) {
            // Only the first line of sigrok-cli's error output is quoted, to keep the message to
            // one line. Without a line break find() gives npos and substr() takes the whole text.
            const std::string why = run.err.substr(0, run.err.find('\n'));
            throw std::runtime_error("sigrok-cli could not read " + session + (why.empty() ? "" : ": " + why));
        }
    }
    ~SessionAsVcd() {
        std::error_code ignored;  // a folder left in /tmp does no harm
        std::filesystem::remove_all(folder_, ignored);
    }
    // A copy would name the same folder, and whichever object went first would delete the VCD
    // under the other.
    SessionAsVcd(const SessionAsVcd&) = delete;
    SessionAsVcd& operator=(const SessionAsVcd&) = delete;
    const std::string& vcd() const { return vcd_; }

private:
    std::string folder_, vcd_;
};

std::string channels_text(const std::vector<check::VcdSignal>& signals, const check::BusSignals& bus,
                          const check::SpiOptions& spi) {
    // The index must not be negative, as the cast would turn -1 into a huge position. The four
    // card lines are therefore expected to be set by find_channels(), and only eth_cs is tested
    // before use.
    const auto name = [&](int i) { return signals[static_cast<std::size_t>(i)].path; };
    std::string text = "cs=" + name(bus.cs) + (spi.cs_active_high ? " (active high)" : " (active low)") +
                       ", sclk=" + name(bus.sclk) + ", mosi=" + name(bus.mosi) + ", miso=" + name(bus.miso);
    if (bus.eth_cs >= 0) text += ", eth_cs=" + name(bus.eth_cs);
    return text + ", SPI mode " + std::to_string(spi.mode);
}

int run(const Options& o) {
    // Declared first so that it is destroyed last: the converted VCD's folder goes only after the
    // file below has been closed. emplace() builds the object in place, since it cannot be copied
    // or moved.
    std::optional<SessionAsVcd> session;
    std::string path = o.capture;
    if (path.ends_with(".sr")) {
        session.emplace(path);
        path = session->vcd();
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // Names the capture as the user gave it, not the converted file's temporary path; the report
    // does the same.
    if (file == nullptr) throw std::runtime_error("cannot open " + o.capture);
    struct Closer {
        std::FILE* f;
        ~Closer() { (void)std::fclose(f); }  // read only: nothing to lose
    } closer{file};
    std::optional<tools::OutputFile> trace;
    if (o.trace_file) trace.emplace(*o.trace_file, "the trace", o.capture);
    // The reader's constructor has already read the declarations, so signals() is complete before
    // the channels are looked up. The value changes are left for check_capture().
    check::VcdReader reader(file);
    const check::BusSignals bus = check::find_channels(reader.signals(), o.names);
    const check::CheckResult result = check::check_capture(reader, bus, o.check);
    const check::CaptureInfo info{o.capture, channels_text(reader.signals(), bus, o.check.spi)};
    std::FILE* report = stdout;
    if (trace) {
        // With the trace on stdout the report moves to stderr, JSON included, so the two never mix
        // in one stream.
        if (trace->is_stdout()) report = stderr;
        std::string error = trace->write(o.trace_times ? result.trace_with_times : result.trace);
        // The trace is committed before the report is printed, and commit() is tried only after a
        // write without error. Either failure throws, so no report appears beside a trace that
        // could not be written.
        if (error.empty()) error = trace->commit();
        if (!error.empty()) throw std::runtime_error("cannot write the trace to " + trace->path() + ": " + error);
    }
    std::fputs((o.json ? check::check_json(result, info) + "\n" : check::check_summary(result, info)).c_str(), report);
    const int code = check::check_exit_code(result);
    // Goes to stderr in both output modes, so the JSON on stdout stays a single parsable object.
    if (code != 0)
        std::fprintf(stderr, "%s: the bus checker flagged %zu violation(s)\n", kProgram, result.violations.size());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const tools::UsageError& error) {
        std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, error.what(), kProgram);
        return tools::kExitUsage;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return tools::kExitIdle;
    }
    // Usage errors can still arise here, for instance when find_channels() finds no match for a
    // line, and they get the hint to --help that other failures lack. Both handlers fall through
    // to the same exit status, which keeps a capture that could not be judged apart from one with
    // violations.
    try {
        return run(options);
    } catch (const tools::UsageError& error) {
        std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, error.what(), kProgram);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    }
    return tools::kExitUsage;
}
