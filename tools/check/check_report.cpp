/*
 * Turns a finished capture check into a readable summary, a JSON object or an exit status. The
 * summary and the JSON are built separately from the same result and capture details, so a fact
 * added to one must be added to the other by hand. Both share the wording for unseen facts and for
 * skipped VCD values. Nothing here prints or alters the result: the texts go back to the caller as
 * strings.
 */
#include "tools/check/check_report.h"

#include <cstdio>

#include "sim/card_view.h"
#include "tools/common/json_writer.h"
#include "tools/common/report.h"

namespace cardlog::check {

namespace {

std::string rate_text(double hz) {
    char text[32];
    // The unit is chosen before rounding: 400000 gives "400.000 kHz", and 999999.9 still falls
    // below the MHz limit and gives "1000.000 kHz".
    if (hz >= 1e6) {
        std::snprintf(text, sizeof text, "%.3f MHz", hz / 1e6);
    } else if (hz >= 1e3) {
        std::snprintf(text, sizeof text, "%.3f kHz", hz / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.0f Hz", hz);
    }
    return text;
}

std::string not_judged_line(const sim::Checker::NotJudged& n) {
    return n.rule + " (" + unseen_text(n.unseen) + " not seen; " + std::to_string(n.times) + "\u00d7)";
}

std::string skipped_text(const CheckResult& r) {
    return std::to_string(r.skipped_lines) + " VCD value(s) skipped, the first \"" + r.first_skipped + "\"";
}

}  // namespace

std::string unseen_text(unsigned unseen) {
    // The table's order, not the bits' values, sets the order of the text: busy and capacity
    // together give "whether the card is busy, the card's size". A bit without a row adds nothing,
    // so a new Unseen bit needs one here.
    static const std::pair<unsigned, const char*> kFacts[] = {
        {sim::kUnseenPowerUp, "the card's power-up"},
        {sim::kUnseenIdentification, "whether the card is in identification"},
        {sim::kUnseenBusy, "whether the card is busy"},
        {sim::kUnseenBlockLength, "the block length"},
        {sim::kUnseenHighCapacity, "whether the card is high-capacity"},
        {sim::kUnseenCapacity, "the card's size"},
        {sim::kUnseenEthCs, "the other chip-select"},
    };
    std::string text;
    for (const auto& [bit, what] : kFacts) {
        if ((unseen & bit) != 0) text += (text.empty() ? "" : ", ") + std::string(what);
    }
    return text;
}

// Only violations count: glitches, notes, skipped values and rules not judged leave the status at
// 0.
int check_exit_code(const CheckResult& result) { return result.violations.empty() ? 0 : 4; }

std::string check_summary(const CheckResult& r, const CaptureInfo& info) {
    std::string out;
    using tools::summary_line;
    summary_line(out, "capture:", info.path);
    summary_line(out, "channels:", info.channels);
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.6f s", r.seconds);
    summary_line(out, "capture time:", seconds);
    summary_line(out, "bus bytes:", std::to_string(r.bytes));
    std::string clock;
    // One line per clock phase; those after the first carry their own line break and indent,
    // because the whole block goes out under a single label.
    for (const auto& [phase, s] : r.clock) {
        if (!clock.empty()) clock += "\n              ";
        clock += phase + ": " + rate_text(s.min_hz) + " min, " + rate_text(s.median_hz) + " median, " +
                 rate_text(s.max_hz) + " max (" + std::to_string(s.bytes) + " bytes)";
    }
    summary_line(out, "sclk:", clock.empty() ? "no byte clocked" : clock);
    summary_line(out, "commands:", tools::commands_text(r.commands));
    if (!r.end.empty()) summary_line(out, "capture end:", r.end);
    // Three sources share the notes block, so each adds the separator only when something already
    // stands before it. With none of them the label is left out.
    if (!r.notes.empty() || r.glitches > 0 || r.skipped_lines > 0) {
        std::string notes;
        for (const std::string& n : r.notes) notes += (notes.empty() ? "" : "\n              ") + n;
        if (r.glitches > 0)
            notes +=
                (notes.empty() ? "" : "\n              ") + std::to_string(r.glitches) + " clock glitch(es) dropped";
        if (r.skipped_lines > 0) notes += (notes.empty() ? "" : "\n              ") + skipped_text(r);
        summary_line(out, "notes:", notes);
    }
    if (!r.not_judged.empty()) {
        std::string list;
        for (const auto& n : r.not_judged) list += (list.empty() ? "" : "\n              ") + not_judged_line(n);
        summary_line(out, "not judged:", list);
    }
    summary_line(out, "violations:", tools::violations_text(r.violations, r.violation_lines));
    return out;
}

std::string check_json(const CheckResult& r, const CaptureInfo& info) {
    tools::JsonWriter w;
    w.begin_object();
    w.key("capture").value(info.path);
    w.key("channels").value(info.channels);
    w.key("capture_seconds").value(r.seconds);
    w.key("spi_bytes").value(r.bytes);
    w.key("sclk").begin_object();
    for (const auto& [phase, s] : r.clock) {
        w.key(phase).begin_object();
        w.key("bytes").value(s.bytes);
        w.key("min_hz").value(s.min_hz);
        w.key("median_hz").value(s.median_hz);
        w.key("max_hz").value(s.max_hz);
        w.end_object();
    }
    w.end_object();
    w.key("commands").begin_object();
    for (const auto& [name, count] : r.commands) w.key(name).value(std::uint64_t{count});
    w.end_object();
    // Written even when empty, unlike the summary's line, so a reader of the JSON finds the key in
    // every report.
    w.key("capture_end").value(r.end);
    w.strings("notes", r.notes);
    w.key("glitches").value(std::uint64_t{r.glitches});
    w.key("not_judged").begin_array();
    for (const auto& n : r.not_judged) {
        w.begin_object();
        w.key("rule").value(n.rule);
        w.key("unseen").value(unseen_text(n.unseen));
        w.key("times").value(n.times);
        w.end_object();
    }
    w.end_array();
    w.strings("violations", r.violations);
    w.strings("violation_lines", r.violation_lines);
    // Skipped values are a warning here but part of the notes in the summary; the array is empty
    // when nothing was skipped.
    w.strings("warnings", r.skipped_lines > 0 ? std::vector<std::string>{skipped_text(r)} : std::vector<std::string>{});
    w.end_object();
    return w.text();
}

}  // namespace cardlog::check
