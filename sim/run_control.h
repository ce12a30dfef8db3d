// A run as its user sees it from outside: Ctrl-C (SIGINT) or SIGTERM ends
// it at the next bus byte instead of killing the process, so that what it
// produced so far is kept; and a run that takes long shows how it is getting
// on, in one line on a terminal.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace cardlog::sim {

// From now on SIGINT and SIGTERM set the interrupt flag of this process (and
// of the children it forks: they inherit the handler) instead of ending it.
void catch_interrupts();
// The signal that asked the run to end, 0 while none did. Runs look at it at
// every byte and end there.
int interrupt_signal();

// Why an interrupted run ended: "interrupted at t=12.345678 s: the card
// holds a partial run, as after a power cut". Written into the caller's
// buffer: the host stand-in leaves its frames by longjmp and may own nothing
// there.
using InterruptText = char[112];
void interrupt_text(std::uint64_t now_ns, InterruptText& text);

// While it lives, an interrupt this process catches is passed on to `pid`,
// the child that carries out the run (a SIGTERM sent to the tool alone must
// reach the run; from a terminal both get Ctrl-C, and the second is harmless).
class InterruptForwarding {
public:
    explicit InterruptForwarding(pid_t pid);
    ~InterruptForwarding();
    InterruptForwarding(const InterruptForwarding&) = delete;
    InterruptForwarding& operator=(const InterruptForwarding&) = delete;
};

// One line on standard error, redrawn in place, for a run that has taken
// more than about two seconds of wall time (CARDLOG_PROGRESS_MS sets it in
// milliseconds): simulated time, bus bytes and what the firmware is doing.
// Nothing when standard error is no terminal. The line is cleared when the
// object goes.
class ProgressLine {
public:
    // `program` starts the line; `phase` says what the firmware is doing.
    ProgressLine(std::string program, std::function<std::string()> phase);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Called for every byte: cheap until a redraw is due.
    void tick(std::uint64_t sim_ns, std::uint64_t bytes) {
        if (enabled_ && ++ticks_ % kTicksPerLook == 0) look(sim_ns, bytes);
    }

private:
    static constexpr unsigned kTicksPerLook = 4096;
    using Clock = std::chrono::steady_clock;
    void look(std::uint64_t sim_ns, std::uint64_t bytes);

    std::string program_;
    std::function<std::string()> phase_;
    bool enabled_ = false;
    bool drawn_ = false;
    std::uint64_t ticks_ = 0;
    Clock::time_point start_, next_;
};

}  // namespace cardlog::sim
