#include "sim/run_control.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "sim/time_text.h"

namespace cardlog::sim {

namespace {

volatile sig_atomic_t g_signal = 0;
volatile pid_t g_forward_to = 0;

void on_interrupt(int signal) {
    if (g_signal == 0) g_signal = signal;
    if (g_forward_to > 0) (void)::kill(g_forward_to, signal);  // nothing to do in a handler if it fails
}

constexpr long kDefaultProgressMs = 2000;
constexpr auto kRedraw = std::chrono::milliseconds(500);
constexpr std::size_t kMostColumns = 110;

std::chrono::milliseconds progress_after() {
    const char* text = std::getenv("CARDLOG_PROGRESS_MS");
    char* end = nullptr;
    const long ms = text != nullptr ? std::strtol(text, &end, 10) : kDefaultProgressMs;
    return std::chrono::milliseconds(text != nullptr && *end == '\0' && ms >= 0 ? ms : kDefaultProgressMs);
}

}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)::sigaction(SIGINT, &action, nullptr);  // both cannot fail with a valid signal and handler
    (void)::sigaction(SIGTERM, &action, nullptr);
}

int interrupt_signal() { return g_signal; }

void interrupt_text(std::uint64_t now_ns, InterruptText& text) {
    std::snprintf(text, sizeof text, "interrupted at t=%.6f s: the card holds a partial run, as after a power cut",
                  static_cast<double>(now_ns) * 1e-9);
}

InterruptForwarding::InterruptForwarding(pid_t pid) {
    g_forward_to = pid;
    // A signal that came before the child existed is the child's too.
    if (g_signal != 0) (void)::kill(pid, g_signal);  // a child that is gone needs no signal
}

InterruptForwarding::~InterruptForwarding() { g_forward_to = 0; }

ProgressLine::ProgressLine(std::string program, std::function<std::string()> phase)
    : program_(std::move(program)), phase_(std::move(phase)), enabled_(::isatty(STDERR_FILENO) == 1) {
    start_ = Clock::now();
    next_ = start_ + progress_after();
}

ProgressLine::~ProgressLine() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        (void)std::fflush(stderr);  // a terminal that takes nothing more keeps the line: harmless
    }
}

void ProgressLine::look(std::uint64_t sim_ns, std::uint64_t bytes) {
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    next_ = now + kRedraw;
    std::string line = program_ + ": t=" + seconds_text(sim_ns) + " s simulated, " + std::to_string(bytes) +
                       " bus bytes, " + (phase_ ? phase_() : std::string{});
    if (line.size() > kMostColumns) line = line.substr(0, kMostColumns - 3) + "...";
    std::fputs(("\r" + line + "\033[K").c_str(), stderr);
    (void)std::fflush(stderr);  // a progress line that does not show is no failure of the run
    drawn_ = true;
}

}  // namespace cardlog::sim
