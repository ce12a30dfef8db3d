// Power cuts while the main sequence writes the card, on FAT12, FAT16 and
// FAT32 volumes where FILE1.TXT is long and fragmented among other files:
// for every block the fault-free run writes, the card dies right before
// the block lands (the block is lost) and once in the middle of
// programming it (the block is torn: its first half new, the rest old).
// The first run may leave the volume as the cut found it, but must keep
// what every crash keeps: nothing outside FILE1.TXT's entry and chain
// changed, no entry naming a free cluster, no cluster in two chains. Then the card is powered up again and the main sequence
// runs once more, after which:
//   - no entry names a free cluster, no cluster is in two chains;
//   - every other file holds its bytes;
//   - FILE1.TXT holds its 20 bytes;
//   - every FAT copy is identical (a cut between the copies' writes leaves
//     them different where no later change need come: the next writable
//     open of an entry without a cluster matches them);
//   - fsck.fat reports nothing, or lost clusters only.
// Each distinct card state after a cut is judged once. The counts per
// fsck.fat class are printed; a failing cut prints the command line that
// replays it alone (CARDLOG_SWEEP=<volume>/power-cut[-torn]/<write>).
#include <gtest/gtest.h>

#include <cstdio>
#include <unordered_map>

#include "sim/hex_text.h"
#include "tests/fat/sweep_support.h"

namespace cardlog::test {
namespace {

using harness::RunEnd;
using harness::RunResult;

class PowerCutSweep : public SweepTest, public ::testing::WithParamInterface<SweepVolume> {
protected:
    void SetUp() override {
        if (skip_unless_replayed_here(GetParam().name)) GTEST_SKIP() << "CARDLOG_SWEEP names another case";
        prepare(GetParam());
    }
};

// What a cut and the next power-up left.
struct CutVerdict {
    std::vector<std::string> problems;
    FsckClass fsck_after_cut = FsckClass::Other;  // printed, not judged: no journal
    FsckClass fsck = FsckClass::Other;            // after the next power-up
};

TEST_P(PowerCutSweep, BeforeAndInTheMiddleOfEveryBlockThenAgain) {
    std::unordered_map<std::uint64_t, CutVerdict> judged;
    FsckTally tally_after_cut;
    FsckTally tally;
    unsigned cases = 0;
    for (std::size_t w = 0; w < layout_.writes.size(); ++w) {
        for (const bool torn : {false, true}) {
            const std::string id = power_cut_prefix(GetParam(), torn) + "/" + std::to_string(w + 1);
            if (!selected(id)) continue;
            ++cases;
            sim::Fault cut;
            cut.kind = sim::Fault::Kind::PowerCut;
            cut.after_byte = cut_losing_block(layout_.writes[w]);
            cut.torn = torn;
            const RunResult first = run({cut});
            std::vector<std::string> problems;
            if (first.end != RunEnd::Idle && first.end != RunEnd::TimeLimit)
                problems.push_back(std::string("the cut run ended: ") + harness::run_end_name(first.end) + ": " +
                                   first.stop_reason);
            if (first.trace.find("! fault: write to " + sim::hex_address(layout_.writes[w].address) +
                                 (torn ? " torn" : " lost")) == std::string::npos)
                problems.push_back("the cut found no block being programmed: the write commands' byte layout changed");
            CardState after = state();
            after.take_writes(first.trace);
            for (const std::string& p : rules_->violations(after.whole())) problems.push_back("after the cut: " + p);

            auto [at, fresh] = judged.try_emplace(after.hash());
            if (fresh) {
                // The state the cut left is what any other program finds on
                // the card: it must not make it hand out a cluster twice.
                for (const std::string& p : chain_problems(image()))
                    at->second.problems.push_back("after the cut: " + p);
                at->second.fsck_after_cut = classify(image());
                const RunResult second = run({});
                after.take_writes(second.trace);
                CutVerdict& verdict = at->second;
                if (second.end != RunEnd::Idle)
                    verdict.problems.push_back(std::string("the next power-up ended: ") +
                                               harness::run_end_name(second.end) + ": " + second.stop_reason);
                const StateVerdict state_verdict = judge(after);
                for (const std::string& p : state_verdict.damage)
                    verdict.problems.push_back("after the next power-up: " + p);
                if (!state_verdict.file1_right) verdict.problems.push_back("FILE1.TXT does not hold its 20 bytes");
                verdict.fsck = state_verdict.fsck;
                if (const std::string differ = image().fat_difference(); !differ.empty())
                    verdict.problems.push_back("the FAT copies differ after the next power-up: " + differ);
                if (verdict.fsck != FsckClass::Clean && verdict.fsck != FsckClass::LostClusters)
                    verdict.problems.push_back(std::string("fsck.fat finds ") + fsck_class_name(verdict.fsck) + ":\n" +
                                               state_verdict.fsck_problems);
            }
            after.restore();
            const CutVerdict& verdict = at->second;
            problems.insert(problems.end(), verdict.problems.begin(), verdict.problems.end());
            tally_after_cut.add(verdict.fsck_after_cut);
            tally.add(verdict.fsck);
            fail_if_any(id, problems);
        }
    }
    for (const bool torn : {false, true}) {
        const auto writes = static_cast<unsigned>(layout_.writes.size());
        fail_if_replay_missed(power_cut_prefix(GetParam(), torn), cases, writes);
    }
    std::printf(
        "power-cut sweep %s: %zu writes, %u cuts, %zu distinct card states; fsck.fat after the cut: %s; "
        "after the next power-up: %s;%s\n",
        GetParam().name, layout_.writes.size(), cases, judged.size(), tally_after_cut.text().c_str(),
        tally.text().c_str(), failed_text().c_str());
}

INSTANTIATE_TEST_SUITE_P(Sweep, PowerCutSweep, ::testing::ValuesIn(kSweepVolumes), CaseName{});

}  // namespace
}  // namespace cardlog::test
