// What writing a file byte by byte through SDCard_fputc costs on the wire,
// against the floor of one single-block write per 512 data bytes, how fast
// the simulation runs (bytes exchanged per wall-clock second), and what the
// card's timing profiles cost in simulated and in wall time.
//
//   bench_fat_write            every table (the third: 1 MiB through SDCard_fputc
//                              and SDCard_fwrite, on 4 and 32 KiB clusters)
// Each measurement runs in a fresh child process from the firmware's reset
// state; its figures come back through a small file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "fat_image.h"
#include "harness.h"

namespace cardlog::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kWorkingRateHz = 4e6;  // SCLK at divider 0
// Eight bits at 4 MHz take 2 microseconds per byte. Only the "floor s" column uses this constant;
// measured simulated time comes from the session's clock, so changing the rate here moves the
// floor and not the measurement.
constexpr double kSecondsPerByte = 8 / kWorkingRateHz;

// What one measured stretch of firmware work moved.
struct Figures {
    std::uint64_t bytes = 0;     // SPI bytes exchanged
    std::uint64_t commands = 0;  // card commands (CMD16 and CMD24 ...)
    std::uint64_t writes = 0;    // CMD24
    std::uint64_t reads = 0;     // CMD17
    double sim_seconds = 0;
    double wall_seconds = 0;
    // In block runs this is the sum of SDCard_fwrite's return values. The tables compare it with
    // the requested size, so a write that stopped early cannot pass for a cheap one.
    std::uint64_t stored = 0;    // data bytes SDCard_fputc took
};

// Adds the counts of all command names. The result is a running total, so callers take it before
// and after the work and subtract.
std::uint64_t all_commands(const std::map<std::string, unsigned>& counts) {
    std::uint64_t n = 0;
    for (const auto& [name, count] : counts) n += count;
    return n;
}

// Runs `work` in a fresh session after one bring-up; measures only `work`.
Figures measure(const harness::RunOptions& options, bool include_bring_up,
                const std::function<std::uint64_t()>& work) {
    // The child's variables are lost to the parent when it exits, so both sides derive the same
    // file name from the image path.
    const std::string out = options.image_path + ".figures";
    // The child's return value names the stage that failed: 1 for the unmeasured bring-up, 2 for
    // the measured call, 3 for the figures file.
    const harness::ChildStatus child = harness::run_fresh(options, [&](harness::Session& s) {
        std::uint8_t type = 0;
        // Repeats SDCard_InitCard until it gives a non-zero card type. It is a lambda because it
        // runs either before the baselines or inside the measured call, depending on
        // include_bring_up.
        const auto bring_up = [&type] {
            SDCard_Start();
            SDCard_Select(0u);
            while (type == 0u) type = SDCard_InitCard();
        };
        // With include_bring_up set, the short circuit skips this call and bring-up runs after the
        // baselines instead. Either way it runs once, before the work.
        if (!include_bring_up && s.call(bring_up)) return 1;
        // The session's counters are cumulative and already hold any bring-up traffic, so each is
        // noted here and subtracted afterwards.
        const std::uint64_t bytes0 = s.bus().bytes();
        const std::uint64_t commands0 = all_commands(s.bus().command_counts());
        // Indexing the map with operator[] gives 0 for a command that has not been counted yet, so
        // no lookup check is needed.
        const unsigned writes0 = s.bus().command_counts()["CMD24"];
        const unsigned reads0 = s.bus().command_counts()["CMD17"];
        const double sim0 = s.clock().seconds();
        // Taken last, so that reading the other baselines does not count as wall time.
        const Clock::time_point wall0 = Clock::now();
        std::uint64_t stored = 0;
        if (s.call([&] {
                if (include_bring_up) bring_up();
                stored = work();
            }))
            return 2;
        // Read before the figures file is opened, which keeps the file's cost out of the wall
        // time.
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        // Opening truncates the file, so repeated measurements on one image, as in bring_up_table,
        // each replace the previous line.
        std::ofstream f(out);
        // The order here must match the extraction in the parent: bytes, commands, CMD24,
        // simulated seconds, wall seconds, stored, CMD17. CMD17 comes last although its field sits
        // next to the CMD24 one. The seconds are written with the stream's default six significant
        // digits.
        f << s.bus().bytes() - bytes0 << ' ' << all_commands(s.bus().command_counts()) - commands0 << ' '
          << s.bus().command_counts()["CMD24"] - writes0 << ' ' << s.clock().seconds() - sim0 << ' ' << wall << ' '
          << stored << ' ' << s.bus().command_counts()["CMD17"] - reads0 << '\n';
        return f ? 0 : 3;
    });
    if (!child.ok()) throw std::runtime_error("measurement failed: " + child.describe());
    Figures fig;
    std::ifstream in(out);
    in >> fig.bytes >> fig.commands >> fig.writes >> fig.sim_seconds >> fig.wall_seconds >> fig.stored >> fig.reads;
    // A missing file, or any one of the seven values failing to parse, leaves the stream failed,
    // so a partial line is never returned as a result.
    if (!in) throw std::runtime_error("no figures from the measurement");
    return fig;
}

// One write of `size` bytes: open, SDCard_fputc byte by byte, close.
Figures write_file(const harness::RunOptions& options, std::uint64_t size) {
    // Passing false keeps bring-up out of the figures. The open and the close are inside the
    // lambda, so their traffic is charged to the write.
    return measure(options, false, [size]() -> std::uint64_t {
        std::uint8_t name[] = "bench.dat";
        std::uint8_t mode[] = "w";
        const std::uint8_t fp = SDCard_fopen(name, mode);
        // Counts only bytes for which SDCard_fputc returned 0; the first other result ends the
        // loop. The data cycles through a to z, so byte 26 is 'a' again.
        std::uint64_t stored = 0;
        while (stored < size && SDCard_fputc(static_cast<uint8>('a' + stored % 26), fp) == 0u) ++stored;
        (void)SDCard_fclose(fp);
        return stored;
    });
}

// One write of `size` bytes in SDCard_fwrite calls of `chunk` bytes: open,
// the calls, close.
Figures write_file_in_blocks(const harness::RunOptions& options, std::uint64_t size, std::uint32_t chunk) {
    return measure(options, false, [size, chunk]() -> std::uint64_t {
        std::uint8_t name[] = "bench.dat";
        std::uint8_t mode[] = "w";
        std::vector<std::uint8_t> block(chunk);
        const std::uint8_t fp = SDCard_fopen(name, mode);
        std::uint64_t stored = 0;
        // Advances by whole chunks, so size must be a multiple of chunk for stored to land on it:
        // 1 MiB is 16384 calls of 64 bytes or 2048 of 512. Otherwise stored overshoots and the
        // caller's size check throws. chunk must not be 0, since stored would then not advance.
        while (stored < size) {
            // Indexing by stored + i carries the alphabet across calls, giving the same file
            // content as write_file. With 64-byte chunks the second block starts at 64 % 26 = 12,
            // which is 'm'.
            for (std::uint32_t i = 0; i < chunk; ++i) block[i] = static_cast<std::uint8_t>('a' + (stored + i) % 26);
            const std::uint32_t n = SDCard_fwrite(block.data(), chunk, fp);
            // A short count is added before the loop ends, so stored still tells how far the write
            // got.
            stored += n;
            if (n != chunk) break;
        }
        (void)SDCard_fclose(fp);
        return stored;
    });
}

struct Volume {
    const char* name;
    test::FatImageRecipe recipe;
};

// 1 MiB through 1-byte SDCard_fputc calls and through 64- and 512-byte
// SDCard_fwrite calls, on FAT16 and FAT32 with 4 and 32 KiB clusters.
void fwrite_table(const sim::CardConfig& card) {
    const auto ncr = static_cast<unsigned>(card.timing.ncr.min);
    // Wire bytes of one CMD24 transaction: frame 6, NCR, R1 1, gap 1, token 1, data 512, CRC 2,
    // data response 1, busy, filler 1. That is 525 plus NCR and busy. NCR is the profile's
    // minimum, so the floor assumes the quickest reply. write_table repeats the sum; keep the two
    // in step.
    const double floor_per_sector = 6 + ncr + 1 + 1 + 1 + 512 + 2 + 1 + card.write_busy_bytes + 1;
    constexpr std::uint64_t size = std::uint64_t{1} << 20;
    std::printf("Writing 1 MiB (open \"w\", the calls, close): SDCard_fputc byte by byte, SDCard_fwrite in 64- and 512-byte calls\n");
    std::printf("floor: %.0f bytes per 512 data bytes (%.3f wire bytes per data byte), 2 commands per KiB\n\n",
                floor_per_sector, floor_per_sector / 512);
    std::printf("%-30s %-14s %12s %10s %9s %9s %10s\n", "volume", "calls", "wire bytes", "wire/data", "cmd/KiB", "CMD17",
                "sim s");
    // Cluster size is sectors times 512 bytes: 8 sectors make 4 KiB and 64 make 32 KiB.
    const Volume volumes[] = {
        {"FAT16 64 MiB, 4 KiB clusters", {.fat_bits = 16, .image_mib = 64, .sectors_per_cluster = 8}},
        {"FAT16 256 MiB, 32 KiB clusters", {.fat_bits = 16, .image_mib = 256, .sectors_per_cluster = 64}},
        {"FAT32 300 MiB, 4 KiB clusters", {.fat_bits = 32, .image_mib = 300, .sectors_per_cluster = 8}},
        {"FAT32 2200 MiB, 32 KiB clusters", {.fat_bits = 32, .image_mib = 2200, .sectors_per_cluster = 64}},
    };
    for (const Volume& v : volumes) {
        // A chunk of 0 is a marker for the SDCard_fputc run and never reaches
        // write_file_in_blocks.
        for (const std::uint32_t chunk : {0u, 64u, 512u}) {
            // Built anew for each row, so no row starts with the bench.dat or the taken clusters
            // of the one before.
            test::FatImage image(v.recipe);
            harness::RunOptions options;
            options.image_path = image.path();
            options.card = card;
            options.collect_trace = false;
            const Figures f = chunk == 0 ? write_file(options, size) : write_file_in_blocks(options, size, chunk);
            // A short write ends the whole benchmark through main's handler, because the ratios
            // below divide by the full size.
            if (f.stored != size) throw std::runtime_error("the volume took only " + std::to_string(f.stored) + " bytes");
            const std::string calls = chunk == 0 ? "fputc 1 byte" : "fwrite " + std::to_string(chunk) + " B";
            // The command column divides by 1024 because size is 1 MiB, or 1024 KiB; this divisor
            // must change along with size.
            std::printf("%-30s %-14s %12llu %10.3f %9.2f %9llu %10.3f\n", v.name, calls.c_str(),
                        static_cast<unsigned long long>(f.bytes), static_cast<double>(f.bytes) / static_cast<double>(size),
                        static_cast<double>(f.commands) / 1024, static_cast<unsigned long long>(f.reads),
                        f.sim_seconds);
        }
    }
    std::printf("(goal: at most 1.10 wire bytes per data byte for 512-byte calls on 32 KiB clusters)\n\n");
}

void write_table(const sim::CardConfig& card) {
    // The floor: one single-block write per 512 data bytes and nothing else,
    // at the card model's own latencies.
    const auto ncr = static_cast<unsigned>(card.timing.ncr.min);
    const double floor_per_sector = 6 + ncr + 1 + 1 + 1 + 512 + 2 + 1 + card.write_busy_bytes + 1;
    std::printf("Writing a file byte by byte through SDCard_fputc (open \"w\", bytes, close)\n");
    std::printf("floor per 512 data bytes: one CMD24 transaction = frame 6 + NCR %u + R1 1 + gap 1 + token 1 + "
                "data 512 + CRC 2 + data response 1 + busy %u + filler 1 = %.0f bytes, 1 command\n",
                ncr, card.write_busy_bytes, floor_per_sector);
    std::printf("simulated seconds at the 4 MHz working rate (2 us per byte); floor = ceil(size/512) x %.0f bytes\n\n",
                floor_per_sector);
    std::printf("%-26s %8s %12s %10s %9s %9s %10s %10s %11s %8s\n", "volume", "size", "wire bytes", "wire/data",
                "cmd/KiB", "CMD24", "sim s", "floor s", "ratio", "Mbyte/s");
    const Volume volumes[] = {
        {"FAT16 32 MiB, 4 sect/cl", {.fat_bits = 16, .image_mib = 32, .sectors_per_cluster = 4}},
        {"FAT32 300 MiB, 8 sect/cl", {.fat_bits = 32, .image_mib = 300, .sectors_per_cluster = 8}},
    };
    for (const Volume& v : volumes) {
        for (const std::uint64_t size : {std::uint64_t{1} << 10, std::uint64_t{64} << 10, std::uint64_t{1} << 20}) {
            test::FatImage image(v.recipe);
            harness::RunOptions options;
            options.image_path = image.path();
            options.card = card;
            const Figures f = write_file(options, size);
            if (f.stored != size) throw std::runtime_error("the volume took only " + std::to_string(f.stored) + " bytes");
            // Rounds up in integers before the conversion to double, so a partly filled sector
            // costs a full transaction in the floor. For 1024 bytes, 1535 / 512 gives 2 sectors.
            const double sectors = static_cast<double>((size + 511) / 512);
            const double floor_bytes = sectors * floor_per_sector;
            const double kib = static_cast<double>(size) / 1024;
            // The ratio compares wire bytes with the floor for the same size, while the last
            // column divides by wall time and so rates the simulator, not the card.
            std::printf("%-26s %7lluK %12llu %10.2f %9.1f %9llu %10.3f %10.3f %10.2fx %8.1f\n", v.name,
                        static_cast<unsigned long long>(size >> 10), static_cast<unsigned long long>(f.bytes),
                        static_cast<double>(f.bytes) / static_cast<double>(size),
                        static_cast<double>(f.commands) / kib, static_cast<unsigned long long>(f.writes),
                        f.sim_seconds, floor_bytes * kSecondsPerByte, static_cast<double>(f.bytes) / floor_bytes,
                        static_cast<double>(f.bytes) / f.wall_seconds / 1e6);
        }
    }
    std::printf("(cmd/KiB floor: 2.0; ratio = wire bytes / floor bytes; Mbyte/s = simulated SPI bytes per wall second)\n\n");
}

void bring_up_table() {
    // The printed text names FAT16 32 MiB literally, so it has to be kept in step with this
    // recipe.
    test::FatImage image({.fat_bits = 16});
    harness::RunOptions options;
    options.image_path = image.path();
    options.collect_trace = true;
    // An odd count gives the median a single middle element: index 21 / 2 = 10, with ten values on
    // either side.
    const int passes = 21;
    std::vector<double> walls;
    Figures last;
    for (int i = 0; i < passes; ++i) {
        // The work is empty, so the figures are those of bring-up alone. Only wall time is
        // collected over the passes; the simulated seconds, bytes and commands printed are those
        // of the last pass.
        last = measure(options, true, [] { return std::uint64_t{0}; });
        walls.push_back(last.wall_seconds);
    }
    std::sort(walls.begin(), walls.end());
    const double median_wall = walls[walls.size() / 2];
    const Clock::time_point t0 = Clock::now();
    // Timed from the parent, so the cost of starting the process is included, unlike in the passes
    // above. A run that misses idle is reported in the output and does not throw.
    const harness::RunResult run = harness::run_main(options);
    const double main_wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("Bring-up (SDCard_Start, SDCard_Select(0), SDCard_InitCard until non-zero), FAT16 32 MiB, trace on\n");
    std::printf("  simulated: %.3f s, %llu SPI bytes, %llu commands\n", last.sim_seconds,
                static_cast<unsigned long long>(last.bytes), static_cast<unsigned long long>(last.commands));
    std::printf("  wall: %.3f ms (median of %d)  ->  %.1f million bytes exchanged per wall second\n",
                median_wall * 1e3, passes, static_cast<double>(last.bytes) / median_wall / 1e6);
    std::printf("Whole main sequence through run_main (fork, two bring-ups, listing, file, trace): %s, %llu SPI bytes, "
                "%.1f ms wall  ->  %.1f million bytes per wall second (process start included)\n",
                run.reached_idle ? "idle reached" : "DID NOT REACH IDLE", static_cast<unsigned long long>(run.spi_bytes),
                main_wall * 1e3, static_cast<double>(run.spi_bytes) / main_wall / 1e6);
}

// Per card timing profile: the main sequence (fork, two bring-ups,
// listing, file) and a 64 KiB write through SDCard_fputc after one
// bring-up, each on a fresh FAT16 card.
void profile_table() {
    struct Profile {
        const char* name;
        std::uint64_t seed;
    };
    const Profile profiles[] = {{"fast", 0}, {"envelope", 0}, {"random", 1}, {"random", 7}, {"random", 42}};
    const test::FatImageRecipe recipe{.fat_bits = 16, .image_mib = 32, .sectors_per_cluster = 4};
    std::printf("Card timing profiles, FAT16 32 MiB, 4 sect/cl (wall: this machine, Release, trace off)\n");
    std::printf("%-16s %14s %12s %14s %12s %14s\n", "profile", "main sim s", "main wall s", "64 KiB sim s",
                "64 KiB wall s", "64 KiB bytes");
    for (const Profile& p : profiles) {
        harness::RunOptions options;
        options.collect_trace = false;
        // The result is dereferenced directly, so every name in the table must be one that
        // sim::card_profile knows.
        options.card.timing = *sim::card_profile(p.name);
        // Must follow the assignment of the whole timing profile, which would otherwise overwrite
        // the seed.
        options.card.timing.seed = p.seed;
        test::FatImage main_card(recipe);
        options.image_path = main_card.path();
        const Clock::time_point t0 = Clock::now();
        const harness::RunResult run = harness::run_main(options);
        const double main_wall = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!run.reached_idle) throw std::runtime_error(std::string{"main sequence failed: "} + run.stop_reason);
        // A second image keeps the files written by the main sequence from affecting the 64 KiB
        // write. The options, and with them timing and seed, stay the same.
        test::FatImage write_card(recipe);
        options.image_path = write_card.path();
        const Figures f = write_file(options, 64 << 10);
        if (f.stored != 64 << 10) throw std::runtime_error("the 64 KiB write stopped early");
        // Adds the seed for the random profile only, giving names such as "random 7" that tell its
        // three rows apart.
        const std::string name = std::string{p.name} + (std::string{p.name} == "random" ? " " + std::to_string(p.seed) : "");
        std::printf("%-16s %14.3f %12.3f %14.3f %12.3f %14llu\n", name.c_str(), run.sim_seconds, main_wall,
                    f.sim_seconds, f.wall_seconds, static_cast<unsigned long long>(f.bytes));
    }
    std::printf("\n");
}

}  // namespace
}  // namespace cardlog::bench

int main(int argc, char** argv) {
    try {
        std::printf("command:");
        for (int i = 0; i < argc; ++i) std::printf(" %s", argv[i]);
        std::printf("\n\n");
        // The first two tables use a default card configuration; profile_table sets its own timing
        // and bring_up_table builds its own options.
        cardlog::bench::write_table(cardlog::sim::CardConfig{});
        cardlog::bench::fwrite_table(cardlog::sim::CardConfig{});
        cardlog::bench::profile_table();
        cardlog::bench::bring_up_table();
        return 0;
    } catch (const std::exception& e) {
        // Any failed measurement ends the run here with status 1, and the tables after it are not
        // attempted.
        std::fprintf(stderr, "bench_fat_write: %s\n", e.what());
        return 1;
    }
}
