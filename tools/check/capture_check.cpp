/*
 * Turns a VCD capture into a CheckResult. Judge::run() feeds the signal changes to the sampler,
 * whose callbacks lead back into the same Judge with a byte, a note or a deselect without a byte.
 * Each byte passes through the trace decoder and the wire view, and the checker then judges it
 * against the card's state before and after. That earlier state must be read before either of them
 * advances, and the result is gathered only once the sampler has finished.
 */
#include "tools/check/capture_check.h"

#include <cmath>

#include "sim/sd_protocol.h"
#include "sim/time_text.h"
#include "sim/trace.h"
#include "sim/violations.h"
#include "tools/check/wire_view.h"

namespace cardlog::check {

namespace {

// The rates of one phase: exact extremes, the median from bins 0.01 % wide
// (memory bounded however long the capture).
class RateHistogram {
public:
    void add(double hz) {
        // A byte without a usable rate is left out of the figures; it would also have no
        // logarithm.
        if (hz <= 0) return;
        if (count_ == 0 || hz < min_) min_ = hz;
        if (count_ == 0 || hz > max_) max_ = hz;
        ++count_;
        // Bins are steps of 0.0001 in the natural logarithm, so their width is relative. 400000 Hz
        // has the logarithm 12.89922 and falls into bin 128992, which stats() turns back into
        // about 399992 Hz.
        ++bins_[std::lround(std::log(hz) * 10000)];
    }
    ClockStats stats() const {
        ClockStats s{count_, min_, 0, max_};
        std::uint64_t seen = 0;
        for (const auto& [bin, n] : bins_) {
            seen += n;
            // The map runs from the lowest rate up, so the first bin that brings the running count
            // to half holds the median. With 4 rates in bins of 1, 1 and 2, the second bin gives 2
            // * 2 >= 4. An even count thus takes the lower middle rate.
            if (2 * seen >= count_) {
                s.median_hz = std::exp(static_cast<double>(bin) / 10000);
                break;
            }
        }
        return s;
    }
    std::uint64_t count() const { return count_; }

private:
    std::uint64_t count_ = 0;
    double min_ = 0, max_ = 0;
    std::map<long, std::uint64_t> bins_;
};

std::string name_of(const sim::TraceDecoder::Progress& p) { return sim::sd::command_name(p.index, p.app); }

// Where an open command stands when the capture ends, "" when it is over.
std::string end_text(const sim::TraceDecoder::Progress& p) {
    // The tests follow the life of a command, from frame to R1 to data to busy, and the first
    // stage not yet completed names the place.
    if (!p.open) return {};
    const std::string name = name_of(p);
    if (p.frame_len < 6) return "in the frame of " + name + " (" + std::to_string(p.frame_len) + " of 6 bytes)";
    if (p.r1 < 0) return "before the R1 of " + name;
    if (p.read_left > 0) return "in the read data of " + name + ", " + std::to_string(p.read_left) + " bytes short";
    // Negative means that no write block is under way. The 514 bytes are 512 of data and 2 of CRC.
    if (p.write_block_bytes >= 0)
        return "in the write block of " + name + " after " + std::to_string(p.write_block_bytes) + " of 514 bytes";
    if (p.busy) return "while the card is busy after " + name;
    return {};
}

// One pass over the capture.
class Judge {
public:
    // The callbacks hold this, so a Judge must stay where it was built. The sampler is initialised
    // after the wire view because the members are declared in that order.
    Judge(const BusSignals& signals, const CheckOptions& options)
        : wire_(options.from_power_up, signals.eth_cs >= 0),
          sampler_(signals, options.spi,
                   SpiSampler::Sink{[this](const sim::Bus::ByteRecord& b, double hz) { byte(b, hz); },
                                    [this](std::uint64_t t, const std::string& text) { note(t, text); },
                                    [this](std::uint64_t t) { unclocked_deselect(t); }}) {
        decoder_.set_full_data(options.full_data);
        decoder_.set_shown(sim::TraceDecoder::Shown{false, signals.eth_cs >= 0});
        result_.eth_cs_seen = signals.eth_cs >= 0;
    }

    CheckResult run(VcdReader& reader) {
        double time_ns = 0;
        std::vector<VcdChange> changes;
        while (reader.next(time_ns, changes)) sampler_.at(time_ns, changes);
        sampler_.finish(reader.end_ns());
        if (sampler_.chip_select_inactive()) decoder_.chip_select_raised();  // a command whose window closed is not cut
        for (const VcdReader::Comment& c : reader.comments())
            result_.notes.push_back("the capture's comment: " + c.text +
                                    " (t=" + sim::seconds_text(whole_ns(c.time_ns)) + " s)");
        result_.seconds = reader.end_ns() * 1e-9;
        result_.bytes = number_;
        result_.commands = decoder_.command_counts();
        result_.violations = violations_.texts();
        result_.violation_lines = violations_.counted();
        result_.not_judged = checker_.not_judged();
        // A phase without any measured rate gets no entry, so readers of clock cannot count on all
        // three.
        for (const auto& [name, histogram] : {std::pair{"identification", &identification_},
                                              std::pair{"ready", &ready_}, std::pair{"unknown", &unknown_}}) {
            if (histogram->count() > 0) result_.clock.emplace_back(name, histogram->stats());
        }
        result_.end = end_text(decoder_.progress());
        result_.glitches = sampler_.glitches();
        result_.skipped_lines = reader.skipped();
        result_.first_skipped = reader.first_skipped();
        result_.trace = decoder_.text(false);
        result_.trace_with_times = decoder_.text(true);
        // Moves the member out without copying its traces, so run() can be called only once for
        // each Judge.
        return std::move(result_);
    }

private:
    void byte(const sim::Bus::ByteRecord& record, double measured_hz) {
        // The phase is taken from the state before the byte, so the byte that ends identification
        // still counts towards it. An unseen phase takes precedence over in_identification.
        const sim::CardView before = wire_.before(record);
        (before.unseen & sim::kUnseenIdentification) != 0 ? unknown_.add(measured_hz)
        : before.in_identification                        ? identification_.add(measured_hz)
                                                          : ready_.add(measured_hz);
        // Numbers start at 1 and count deselected bytes too.
        const std::uint64_t number = ++number_;
        const bool starts = decoder_.feed(record);
        wire_.after(record, decoder_.progress());
        sim::Checker::Step step{number, record, before, wire_.view()};
        // Only the byte that starts a command carries its index and description into the step.
        if (starts) {
            step.index = decoder_.current_index();
            step.app = decoder_.current_is_app();
            step.command = &sim::sd::command(step.index, step.app);
        }
        judge(step);
        last_ = record;
    }

    void judge(sim::Checker::Step& step) {
        for (std::string& what : checker_.check(step)) {
            decoder_.note(step.byte.time_ns, "! violation: " + what + " (byte " + std::to_string(step.number) + ")");
            // The text is moved away here, so the decoder's note has to be built from it first.
            violations_.add_at_byte(std::move(what), step.number, step.byte.time_ns);
        }
    }

    void note(std::uint64_t time_ns, const std::string& text) {
        decoder_.note(time_ns, text);
        // Each text must start with kNotePrefix, the sampler's included, because its length is cut
        // off blindly. From the hundredth entry on, only the trace gets the note.
        if (result_.notes.size() < kMaxNotes)
            result_.notes.push_back(text.substr(kNotePrefix.size()) + " (t=" + sim::seconds_text(time_ns) + " s)");
    }

    // The card's chip-select went inactive with no byte clocked: a card drops
    // a frame or a write block then as it does at a deselected byte (between
    // commands such a pulse does no harm, and goes unmentioned).
    void unclocked_deselect(std::uint64_t time_ns) {
        const sim::TraceDecoder::Progress p = decoder_.progress();
        // With a complete frame and no write block under way there is nothing for the card to
        // drop. A frame of 3 bytes, or a block that has begun, goes on to be judged.
        if (!p.open || (p.frame_len == 6 && p.write_block_bytes < 0)) return;
        note(time_ns, std::string(kNotePrefix) + "chip-select inactive and active again with no byte clocked");
        // No byte was clocked, so the step reuses the last one with chip-select raised. It also
        // keeps that byte's number, and the same view serves as before and after.
        sim::Bus::ByteRecord deselected = last_;
        deselected.cs = true;
        deselected.time_ns = time_ns;
        const sim::CardView view = wire_.view();
        sim::Checker::Step step{number_, deselected, view, view};
        judge(step);
    }

    static constexpr std::size_t kMaxNotes = 100;  // the trace has them all
    static constexpr std::string_view kNotePrefix = "! capture: ";

    sim::TraceDecoder decoder_;
    sim::Checker checker_;
    sim::Violations violations_;
    WireView wire_;
    SpiSampler sampler_;
    RateHistogram identification_, ready_, unknown_;
    sim::Bus::ByteRecord last_{};
    std::uint64_t number_ = 0;
    CheckResult result_;
};

}  // namespace

CheckResult check_capture(VcdReader& reader, const BusSignals& signals, const CheckOptions& options) {
    return Judge(signals, options).run(reader);
}

}  // namespace cardlog::check
