// The main sequence on block-addressed (SDHC/SDXC) cards against the same
// sequence on the byte-addressed cards it was tuned for, in simulated
// seconds with the fast profile and at the SD standard's limits
// (envelope):
//   - a fresh 32 GiB FAT32 SDHC card against a fresh 32 MiB FAT16 SD card
//     (target: within 1.5 times);
//   - an 8 GiB FAT32 SDHC card whose only free clusters lie past 4 GiB,
//     about a million clusters taken and the FSInfo hint unknown (target,
//     fast profile: under 60 s);
//   - an SDHC card whose root holds 1024 files, of which the application
//     lists the first 255, against the same card with an empty root
//     (target, fast profile: at most 10 s longer);
//   - a full 2 TiB SDXC card, free clusters only at the end, with the
//     FSInfo next-free hint at the first free cluster, at the last taken
//     one (as systems store it) and unknown (target, fast profile, with a
//     hint: at most 60 s).
//
//   bench_high_capacity        the whole table
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "harness/harness.h"
#include "images/fat_image.h"
#include "images/temp_dir.h"

namespace cardlog::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double sim_seconds = 0;
    double wall_seconds = 0;
    std::uint64_t bytes = 0;
};

Run main_sequence(const std::string& image, sim::CardKind kind, const char* profile) {
    harness::RunOptions options;
    options.image_path = image;
    options.collect_trace = false;
    options.card.kind = kind;
    options.card.timing = *sim::card_profile(profile);
    options.time_limit_s = 3600;
    const Clock::time_point t0 = Clock::now();
    const harness::RunResult run = harness::run_main(options);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!run.reached_idle || !run.file_failure.empty() || !run.violations.empty())
        throw std::runtime_error("the main sequence failed on " + image + ": " + run.stop_reason + run.file_failure);
    return {run.sim_seconds, wall, run.spi_bytes};
}

Run main_sequence(const test::FatImage& image, sim::CardKind kind, const char* profile) {
    return main_sequence(image.path(), kind, profile);
}

constexpr std::uint64_t kGiB = 1024;  // in MiB

// `against`: the run it is compared with, or none.
void row(const char* what, const char* profile, const Run& run, const Run* against, const char* measure) {
    if (against != nullptr) {
        std::printf("%-52s %-9s %10.3f %10.3f %8.2fx %+9.3f", what, profile, run.sim_seconds, against->sim_seconds,
                    run.sim_seconds / against->sim_seconds, run.sim_seconds - against->sim_seconds);
    } else {
        std::printf("%-52s %-9s %10.3f %10s %9s %9s", what, profile, run.sim_seconds, "-", "-", "-");
    }
    std::printf(" %12llu %8.2f  %s\n", static_cast<unsigned long long>(run.bytes), run.wall_seconds, measure);
}

// A full 2 TiB card: 2 TiB less 1 MiB, the partition from sector 8192,
// 32 KiB clusters, every cluster but the last 1024 in files of the folder
// FILLER; each run on a copy with its FSInfo hint.
void full_card_rows() {
    test::FatImage card(
        {.fat_bits = 32, .image_mib = 2048 * kGiB - 1, .start_sector = 8192, .sectors_per_cluster = 64});
    const std::uint32_t last = card.fill_all_but(1024);
    struct Hint {
        const char* what;
        std::uint32_t next_free;
        const char* profile;
        const char* measure;
    };
    const Hint hints[] = {
        {"hint: first free", last + 1, "fast", "sim s <= 60"},
        {"hint: last taken", last, "fast", "sim s <= 60"},
        {"hint: last taken", last, "envelope", ""},
        {"hint unknown", 0xFFFFFFFFu, "fast", ""},
    };
    const test::TempDir dir;
    const std::string copy = dir.file("card.img");
    for (const Hint& h : hints) {
        card.set_fs_info({1024, h.next_free});
        card.save_as(copy);
        const std::string what = "2 TiB full (" + std::to_string(last - 2) + " taken), " + h.what;
        row(what.c_str(), h.profile, main_sequence(copy, sim::CardKind::Sdhc, h.profile), nullptr, h.measure);
        std::filesystem::remove(copy);
    }
}

void table() {
    std::printf("Main sequence, simulated seconds (wall: this machine, Release, trace off)\n");
    std::printf("%-52s %-9s %10s %10s %9s %9s %12s %8s  %s\n", "card", "profile", "sim s", "against s", "ratio",
                "more s", "wire bytes", "wall s", "target");
    for (const char* profile : {"fast", "envelope"}) {
        const test::FatImage sd({.fat_bits = 16, .image_mib = 32});
        const test::FatImage sdhc(
            {.fat_bits = 32, .image_mib = 32 * kGiB, .start_sector = 8192, .sectors_per_cluster = 64});
        const Run base = main_sequence(sd, sim::CardKind::Sd, profile);
        row("fresh 32 GiB FAT32 SDHC / fresh 32 MiB FAT16 SD", profile,
            main_sequence(sdhc, sim::CardKind::Sdhc, profile), &base, "ratio <= 1.5");

        test::FatImage full({.fat_bits = 32, .image_mib = 8 * kGiB});
        const std::uint32_t last = full.fill_below(std::uint64_t{4} << 30);
        const Run past = main_sequence(full, sim::CardKind::Sdhc, profile);
        const std::string what = "8 GiB SDHC, free only past 4 GiB (" + std::to_string(last - 2) + " taken)";
        row(what.c_str(), profile, past, nullptr, "sim s < 60 (fast)");

        test::FatImage crowded({.fat_bits = 32, .image_mib = 512, .sectors_per_cluster = 8});
        test::FatImage empty({.fat_bits = 32, .image_mib = 512, .sectors_per_cluster = 8});
        // 1024 files fill whole clusters of the root; one more, deleted,
        // leaves a free entry after them for FILE1.TXT (the driver does not
        // grow a directory).
        for (int i = 0; i <= 1024; ++i) crowded.put("f" + std::to_string(i) + ".txt", "");
        crowded.remove("f1024.txt");
        const Run bare = main_sequence(empty, sim::CardKind::Sdhc, profile);
        row("SDHC root of 1024 files / empty root", profile, main_sequence(crowded, sim::CardKind::Sdhc, profile),
            &bare, "more s <= 10 (fast)");
    }
    full_card_rows();
}

}  // namespace
}  // namespace cardlog::bench

int main(int argc, char** argv) {
    try {
        std::printf("command:");
        for (int i = 0; i < argc; ++i) std::printf(" %s", argv[i]);
        std::printf("\n\n");
        cardlog::bench::table();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_high_capacity: %s\n", e.what());
        return 1;
    }
}
