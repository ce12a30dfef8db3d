// The violation log's one policy: each rule once per place, where a bus rule's
// place is its byte and a board rule has none.
#include "sim/violations.h"

#include <gtest/gtest.h>

namespace cardlog::sim {
namespace {

TEST(Violations, BusRulesAreKeptAtEveryByteTheyAreBrokenAt) {
    Violations log;
    log.add_at_byte("fast clock", 7, 1'500'000);
    log.add_at_byte("busy", 7, 1'500'000);
    log.add_at_byte("fast clock", 7, 1'500'000);  // the same rule at the same byte
    log.add_at_byte("fast clock", 12, 2'000'000'000);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"fast clock (byte 7, t=0.001500 s)", "busy (byte 7, t=0.001500 s)",
                                                     "fast clock (byte 12, t=2.000000 s)"}));
}

TEST(Violations, BoardRulesAreKeptOnceWithTheFirstDetail) {
    Violations log;
    EXPECT_TRUE(log.empty());
    log.add_on_board("FIFO read while empty", 250'000'000);
    log.add_on_board("write to an unmodelled register", 300'000'000, "0x40050000");
    log.add_on_board("FIFO read while empty", 400'000'000);
    log.add_on_board("write to an unmodelled register", 500'000'000, "0x40060000");
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"FIFO read while empty (at 0.250000 s)",
                                                     "write to an unmodelled register: 0x40050000 (at 0.300000 s)"}));
}

// One line per rule: a repeated bus rule counted with its first place, and
// each marked when its first occurrence followed an injected fault.
TEST(Violations, CountedOncePerRuleAndMarkedAfterAFault) {
    Violations log;
    log.add_at_byte("fast clock", 7, 1'500'000);
    log.fault_fired();
    log.add_at_byte("CMD55 before CMD0", 37, 811'000'000);
    log.add_at_byte("fast clock", 40, 2'000'000'000);
    log.add_at_byte("CMD55 before CMD0", 56, 900'000'000);
    log.add_on_board("FIFO read while empty", 1'000'000'000);
    EXPECT_EQ(log.counted(), (std::vector<std::string>{
                                 "fast clock \u00d72, first at byte 7 (t=0.001500 s)",
                                 "CMD55 before CMD0 \u00d72, first at byte 37 (t=0.811000 s) (after an injected fault)",
                                 "FIFO read while empty (at 1.000000 s) (after an injected fault)"}));
    EXPECT_EQ(log.texts().size(), 5u) << "every occurrence is still listed";
}

}  // namespace
}  // namespace cardlog::sim
