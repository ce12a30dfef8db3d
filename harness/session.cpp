/*
 * Assembles one simulated board and runs firmware code on it under a setjmp guard. The constructor
 * attaches the host platform, whose stop callback on_stop jumps back into the innermost
 * Session::call; the destructor detaches it. result() then combines the observed driver activity,
 * the bus recording and the platform's violations.
 */
#include "session.h"

#include <cstdio>
#include <cstdlib>

#include "board_spi_clock.h"
#include "firmware_observer.h"

namespace cardlog::harness {

Session::Session(const RunOptions& options)
    : options_(options),
      image_(options.image_path),
      card_(options.card, image_),
      bus_(clock_, card_, host::spi_clock_at_start_up()),
      recording_(options_, bus_) {
    for (const sim::Fault& fault : options_.faults) card_.inject(fault);
    host::Limits limits;
    limits.time_limit_ns = sim::limit_ns(options_.time_limit_s);
    // The callback holds this, so the session has to stay in place until the destructor detaches
    // the platform.
    host::attach(bus_, clock_, [this](const host::StopEvent&) { on_stop(); }, limits);
    reset_activity();
    recording_.show_progress([this] { return describe_activity(activity(), bus_.card_answers()); });
}

Session::~Session() { host::detach(); }

void Session::on_stop() {
    // Without a landing there is no frame to jump to, and on_stop may not return into the
    // firmware.
    if (landing_ == nullptr) {
        std::fprintf(stderr, "cardlog harness: the firmware stopped (%s) outside Session::call\n",
                     host::status().stop ? host::status().stop->reason.c_str() : "?");
        std::abort();
    }
    std::longjmp(*landing_, 1);
}

namespace {

// Kept apart so that the frame holding the jump buffer has nothing to
// destroy and no local that changes after setjmp.
bool run_guarded(std::jmp_buf*& landing, const std::function<void()>& fn) {
    // The outer landing is restored on both ways out, so a call nested inside another leaves the
    // outer one usable.
    std::jmp_buf* const outer = landing;
    std::jmp_buf here;
    landing = &here;
    if (setjmp(here) == 0) {
        fn();
        landing = outer;
        return true;
    }
    landing = outer;
    return false;
}

}  // namespace

std::optional<host::StopEvent> Session::call(const std::function<void()>& fn) {
    if (run_guarded(landing_, fn)) return std::nullopt;
    return host::status().stop;
}

RunResult Session::result() const {
    const FirmwareActivity& a = activity();
    RunResult r;
    r.card_type = a.card_type;
    r.init_calls = a.init_calls;
    r.bringup_passes = a.starts;
    r.listed = a.listed;
    r.file_count = a.file_count;
    r.files = a.files;
    r.file_calls = a.file_calls;
    r.file_failure = file_failure(a.file_calls);
    recording_.record(r, clock_);
    add_board_violations(r, host::status().violations.texts());
    return r;
}

}  // namespace cardlog::harness
