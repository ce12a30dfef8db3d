/*
 * Passes each byte between the platform and the simulated card and shows it to everything that
 * watches the bus. exchange() is the centre: it views the card before and after the byte, gives
 * the finished record to the log, the listeners and the trace decoder, and then has the checker
 * judge the step. Line levels and the SPI clock are state kept between bytes, so set_line() and
 * set_clock() must be called before the byte they should affect.
 */
#include "sim/bus.h"

#include "sim/checker.h"
#include "sim/sd_card.h"
#include "sim/trace.h"
#include "sim/violations.h"

namespace cardlog::sim {

struct Bus::Impl {
    Impl(SimClock& c, SdCard& k, const SpiClock& at_reset) : clock(c), card(k), spi(at_reset) {}

    void note_faults(std::uint64_t time_ns);
    void note_violation(std::uint64_t number, std::uint64_t time_ns, std::string what);

    // The clock and the card are held by reference, so both must outlive the bus.
    SimClock& clock;
    SdCard& card;
    bool cs = true;
    bool pwr = true;
    bool eth_cs = false;
    SpiClock spi;
    std::uint64_t bytes = 0;
    bool keep_log = false;
    // Not owned: a listener must stay alive until unlisten(), and must not attach or detach from
    // within a callback, since the loops walk this vector directly.
    std::vector<Listener*> listeners;
    std::vector<ByteRecord> log;
    TraceDecoder trace;
    Checker checker;
    Violations violations;
};

Bus::Bus(SimClock& clock, SdCard& card, const SpiClock& at_reset)
    : impl_(std::make_unique<Impl>(clock, card, at_reset)) {}
// Defined here because unique_ptr can only destroy Impl where it is a complete type.
Bus::~Bus() = default;

void Bus::set_line(Line which, bool high) {
    bool* level = nullptr;
    switch (which) {
        case Line::CardCs: level = &impl_->cs; break;
        case Line::CardPwr: level = &impl_->pwr; break;
        case Line::EthCs: level = &impl_->eth_cs; break;
    }
    // Setting a line to the level it already has is no event, so listeners are told of real
    // changes only.
    if (level == nullptr || *level == high) return;
    *level = high;
    if (which == Line::CardCs && high) impl_->trace.chip_select_raised();
    for (Listener* listener : impl_->listeners) listener->line_changed(which, high, impl_->clock.now_ns());
}

bool Bus::line(Line which) const {
    switch (which) {
        case Line::CardCs: return impl_->cs;
        case Line::CardPwr: return impl_->pwr;
        case Line::EthCs: return impl_->eth_cs;
    }
    return false;
}

void Bus::set_clock(const SpiClock& clock) { impl_->spi = clock; }
const SpiClock& Bus::clock() const { return impl_->spi; }
std::uint16_t Bus::divider() const { return impl_->spi.divider; }
std::uint64_t Bus::byte_time_ns() const { return impl_->spi.byte_time_ns; }

std::uint8_t Bus::exchange(std::uint8_t mosi) {
    Impl& d = *impl_;
    ByteRecord record{d.clock.now_ns(), mosi, 0xFF, d.cs, d.pwr, d.eth_cs, d.spi.divider, d.spi.sclk_hz};
    const CardView before = d.card.view();
    // CardCs is active low, so the level is inverted to tell the card whether it is selected. The
    // 0xFF put in record.miso above only held the place.
    record.miso = d.card.exchange(mosi, !d.cs, byte_time_ns());
    const CardView after = d.card.view();
    const std::uint64_t number = ++d.bytes;
    if (d.keep_log) d.log.push_back(record);
    for (Listener* listener : d.listeners) listener->byte_clocked(record, byte_time_ns());

    Checker::Step step{number, record, before, after};
    // Only a byte for which feed() returns true gives the step a command; rules for a command's
    // start rely on these fields.
    if (d.trace.feed(record)) {
        step.index = d.trace.current_index();
        step.app = d.trace.current_is_app();
        step.command = &sd::command(step.index, step.app);
    }
    for (std::string& what : d.checker.check(step)) d.note_violation(number, record.time_ns, std::move(what));
    if (d.card.has_fault_notes()) d.note_faults(record.time_ns);
    return record.miso;
}

void Bus::Impl::note_violation(std::uint64_t number, std::uint64_t time_ns, std::string what) {
    // The trace line is built first because the next statement moves `what` away.
    trace.note(time_ns, "! violation: " + what + " (byte " + std::to_string(number) + ")");
    violations.add_at_byte(std::move(what), number, time_ns);
}

void Bus::Impl::note_faults(std::uint64_t time_ns) {
    for (std::string& text : card.take_fault_notes()) trace.note(time_ns, "! fault: " + text);
    violations.fault_fired();
}

std::uint64_t Bus::bytes() const { return impl_->bytes; }
const std::vector<std::string>& Bus::violations() const { return impl_->violations.texts(); }
std::string Bus::trace(bool with_times) const { return impl_->trace.text(with_times); }
std::map<std::string, unsigned> Bus::command_counts() const { return impl_->trace.command_counts(); }
const std::vector<Bus::ByteRecord>& Bus::log() const { return impl_->log; }
void Bus::set_keep_log(bool keep) { impl_->keep_log = keep; }
std::vector<std::string> Bus::counted_violations() const { return impl_->violations.counted(); }
const SdCard& Bus::card() const { return impl_->card; }
void Bus::listen(Listener* listener) { impl_->listeners.push_back(listener); }
void Bus::unlisten(Listener* listener) { std::erase(impl_->listeners, listener); }
void Bus::set_full_trace_data(bool full) { impl_->trace.set_full_data(full); }
CardAnswers Bus::card_answers() const { return impl_->trace.card_answers(); }

}  // namespace cardlog::sim
