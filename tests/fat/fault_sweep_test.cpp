// A fault at every command of the main sequence, one kind at a time, on
// FAT12, FAT16 and FAT32 volumes where FILE1.TXT is long and fragmented
// among other files. The k-th command (for R1 faults), the k-th read that
// is due a data token (token faults, and data changed in flight under the
// true CRC) or the k-th block written (data response and busy faults)
// fails, for every k the fault-free run has.
// After each run:
//   - the run ended (idle loop or time limit, never a hang or a crash);
//   - nothing outside FILE1.TXT's own entry and chain changed, every other
//     file holds its bytes, no entry names a free cluster, no cluster is in
//     two chains;
//   - a run whose file calls all reported success left FILE1.TXT holding
//     its 20 bytes and fsck.fat clean: a loss is always reported.
// Each distinct card state is judged once. The counts per fsck.fat class
// are printed; a failing case prints the command line that replays it
// alone (CARDLOG_SWEEP=<volume>/<fault>/<k>).
#include <gtest/gtest.h>

#include <cstdio>
#include <unordered_map>

#include "tests/fat/sweep_support.h"

namespace cardlog::test {
namespace {

using harness::RunEnd;
using harness::RunResult;
using Kind = sim::Fault::Kind;
using test::PrintTo;

struct FaultKindCase {
    const char* name;
    Kind kind;
};

const FaultKindCase kFaultKinds[] = {
    {"NoR1", Kind::NoR1},
    {"ErrorR1", Kind::ErrorR1},
    {"NoDataToken", Kind::NoDataToken},
    {"ErrorToken", Kind::ErrorToken},
    {"RejectWrite", Kind::RejectWrite},
    {"LongBusy", Kind::LongBusy},
    {"BadDataCrc", Kind::BadDataCrc},
};

struct FaultSweepCase {
    std::string name;
    SweepVolume volume;
    FaultKindCase fault;
};

std::vector<FaultSweepCase> fault_sweep_cases() {
    std::vector<FaultSweepCase> cases;
    for (const SweepVolume& v : kSweepVolumes)
        for (const FaultKindCase& f : kFaultKinds) cases.push_back({std::string(v.name) + "_" + f.name, v, f});
    return cases;
}

// The occurrences of the fault's kind in the fault-free run.
unsigned occurrences(Kind kind, const BusLayout& layout) {
    switch (kind) {
        case Kind::NoR1:
        case Kind::ErrorR1: return layout.commands;
        case Kind::NoDataToken:
        case Kind::ErrorToken:
        case Kind::BadDataCrc: return layout.reads;
        default: return layout.blocks;
    }
}

// Every file call of the main sequence reported success.
bool reported_success(const RunResult& run) {
    if (run.end != RunEnd::Idle || run.file_calls.size() != 3) return false;
    return run.file_calls[0].result < 2 && run.file_calls[1].result != 0xAA && run.file_calls[2].result != 0xAA;
}

class FaultSweep : public SweepTest, public ::testing::WithParamInterface<FaultSweepCase> {
protected:
    void SetUp() override {
        if (skip_unless_replayed_here(id_prefix())) GTEST_SKIP() << "CARDLOG_SWEEP names another case";
        prepare(GetParam().volume);
    }
    std::string id_prefix() const {
        return std::string(GetParam().volume.name) + "/" + sim::fault_kind_name(GetParam().fault.kind);
    }
};

TEST_P(FaultSweep, AtEveryCommandNoLossGoesUnreported) {
    const Kind kind = GetParam().fault.kind;
    const unsigned count = occurrences(kind, layout_);
    ASSERT_GT(count, 0u);
    std::unordered_map<std::uint64_t, StateVerdict> judged;
    FsckTally tally;
    unsigned reported = 0;
    unsigned ran = 0;
    for (unsigned k = 1; k <= count; ++k) {
        const std::string id = id_prefix() + "/" + std::to_string(k);
        if (!selected(id)) continue;
        ++ran;
        sim::Fault fault;
        fault.kind = kind;
        fault.nth = k;
        fault.r1 = 0x08;  // CRC error
        const RunResult run = this->run({fault});
        CardState after = state();
        after.take_writes(run.trace);
        auto [at, fresh] = judged.try_emplace(after.hash());
        if (fresh) at->second = judge(after);
        const StateVerdict& verdict = at->second;
        after.restore();

        std::vector<std::string> problems;
        if (run.end != RunEnd::Idle && run.end != RunEnd::TimeLimit)
            problems.push_back(std::string("the run ended: ") + harness::run_end_name(run.end) + ": " +
                               run.stop_reason);
        const std::size_t fired = run.trace.find("! fault: " + std::string(sim::fault_kind_name(kind)));
        if (fired == std::string::npos) problems.push_back("the fault never fired");
        problems.insert(problems.end(), verdict.damage.begin(), verdict.damage.end());
        const bool success = reported_success(run);
        if (!success) ++reported;
        if (success && !verdict.file1_right) problems.push_back("success reported, but FILE1.TXT is wrong");
        if (success && verdict.fsck != FsckClass::Clean)
            problems.push_back(std::string("success reported, but fsck.fat finds ") + fsck_class_name(verdict.fsck) +
                               ":\n" + verdict.fsck_problems);
        tally.add(verdict.fsck);
        if (!problems.empty() && fired != std::string::npos)  // which command it was
            problems.insert(problems.begin(), run.trace.substr(fired, run.trace.find('\n', fired) - fired));
        fail_if_any(id, problems);
    }
    fail_if_replay_missed(id_prefix(), ran, count);
    std::printf("fault sweep %s: %u cases, %zu distinct card states, %u with a failure reported; fsck.fat: %s;%s\n",
                id_prefix().c_str(), replay_ ? 1u : count, judged.size(), reported, tally.text().c_str(),
                failed_text().c_str());
}

INSTANTIATE_TEST_SUITE_P(Sweep, FaultSweep, ::testing::ValuesIn(fault_sweep_cases()), CaseName{});

// CARDLOG_SWEEP names one case of a sweep: "<volume>/<fault>/<k>". An id of
// no sweep would skip them all and pass; it fails here (a number past a
// sweep's last case fails in that sweep).
class ReplayId : public ::testing::TestWithParam<int> {};

TEST_P(ReplayId, NamesASweepCase) {
    const std::optional<std::string> id = replay_case();
    if (!id) GTEST_SKIP() << "CARDLOG_SWEEP is not set";
    std::vector<std::string> prefixes;
    for (const FaultSweepCase& c : fault_sweep_cases())
        prefixes.push_back(std::string(c.volume.name) + "/" + sim::fault_kind_name(c.fault.kind));
    for (const SweepVolume& v : kSweepVolumes)
        for (const bool torn : {false, true}) prefixes.push_back(power_cut_prefix(v, torn));
    bool known = false;
    for (const std::string& prefix : prefixes) {
        if (!id->starts_with(prefix + "/")) continue;
        const std::string number = id->substr(prefix.size() + 1);
        known = !number.empty() && number.find_first_not_of("0123456789") == std::string::npos && number[0] != '0';
    }
    std::string list;
    for (const std::string& prefix : prefixes) list += " " + prefix + "/<k>";
    EXPECT_TRUE(known) << "CARDLOG_SWEEP=" << *id << " names no sweep case; the cases are" << list;
}

INSTANTIATE_TEST_SUITE_P(Sweep, ReplayId, ::testing::Values(0));

}  // namespace
}  // namespace cardlog::test
