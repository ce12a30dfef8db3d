// Power cuts while an appending logger writes LOG.TXT through SDCard_fwrite
// and flushes it every few lines: the logger example (examples/logger/,
// short lines through the byte path and sectors started blank past the
// file's end) and a writer of 700-byte blocks (whole sectors straight from
// its bytes besides). For every block the fault-free run writes, the card
// dies right before the block lands and once in the middle of programming
// it (torn). Then, on the card as the cut left it:
//   - LOG.TXT holds exactly the bytes of the last flush whose directory
//     write landed (none before the first): whole lines, nothing torn;
//   - no other file changed, no entry names a free cluster, no cluster is
//     in two chains; fsck.fat finds nothing or lost clusters only;
// and after the next power-up, which runs the writer once more, LOG.TXT
// holds that prefix and a whole run after it, with the same checks.
// A failing cut prints the command line that replays it alone
// (CARDLOG_SWEEP=<writer>/power-cut[-torn]/<write>).
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "sweep_support.h"

int cardlog_logger_main();  // examples/logger/main.cpp, its main renamed

namespace cardlog::test {
namespace {

// ---- The writers and what they write -------------------------------------------

// The logger's lines: "sample N: value", value = (37 N + 11) mod 1000, 100
// lines, flushed every 10 (its defaults).
std::string logger_text(unsigned lines) {
    std::string text;
    for (unsigned n = 1; n <= lines; ++n)
        text += "sample " + std::to_string(n) + ": " + std::to_string((n * 37 + 11) % 1000) + "\n";
    return text;
}

constexpr std::size_t kBlock = 700;
constexpr unsigned kBlocks = 8;
constexpr unsigned kBlocksPerFlush = 2;

const std::string& block_text() {
    static const std::string text = pattern(kBlock * kBlocks, 9);
    return text;
}

// Appends kBlocks blocks of kBlock bytes to LOG.TXT, flushing every
// kBlocksPerFlush, as a logger of bigger records would.
int blocks_main() {
    uint8 name[] = "log.txt";
    uint8 mode[] = "a";
    SDCard_Start();
    SDCard_Select(0u);
    while (SDCard_InitCard() == 0u) {
    }
    const uint8 fp = SDCard_fopen(name, mode);
    const auto* bytes = reinterpret_cast<const uint8*>(block_text().data());
    for (unsigned b = 1; b <= kBlocks; ++b) {
        if (SDCard_fwrite(bytes + (b - 1) * kBlock, kBlock, fp) != kBlock) break;
        if (b % kBlocksPerFlush == 0) SDCard_fflush(fp);
    }
    (void)SDCard_fclose(fp);
    SDCard_Stop();
    for (;;) CyIdleForever();
}

struct Writer {
    const char* name;
    harness::ApplicationMain main;
    std::string text;                     // what one run appends
    std::vector<std::size_t> flushed;     // LOG.TXT's size after each flush
};

std::vector<std::size_t> every(std::size_t step, std::size_t total) {
    std::vector<std::size_t> sizes;
    for (std::size_t s = step; s <= total; s += step) sizes.push_back(s);
    return sizes;
}

Writer logger_writer() {
    Writer w{"Logger", cardlog_logger_main, logger_text(100), {}};
    for (unsigned lines = 10; lines <= 100; lines += 10) w.flushed.push_back(logger_text(lines).size());
    return w;
}

Writer blocks_writer() {
    return {"Blocks", blocks_main, block_text(), every(kBlock * kBlocksPerFlush, kBlock * kBlocks)};
}

// ---- The sweep ------------------------------------------------------------------------

// fsck.fat's messages name nothing but lost clusters, LOG.TXT's chain
// running past its size, and FAT copies that differ.
bool only_chain_past_size(const std::string& problems) {
    static const std::regex allowed(
        R"(/LOG\.TXT|  File size is \d+ bytes, cluster chain length is > \d+ bytes\.|  Truncating file to \d+ bytes\.|)"
        R"(FATs differ but appear to be intact\.|  Using first FAT\.|Reclaimed \d+ unused clusters? \(\d+ bytes\)\.?)");
    std::istringstream in(problems);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && !std::regex_match(line, allowed)) return false;
    return true;
}

class LoggerSweep : public FatE2E, public ::testing::WithParamInterface<Writer (*)()> {};

TEST_P(LoggerSweep, BeforeAndInTheMiddleOfEveryBlockThenAgain) {
    const Writer writer = GetParam()();
    const std::optional<std::string> replay = replay_case();
    if (replay && !replay->starts_with(std::string(writer.name) + "/")) GTEST_SKIP() << "CARDLOG_SWEEP names another case";
    make_image({.fat_bits = 16, .image_mib = 4, .sectors_per_cluster = 1});
    image().put("readme.txt", pattern(700, 2));
    image().make_dir("logs");
    image().put("logs/inner.txt", pattern(1500, 4));
    const std::map<std::string, std::string> others = image().snapshot();
    const std::vector<std::uint8_t> before = image().read_bytes(0, image().recipe().image_mib << 20);
    harness::RunOptions options = options_;
    options.time_limit_s = 60;
    const auto run = [&](const std::vector<sim::Fault>& faults) {
        options.faults = faults;
        return harness::run_application(options, writer.main);
    };

    const harness::RunResult clean = run({});
    ASSERT_EQ(clean.end, harness::RunEnd::Idle) << clean.stop_reason;
    ASSERT_EQ(file_bytes(image(), "LOG.TXT"), writer.text);
    const std::uint64_t dir_sector = image().root_entry("log.txt")->offset / 512 * 512;
    const bool entry_in_first_half = image().root_entry("log.txt")->offset % 512 < 256;
    const BusLayout layout = scan_trace(clean.trace, 1);
    {
        CardState undo(image(), before, 1);  // back to the card before the clean run
        undo.take_writes(clean.trace);
        undo.restore();
    }

    // `chain_past_size`: fsck.fat may also find LOG.TXT's chain longer than
    // its size, and the FAT copies differing (the clusters appended since
    // the last flush, the second copy not yet written).
    const auto judge = [&](const std::string& when, const std::string& log, bool chain_past_size,
                           std::vector<std::string>& problems) {
        for (const std::string& p : changed_files(image(), others)) problems.push_back(when + p);
        for (const std::string& p : chain_problems(image())) problems.push_back(when + p);
        std::string fsck_problems;
        FsckClass fsck = classify(image(), &fsck_problems);
        if (chain_past_size && fsck != FsckClass::Clean && only_chain_past_size(fsck_problems)) fsck = FsckClass::LostClusters;
        if (fsck != FsckClass::Clean && fsck != FsckClass::LostClusters && fsck != FsckClass::LostClustersCopiesDiffer)
            problems.push_back(when + "fsck.fat finds " + fsck_class_name(fsck) + ":\n" + fsck_problems);
        const std::optional<std::string> now = file_bytes(image(), "LOG.TXT");
        if (now.value_or("") != log)
            problems.push_back(when + "LOG.TXT holds " + std::to_string(now.value_or("").size()) + " bytes, not the " +
                               std::to_string(log.size()) + " expected" + (now ? "" : " (no LOG.TXT)"));
        return fsck;
    };

    FsckTally tally_after_cut, tally;
    unsigned cases = 0, failing = 0;
    unsigned dir_writes_landed = 0;  // before write w
    for (std::size_t w = 0; w < layout.writes.size(); ++w) {
        for (const bool torn : {false, true}) {
            const std::string id = std::string(writer.name) + (torn ? "/power-cut-torn/" : "/power-cut/") + std::to_string(w + 1);
            if (replay && *replay != id) continue;
            ++cases;
            sim::Fault cut;
            cut.kind = sim::Fault::Kind::PowerCut;
            cut.after_byte = cut_losing_block(layout.writes[w]);
            cut.torn = torn;
            const harness::RunResult first = run({cut});
            CardState after(image(), before, 1);
            after.take_writes(first.trace);
            // Creating the entry and naming its first cluster write the
            // directory sector twice before the first flush does.
            const unsigned landed =
                dir_writes_landed + (torn && entry_in_first_half && layout.writes[w].address == dir_sector ? 1u : 0u);
            const std::size_t kept = landed >= 3 ? writer.flushed[landed - 3] : 0;
            std::vector<std::string> problems;
            if (first.trace.find("! fault: write to ") == std::string::npos)
                problems.push_back("the cut found no block being programmed");
            tally_after_cut.add(judge("after the cut: ", writer.text.substr(0, kept), true, problems));
            const harness::RunResult second = run({});
            after.take_writes(second.trace);
            if (second.end != harness::RunEnd::Idle) problems.push_back("the next power-up ended: " + second.stop_reason);
            tally.add(judge("after the next power-up: ", writer.text.substr(0, kept) + writer.text, false, problems));
            after.restore();
            if (!problems.empty()) {
                ++failing;
                std::string text;
                for (const std::string& p : problems) text += "\n  " + p;
                ADD_FAILURE() << id << " failed; replay: CARDLOG_SWEEP=" << id
                              << " build-asan/tests/fat/fat_e2e_tests --gtest_filter='LoggerSweep/*'" << text;
            }
        }
        if (layout.writes[w].address == dir_sector) ++dir_writes_landed;
    }
    if (replay) {
        EXPECT_GT(cases, 0u) << "CARDLOG_SWEEP=" << *replay << " names no case of this sweep";
    }
    std::printf("logger power-cut sweep %s: %zu writes, %u cuts, %u failing; fsck.fat after the cut: %s (a chain past "
                "the size counted as lost clusters); after the next power-up: %s\n",
                writer.name, layout.writes.size(), cases, failing, tally_after_cut.text().c_str(), tally.text().c_str());
}

INSTANTIATE_TEST_SUITE_P(Sweep, LoggerSweep, ::testing::Values(&logger_writer, &blocks_writer),
                         [](const ::testing::TestParamInfo<Writer (*)()>& info) { return std::string(info.param().name); });

}  // namespace
}  // namespace cardlog::test
