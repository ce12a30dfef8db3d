// The board image under emulation: emulated instructions and clock cycles
// per byte through SDCard_fputc (calls without card traffic), per 512-byte
// sector written (SDCard_WriteSect, polling of the 4 MHz link included),
// and the
// emulator's speed in executed instructions per wall second; also the
// deepest stack the run used. Both functions stay functions of their own in
// the whole-image optimised build (fputc is called from one place only,
// which keeps it out of line); calls are timed from the entry of the
// function or of a copy the optimiser made of it to the return.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <numeric>

#include "tools/common/default_image.h"
#include "tools/elf/elf_image.h"
#include "tools/emu/emulated_board.h"

namespace {

constexpr const char* kFputc = "SDCard_fputc";
constexpr const char* kWriteSect = "_Z16SDCard_WriteSectm";

struct Averages {
    double instructions = 0, cycles = 0;
    std::size_t calls = 0;
};

Averages average(const std::vector<cardlog::emu::FunctionCall>& calls, bool without_traffic_only) {
    Averages a;
    for (const auto& call : calls) {
        if (without_traffic_only && call.bus_bytes != 0) continue;
        a.instructions += static_cast<double>(call.instructions);
        a.cycles += static_cast<double>(call.cycles);
        ++a.calls;
    }
    if (a.calls != 0) {
        a.instructions /= static_cast<double>(a.calls);
        a.cycles /= static_cast<double>(a.calls);
    }
    return a;
}

void BM_EmulatedFat16Run(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("cardlog-emu-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string fresh = (dir / "fresh.img").string(), card = (dir / "card.img").string();
    cardlog::tools::create_default_image(fresh);
    const auto elf = cardlog::elf::ElfImage::load(CARDLOG_BOARD_ELF);

    std::uint64_t executed = 0;
    std::uint32_t stack_peak = 0;
    Averages fputc, sector;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(fresh, card, std::filesystem::copy_options::overwrite_existing);
        cardlog::harness::RunOptions options;
        options.image_path = card;
        options.collect_trace = false;
        cardlog::emu::EmulatedBoard board(elf, options);
        board.profile(kFputc);
        board.profile(kWriteSect);
        state.ResumeTiming();

        const auto result = board.run();

        state.PauseTiming();
        if (result.end != cardlog::harness::RunEnd::Idle) state.SkipWithError(result.stop_reason.c_str());
        executed += board.instructions() - board.skipped_instructions();
        stack_peak = board.stack_peak();
        fputc = average(board.calls_of(kFputc), true);
        sector = average(board.calls_of(kWriteSect), false);
        state.ResumeTiming();
    }
    state.counters["executed_instr_per_s"] =
        benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kIsRate);
    state.counters["instr_per_fputc_byte"] = fputc.instructions;
    state.counters["cycles_per_fputc_byte"] = fputc.cycles;
    state.counters["fputc_calls_measured"] = static_cast<double>(fputc.calls);
    state.counters["instr_per_sector_write"] = sector.instructions;
    state.counters["cycles_per_sector_write"] = sector.cycles;
    state.counters["sector_writes"] = static_cast<double>(sector.calls);
    state.counters["stack_peak_bytes"] = stack_peak;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_EmulatedFat16Run)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
