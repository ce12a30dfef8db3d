#include "tools/check/spi_sampler.h"

#include <cmath>

namespace cardlog::check {

namespace {

enum Line : unsigned { Cs, Sclk, Mosi, Miso, EthCs };

// The rate shown with the bytes changes when a byte's own is more than this
// far from it: a capture's sampling makes every byte's rate a little different.
constexpr double kBandTolerance = 0.05;

std::string bits_text(unsigned bits) { return std::to_string(bits) + (bits == 1 ? " bit" : " bits"); }

}  // namespace

SpiSampler::SpiSampler(const BusSignals& signals, const SpiOptions& options, Sink sink)
    : signals_(signals), options_(options), sink_(std::move(sink)) {}

void SpiSampler::note(double time_ns, const std::string& text) {
    if (sink_.note) sink_.note(whole_ns(time_ns), "! capture: " + text);
}

void SpiSampler::at(double time_ns, const std::vector<VcdChange>& changes) {
    const int index[5] = {signals_.cs, signals_.sclk, signals_.mosi, signals_.miso, signals_.eth_cs};
    const Level old_sclk = levels_[Sclk], old_cs = levels_[Cs];
    for (const VcdChange& change : changes) {
        for (unsigned line = 0; line < 5; ++line) {
            if (index[line] >= 0 && change.signal == static_cast<std::size_t>(index[line]))
                levels_[line] = change.level;
        }
    }
    if (levels_[EthCs] != Level::Unknown) eth_cs_ = levels_[EthCs] == Level::High;
    // The clock edge first: a byte's last edge and the chip-select rising after
    // it may share a time stamp.
    if (levels_[Sclk] != old_sclk && levels_[Sclk] != Level::Unknown) {
        const bool level = levels_[Sclk] == Level::High;
        if (!sclk_known_) {
            sclk_known_ = true;  // the clock's first level: no edge yet
            sclk_ = level;
        } else if (level != (have_pending_ ? pending_.level : sclk_)) {
            const Edge edge{time_ns, level, levels_[Mosi], levels_[Miso]};
            double shortest = options_.min_pulse_ns;
            // Within a byte, a pulse under a quarter of the half period so far is no clock edge.
            if (bits_ >= 2) shortest = std::fmax(shortest, (last_sample_ns_ - first_sample_ns_) / (bits_ - 1) / 8);
            if (have_pending_ && time_ns - pending_.time_ns < shortest) {
                // The held edge and this one make a pulse too short to be the clock.
                have_pending_ = false;
                if (glitches_++ < 10)
                    note(pending_.time_ns,
                         "clock glitch of " + std::to_string(whole_ns(time_ns - pending_.time_ns)) + " ns dropped");
            } else {
                if (have_pending_) clock_edge(pending_);
                pending_ = edge;
                have_pending_ = true;
            }
        }
    }
    if (levels_[Cs] != old_cs && levels_[Cs] != Level::Unknown) set_cs(time_ns, levels_[Cs] == Level::High);
}

void SpiSampler::set_cs(double time_ns, bool level) {
    if (level == cs_) return;
    end_byte(time_ns, "chip-select changed");
    cs_ = level;
    if (deselected()) {
        clocked_since_deselect_ = false;
        deselect_ns_ = time_ns;
    } else if (!clocked_since_deselect_ && sink_.unclocked_deselect) {
        sink_.unclocked_deselect(whole_ns(deselect_ns_));
    }
}

void SpiSampler::clock_edge(const Edge& edge) {
    sclk_ = edge.level;
    const bool cpol = (options_.mode & 2) != 0, cpha = (options_.mode & 1) != 0;
    const bool leading = edge.level != cpol;  // leaves the clock's idle level
    if (leading != cpha) {
        sample(edge);
        return;
    }
    if (complete_) emit(edge.time_ns);  // the clock back at idle ends the byte
}

void SpiSampler::sample(const Edge& edge) {
    if (complete_) emit(last_sample_ns_ + last_period_ns_ / 2);  // the byte before never saw its last edge
    if (bits_ == 0) {
        first_sample_ns_ = edge.time_ns;
        mosi_ = miso_ = 0;
        unknown_bits_ = false;
    }
    last_sample_ns_ = edge.time_ns;
    unknown_bits_ = unknown_bits_ || edge.mosi == Level::Unknown || edge.miso == Level::Unknown;
    mosi_ = static_cast<std::uint8_t>((mosi_ << 1) | (edge.mosi == Level::Low ? 0 : 1));
    miso_ = static_cast<std::uint8_t>((miso_ << 1) | (edge.miso == Level::Low ? 0 : 1));
    if (++bits_ < 8) return;
    last_period_ns_ = (last_sample_ns_ - first_sample_ns_) / 7;
    complete_ = true;
    if ((options_.mode & 1) != 0) emit(edge.time_ns);  // sampled on the edge back to idle: the byte is over
}

void SpiSampler::emit(double time_ns) {
    const double measured_hz = last_period_ns_ > 0 ? 1e9 / last_period_ns_ : 0;
    if (measured_hz > 0 && (band_hz_ == 0 || std::fabs(measured_hz - band_hz_) > kBandTolerance * band_hz_)) {
        band_hz_ = measured_hz;
        ++band_;
    }
    if (unknown_bits_) note(time_ns, "x or z on a data line, read as 1");
    const sim::Bus::ByteRecord record{whole_ns(time_ns), mosi_, miso_, deselected(), true, eth_cs_, band_, band_hz_};
    bits_ = 0;
    complete_ = false;
    clocked_since_deselect_ = true;
    if (sink_.byte) sink_.byte(record, measured_hz);
}

void SpiSampler::end_byte(double time_ns, const std::string& why) {
    if (have_pending_) {
        clock_edge(pending_);
        have_pending_ = false;
    }
    if (complete_) {
        emit(last_sample_ns_ + last_period_ns_ / 2);  // no edge back to idle came
    } else if (bits_ > 0) {
        note(time_ns, why + " after " + bits_text(bits_) + " of a byte: the bits are dropped");
        bits_ = 0;
    }
}

void SpiSampler::finish(double end_ns) { end_byte(end_ns, "the capture ends"); }

}  // namespace cardlog::check
