/*
 * Parses the options that make the simulated card misbehave and adds the result to the run.
 * FaultOptions::take() claims an option and keeps what it says; a --fault value goes through
 * parse_fault(), which has FaultText split it at its punctuation, finds the kind and then checks
 * the parameters this kind takes. The power cut is kept apart, as its two options may come in
 * either order, and joins the other faults in apply(), which is to be called after the last
 * take(). Malformed values leave as UsageError.
 */
#include "tools/common/fault_options.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/card_faults.h"
#include "sim/sd_commands.h"
#include "sim/sd_protocol.h"
#include "tools/common/cli_options.h"
#include "tools/common/number_options.h"

namespace cardlog::tools {

namespace {

using Kind = sim::Fault::Kind;

// Kinds that --fault names (a power cut has options of its own).
constexpr Kind kFaultKinds[] = {Kind::NoR1,    Kind::NoDataToken, Kind::RejectWrite, Kind::LongBusy,
                                Kind::ErrorR1, Kind::ErrorToken,  Kind::BadDataCrc};

// Some kinds take no command in their text and get it from here: a bad data CRC belongs to the
// read, a refused or long write to the write.
constexpr int kReadBlock = 17;
constexpr int kWriteBlock = 24;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

template <typename Number>
std::optional<Number> whole_number(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be the number: "12x" stops early, an empty text has no digits, and a
    // value too large for Number is an error. from_chars skips no blanks and takes a minus sign
    // only for a signed Number.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Decimal, or hexadecimal after 0x.
template <typename Number>
std::optional<Number> decimal_or_hex(std::string_view text) {
    // "0x" alone is too short for this branch and fails as a decimal number, at the x.
    if (text.size() > 2 && (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X"))
        return whole_number<Number>(text.substr(2), 16);
    return whole_number<Number>(text, 10);
}

// A --fault value taken apart: kind[:param[:param]][@ADDR][#K].
struct FaultText {
    std::string whole;  // as given, for messages
    std::string kind;
    std::vector<std::string> params;
    std::optional<std::string> address, nth;

    explicit FaultText(const std::string& text) : whole(text) {
        std::string rest = text;
        // The suffixes are cut off from the right, so that only the kind and its parameters are
        // left to split at colons. "error-r1:CMD17:04@0x800#2" gives nth "2", address "0x800",
        // kind "error-r1" and params "CMD17" and "04". The order is fixed: "#2@5" makes nth "2@5",
        // which parse_fault() refuses.
        if (const auto hash = rest.rfind('#'); hash != std::string::npos) {
            nth = rest.substr(hash + 1);
            rest.erase(hash);
        }
        if (const auto at = rest.rfind('@'); at != std::string::npos) {
            address = rest.substr(at + 1);
            rest.erase(at);
        }
        std::size_t from = 0;
        for (std::size_t colon; (colon = rest.find(':', from)) != std::string::npos; from = colon + 1)
            params.push_back(rest.substr(from, colon - from));
        // The piece after the last colon, or the whole text without one, so params is never empty
        // when front() is read. A trailing colon leaves an empty parameter, which expect_params()
        // counts.
        params.push_back(rest.substr(from));
        kind = params.front();
        params.erase(params.begin());
    }

    // Does not return, which lets callers use an optional right after the test that calls this,
    // and lets kind_named() end without a return.
    [[noreturn]] void bad(const std::string& why) const { throw UsageError("--fault " + whole + ": " + why); }
};

Kind kind_named(const FaultText& f) {
    for (const Kind kind : kFaultKinds) {
        if (f.kind == sim::fault_kind_name(kind)) return kind;
    }
    std::string known;
    for (const Kind kind : kFaultKinds) known += std::string(known.empty() ? "" : ", ") + sim::fault_kind_name(kind);
    f.bad("unknown fault kind '" + f.kind + "' (known: " + known + ")");
}

int command_index(const FaultText& f, const std::string& text) {
    const std::string name = lower(text);
    // The number is read as an int, so "CMD-1" parses as -1 and is refused by the range test. A
    // command index has six bits on the bus, hence the limit of 63.
    const auto index = name.starts_with("cmd") ? whole_number<int>(std::string_view(name).substr(3), 10) : std::nullopt;
    if (!index || *index < 0 || *index > 63) f.bad("'" + text + "' is no command name (CMD0 .. CMD63)");
    return *index;
}

// A command parameter of a kind that only a read can meet.
void read_command(const FaultText& f, const std::string& text) {
    if (command_index(f, text) != kReadBlock) f.bad("only a read (CMD17) has a data phase to fault");
}

std::uint8_t hex_byte(const FaultText& f, const std::string& text, const char* what) {
    const std::string digits = lower(text).starts_with("0x") ? text.substr(2) : text;
    // Two digits hold at most ff, so the cast below loses nothing; "100" is refused rather than
    // cut to 00. The 0x is optional: "0x0B", "0b" and "b" are the same byte.
    const auto value = digits.size() <= 2 ? whole_number<unsigned>(digits, 16) : std::nullopt;
    if (!value) f.bad("'" + text + "' is no hex byte for " + what);
    return static_cast<std::uint8_t>(*value);
}

// A busy time of up to a simulated day (the longest run), in busy bytes.
std::uint64_t busy_bytes(const FaultText& f, const std::string& text) {
    const std::optional<double> ms = decimal_number(text);
    if (!ms || *ms <= 0 || *ms > kMaxTimeLimitSeconds * 1000)
        f.bad("'" + text + "' is no number of milliseconds above 0 and up to 86400000 (a simulated day)");
    // Rounded up, so that a part of a busy byte counts as a whole one.
    return static_cast<std::uint64_t>(std::ceil(*ms * static_cast<double>(kBusyBytesPerMs)));
}

// An R1 that the card sends the command when nothing is wrong is no fault:
// 01 (idle, no error bit) is all CMD0 ever answers, and all that CMD1,
// CMD55, ACMD41 and CMD59 (R1 alone, taken while idle) answer during
// identification, the only time the driver sends them.
void refuse_normal_r1(const FaultText& f, int command, std::uint8_t r1) {
    if (r1 != sim::sd::kIdle) return;
    // A --fault value says CMDn without telling CMD from ACMD, so both readings of the number are
    // looked up, and either one can refuse it.
    for (const bool app : {false, true}) {
        const sim::sd::Command& c = sim::sd::command(command, app);
        if (c.op != sim::sd::Op::Unknown && c.allowed_while_idle && c.response == sim::sd::Response::R1)
            f.bad("R1 01 (idle, no error bit) is the card's normal answer to " + sim::sd::command_name(command, app) +
                  ": the fault would test nothing; give an R1 with an error bit (02 .. 7f)");
    }
}

// Must run before a case of parse_fault() indexes params, as the cases do so without a test of
// their own.
void expect_params(const FaultText& f, std::size_t count, const std::string& form) {
    if (f.params.size() != count) f.bad("takes the form " + form);
}

}  // namespace

// Each kind that --fault names sets fault.command here, while address and nth keep their defaults
// unless the text carries @ or #.
sim::Fault parse_fault(const std::string& text) {
    const FaultText f(text);
    sim::Fault fault;
    fault.kind = kind_named(f);
    switch (fault.kind) {
        case Kind::NoR1:
            expect_params(f, 1, "no-r1:CMDn[@ADDR][#K]");
            fault.command = command_index(f, f.params[0]);
            break;
        case Kind::NoDataToken:
        case Kind::ErrorToken:  // the data phase of a read goes wrong
            expect_params(f, 1, f.kind + ":CMD17[@ADDR][#K]");
            read_command(f, f.params[0]);
            fault.command = kReadBlock;
            break;
        case Kind::RejectWrite: {
            expect_params(f, 1, "reject-write:0B|0D[@ADDR][#K]");
            fault.command = kWriteBlock;
            fault.data_response = hex_byte(f, f.params[0], "a data response");
            if (fault.data_response != 0x0B && fault.data_response != 0x0D)
                f.bad("a rejected write answers 0B (CRC error) or 0D (write error)");
            break;
        }
        case Kind::LongBusy:
            expect_params(f, 1, "long-busy:MS[@ADDR][#K]");
            fault.command = kWriteBlock;
            fault.busy_bytes = busy_bytes(f, f.params[0]);
            break;
        case Kind::ErrorR1:
            expect_params(f, 2, "error-r1:CMDn:HEX[@ADDR][#K]");
            fault.command = command_index(f, f.params[0]);
            fault.r1 = hex_byte(f, f.params[1], "an R1");
            // An R1 has its top bit clear, so nothing above 7f can be one, and 00 reports no
            // error.
            if (fault.r1 == 0 || fault.r1 > 0x7F) f.bad("an R1 with error bits is 01 .. 7f");
            refuse_normal_r1(f, fault.command, fault.r1);
            break;
        case Kind::BadDataCrc:
            expect_params(f, 0, "bad-data-crc[@ADDR][#K]");
            fault.command = kReadBlock;
            break;
        case Kind::PowerCut: break;  // not named by --fault
    }
    if (f.address) {
        const auto address = decimal_or_hex<std::uint32_t>(*f.address);
        if (!address) f.bad("'" + *f.address + "' is no card address");
        fault.address = *address;
    }
    if (f.nth) {
        const auto nth = whole_number<unsigned>(*f.nth, 10);
        if (!nth || *nth == 0) f.bad("'#" + *f.nth + "' is no match count (1 for the first)");
        fault.nth = *nth;
    }
    return fault;
}

bool FaultOptions::take(const std::string& option, ArgCursor& cursor) {
    if (option == "--fault") {
        const std::string text = cursor.value_for(option);
        // Parsed before the text is stored, so a bad value throws with faults_ and texts_ still
        // matching entry for entry.
        faults_.push_back(parse_fault(text));
        texts_.push_back("--fault " + text);
    } else if (option == "--power-cut-after") {
        const std::string text = cursor.value_for(option);
        // A second --power-cut-after replaces the first, while each --fault adds one more.
        power_cut_after_ = parse_whole(option, text, kNoBound, "a bus byte count");
        power_cut_ = true;
    } else if (option == "--power-cut-torn") {
        torn_ = true;
    } else {
        return false;
    }
    return true;
}

void FaultOptions::apply(harness::RunOptions& run) const {
    run.faults.insert(run.faults.end(), faults_.begin(), faults_.end());
    if (torn_ && !power_cut_) throw UsageError("--power-cut-torn needs --power-cut-after BYTE");
    if (!power_cut_) return;
    sim::Fault cut;
    cut.kind = Kind::PowerCut;
    cut.after_byte = power_cut_after_;
    cut.torn = torn_;
    run.faults.push_back(cut);
}

// One entry per fault that apply() adds, in the same order: --power-cut-torn shares the entry of
// its cut, since the two make one Fault.
std::vector<std::string> FaultOptions::texts() const {
    std::vector<std::string> texts = texts_;
    if (power_cut_)
        texts.push_back("--power-cut-after " + std::to_string(power_cut_after_) + (torn_ ? " --power-cut-torn" : ""));
    return texts;
}

std::string fault_usage_text() {
    // The descriptions line up with the columns of usage_text(), which puts this block just before
    // --allow-unfired.
    return "  --fault FAULT       inject a card fault (repeatable); ADDR: the command's address\n"
           "                      (0x for hex), #K: the K-th matching command (default the first):\n"
           "                        no-r1:CMDn[@ADDR][#K]         no R1 at all\n"
           "                        no-data-token:CMD17[@ADDR][#K] a read without its data token\n"
           "                        reject-write:0B|0D[@ADDR][#K] a write refused (CRC / write error)\n"
           "                        long-busy:MS[@ADDR][#K]       a write busy for MS milliseconds\n"
           "                        error-r1:CMDn:HEX[@ADDR][#K]  R1 HEX, the command not executed\n"
           "                        error-token:CMD17[@ADDR][#K]  a read answered with an error token\n"
           "                        bad-data-crc[@ADDR][#K]       a read's data corrupted in flight\n"
           "  --power-cut-after N the card loses power after bus byte N\n"
           "  --power-cut-torn    the block being programmed at the cut is left half new, half old\n";
}

}  // namespace cardlog::tools
