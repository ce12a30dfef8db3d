// cardlog-sim and cardlog-emu over the file-system sweeps' runs
// (tests/fat/fault_sweep_test.cpp, tests/fat/power_cut_test.cpp): on the
// same volumes (FILE1.TXT long and fragmented among other files), one
// fault of a kind at its k-th place in the fault-free run's traffic, or a
// power cut right before a written block lands (lost) and in the middle of
// programming it (torn). Both tools end every run with the same exit
// status and the same file calls: names, results, which did not return,
// and the arguments both see (the board image passes no arguments to an
// optimiser's copy of a function, `unseen`, and shows of a failed fputcs
// the bytes up to its failure, `...`).
// Each sweep takes every few places (kGroups says which and why);
// CARDLOG_AGREE_STRIDE=1 takes every place of every sweep (about half an
// hour on one core).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "command.h"
#include "file_call_list.h"
#include "fat_image.h"
#include "named_case.h"
#include "sweep_support.h"
#include "temp_dir.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

// ---- The places of a sweep in the fault-free run's trace ----------------------

// Each command frame's index ("CMD17" and "ACMD41" -> 17, 41), in order.
std::vector<int> command_indices(const std::string& trace) {
    std::vector<int> indices;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const std::size_t digits = line.starts_with("CMD") ? 3 : line.starts_with("ACMD") ? 4 : 0;
        if (digits == 0 || line.find(" bytes=") == std::string::npos) continue;
        indices.push_back(std::stoi(line.substr(digits)));
    }
    return indices;
}

enum class Sweep { NoR1, ErrorR1, NoDataToken, ErrorToken, RejectWrite, LongBusy, BadDataCrc, Cut, TornCut };

// A sweep and the places of it taken: every stride-th, and the last.
struct Strided {
    Sweep sweep;
    unsigned stride;
};

// The sweeps in three groups, each a test case per volume (the volume is
// made once for them). A pair of runs takes about 0.4 s, the emulator most
// of it, but where the driver waits for the card: a write busy past its
// wait about 6.5 s, a read without its data token about 3 s (the emulator
// executes every poll of the wait). The strides keep the whole comparison
// (478 pairs of 1974 places) near three minutes on 2 cores (3 min 17 s on
// a shared machine, ctest -j2): each written block and cut, every third
// token and data fault, every eighth command, every twelfth missing token,
// every sixth long busy.
struct SweepGroup {
    const char* name;
    std::vector<Strided> sweeps;
};

const SweepGroup kGroups[] = {
    {"Commands", {{Sweep::NoR1, 8}, {Sweep::ErrorR1, 8}}},
    {"Reads", {{Sweep::NoDataToken, 12}, {Sweep::ErrorToken, 3}, {Sweep::BadDataCrc, 3}}},
    {"Writes", {{Sweep::RejectWrite, 1}, {Sweep::LongBusy, 6}, {Sweep::Cut, 1}, {Sweep::TornCut, 1}}},
};

const char* sweep_name(Sweep sweep) {
    switch (sweep) {
        case Sweep::NoR1: return "no-r1";
        case Sweep::ErrorR1: return "error-r1";
        case Sweep::NoDataToken: return "no-data-token";
        case Sweep::ErrorToken: return "error-token";
        case Sweep::RejectWrite: return "reject-write";
        case Sweep::LongBusy: return "long-busy";
        case Sweep::BadDataCrc: return "bad-data-crc";
        case Sweep::Cut: return "power-cut";
        case Sweep::TornCut: return "power-cut-torn";
    }
    return "?";
}

// The options of the k-th place (1-based) of `sweep`, as the sweeps of
// tests/fat inject it: the k-th command (R1 faults, R1 08 for an error),
// the k-th read (token and data faults), the k-th block written (data
// response 0B, busy past every wait), the cut before or in the k-th block.
std::vector<std::string> place_options(Sweep sweep, unsigned k, const std::vector<int>& commands,
                                       const BusLayout& layout) {
    auto nth_of_command = [&](int& index) {
        index = commands[k - 1];
        unsigned nth = 0;
        for (unsigned i = 0; i < k; ++i) nth += commands[i] == index ? 1 : 0;
        return std::to_string(nth);
    };
    const std::string read = std::to_string(k);
    int index = 0;
    switch (sweep) {
        case Sweep::NoR1: {
            const std::string nth = nth_of_command(index);
            return {"--fault", "no-r1:CMD" + std::to_string(index) + "#" + nth};
        }
        case Sweep::ErrorR1: {
            const std::string nth = nth_of_command(index);
            return {"--fault", "error-r1:CMD" + std::to_string(index) + ":08#" + nth};
        }
        case Sweep::NoDataToken: return {"--fault", "no-data-token:CMD17#" + read};
        case Sweep::ErrorToken: return {"--fault", "error-token:CMD17#" + read};
        case Sweep::BadDataCrc: return {"--fault", "bad-data-crc#" + read};
        case Sweep::RejectWrite: return {"--fault", "reject-write:0B#" + read};
        case Sweep::LongBusy: return {"--fault", "long-busy:2000#" + read};
        case Sweep::Cut:
        case Sweep::TornCut: break;
    }
    std::vector<std::string> cut{"--power-cut-after", std::to_string(cut_losing_block(layout.writes[k - 1]))};
    if (sweep == Sweep::TornCut) cut.push_back("--power-cut-torn");
    return cut;
}

unsigned places(Sweep sweep, const std::vector<int>& commands, const BusLayout& layout) {
    switch (sweep) {
        case Sweep::NoR1:
        case Sweep::ErrorR1: return static_cast<unsigned>(commands.size());
        case Sweep::NoDataToken:
        case Sweep::ErrorToken:
        case Sweep::BadDataCrc: return layout.reads;
        case Sweep::RejectWrite:
        case Sweep::LongBusy: return layout.blocks;
        case Sweep::Cut:
        case Sweep::TornCut: break;
    }
    return static_cast<unsigned>(layout.writes.size());
}

// CARDLOG_AGREE_STRIDE, when set, for every sweep.
unsigned stride(const Strided& strided) {
    const char* given = std::getenv("CARDLOG_AGREE_STRIDE");
    const int value = given != nullptr ? std::atoi(given) : 0;
    return value > 0 ? static_cast<unsigned>(value) : strided.stride;
}

// ---- The comparison -------------------------------------------------------------

struct AgreeCase {
    std::string name;
    SweepVolume volume;
    SweepGroup group;
};

std::vector<AgreeCase> agree_cases() {
    std::vector<AgreeCase> cases;
    for (const SweepVolume& v : kSweepVolumes)
        for (const SweepGroup& g : kGroups) cases.push_back({std::string(v.name) + "_" + g.name, v, g});
    return cases;
}

struct ToolRun {
    test::CommandResult command;
    std::vector<Call> calls;
};

class ToolsAgreeOverSweeps : public ::testing::TestWithParam<AgreeCase> {
protected:
    void SetUp() override {
        volume_ = std::make_unique<FatImage>(GetParam().volume.recipe);
        fill_sweep_volume(*volume_);
        const ToolRun clean = run(CARDLOG_SIM_PATH, {"--trace", dir_.file("clean.trace")});
        ASSERT_EQ(clean.command.exit_code, 0) << clean.command.out << clean.command.err;
        const std::string trace = read_file(dir_.file("clean.trace"));
        layout_ = scan_trace(trace, address_unit(GetParam().volume.kind));
        commands_ = command_indices(trace);
    }

    // The tool on a fresh copy of the volume, with these options.
    ToolRun run(const std::string& tool, const std::vector<std::string>& extra) const {
        const std::string image = dir_.file("card.img");
        write_file(image, "");
        copy_sparse(volume_->path(), 0, image, 0);
        std::vector<std::string> argv{tool};
        if (tool == CARDLOG_EMU_PATH) argv.insert(argv.end(), {"--elf", CARDLOG_BOARD_ELF});
        const char* card = GetParam().volume.kind == sim::CardKind::Sdhc ? "sdhc" : "sd";
        argv.insert(argv.end(), {"--image", image, "--card", card, "--time-limit", "60", "--json"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        ToolRun r{run_command(argv, dir_.path().string()), {}};
        r.calls = file_calls(r.command.out);
        return r;
    }

    TempDir dir_;
    std::unique_ptr<FatImage> volume_;
    BusLayout layout_;
    std::vector<int> commands_;
};

TEST_P(ToolsAgreeOverSweeps, SameStatusAndFileCalls) {
    std::string tally;
    for (const Strided& strided : GetParam().group.sweeps) {
        const Sweep sweep = strided.sweep;
        const unsigned step = stride(strided);
        const unsigned count = places(sweep, commands_, layout_);
        ASSERT_GT(count, 0u) << sweep_name(sweep);
        std::map<int, unsigned> statuses;
        for (unsigned k = 1; k <= count; k = (k == count || k + step <= count) ? k + step : count) {
            const std::vector<std::string> options = place_options(sweep, k, commands_, layout_);
            std::string replay;
            for (const std::string& o : options) replay += " " + o;
            const ToolRun host = run(CARDLOG_SIM_PATH, options);
            const ToolRun board = run(CARDLOG_EMU_PATH, options);
            ++statuses[host.command.exit_code];
            EXPECT_EQ(board.command.exit_code, host.command.exit_code)
                << sweep_name(sweep) << " place " << k << ":" << replay << "\n"
                << host.command.out << "\n--- cardlog-emu:\n" << board.command.out << board.command.err;
            EXPECT_EQ(calls_text(board.calls), calls_text(as_the_board_sees(host.calls, board.calls)))
                << sweep_name(sweep) << " place " << k << ":" << replay;
        }
        tally += std::string(" ") + sweep_name(sweep) + " (every " + std::to_string(step) + ". of " +
                 std::to_string(count) + " places):";
        for (const auto& [status, runs] : statuses) tally += " " + std::to_string(runs) + "x" + std::to_string(status);
        tally += ";";
    }
    std::printf("tools agree over %s, runs x status:%s\n", GetParam().name.c_str(), tally.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sweeps, ToolsAgreeOverSweeps, ::testing::ValuesIn(agree_cases()), CaseName{});

}  // namespace
}  // namespace cardlog::test
