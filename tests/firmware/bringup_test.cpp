// Card bring-up: identification outcomes, the clock divider around it, the
// partition start found, the wake-up clocks and the framing of every
// command of the application's whole run. (What the file calls do after a
// bring-up that found no volume: tests/file/no_volume_test.cpp.)
#include <gtest/gtest.h>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "card_images.h"
#include "link_support.h"


namespace cardlog::test {
namespace {

using test::PrintTo;

constexpr std::uint16_t kIdentificationDivider = 1499;
constexpr std::uint16_t kEntryDivider = 3;  // any divider other than the start-up ones

struct BringUpCase {
    const char* name;
    sim::CardKind kind;
    unsigned ready_after_polls;  // the card answers ready on poll ready_after_polls + 1
    bool formatted;              // FAT16 card, else all zeros
    std::uint8_t result;
    unsigned acmd41;             // identification polls sent
    unsigned cmd1;
    unsigned cmd58 = 0;
    unsigned cmd0 = 1;           // CMD0 until the card answers idle, at most 8
    std::vector<sim::Fault> faults = {};
    std::uint8_t echo_flip = 0;  // the card's CMD8 echo is changed by this
    std::uint32_t ocr_flip = 0;  // and the OCR of its CMD58
};

sim::Fault on_cmd0(sim::Fault::Kind kind, unsigned nth, std::uint8_t r1 = 0) {
    sim::Fault fault;
    fault.kind = kind;
    fault.command = 0;
    fault.nth = nth;
    fault.r1 = r1;
    return fault;
}

// A card that answers CMD0 gets CMD59 and CMD8 next.
const BringUpCase kBringUpCases[] = {
    {"SdReadyOnPass254", sim::CardKind::Sd, 253, true, 0x42, 254, 0},
    // A ready answer on the last of the 255 passes counts.
    {"SdReadyOnTheLastPass", sim::CardKind::Sd, 254, true, 0x42, 255, 0},
    {"Mmc", sim::CardKind::Mmc, 2, true, 0x41, 255, 3},
    {"MmcReadyOnTheLastPass", sim::CardKind::Mmc, 254, true, 0x41, 255, 255},
    {"SdVersion2", sim::CardKind::Sd2, 2, true, 0x42, 3, 0, 1},
    {"HighCapacity", sim::CardKind::Sdhc, 2, true, 0x43, 3, 0, 1},
    {"HighCapacityReadyOnTheLastPass", sim::CardKind::Sdhc, 254, true, 0x43, 255, 0, 1},
    // A version 2 card that never gets ready is not tried as an MMC card,
    // and gets nothing after identification.
    {"HighCapacityNeverReady", sim::CardKind::Sdhc, 1000, true, 0x00, 255, 0},
    {"WrongEcho", sim::CardKind::Sdhc, 2, true, 0x00, 0, 0, 0, 1, {}, 0x55},
    // CMD58's OCR says power-up has not finished (bit 31 clear) though
    // ACMD41 answered ready: with CCS set, its bits 31..30 would read as
    // kind 1, an MMC card.
    {"HighCapacityOcrNotReady", sim::CardKind::Sdhc, 2, true, 0x00, 3, 0, 1, 1, {}, 0, 0x80000000u},
    // No answer to any CMD0: nothing else is sent, not even the partition read.
    {"NoCard", sim::CardKind::None, 0, true, 0x00, 0, 0, 0, 8},
    {"UnformattedSd", sim::CardKind::Sd, 2, false, 0x02, 3, 0},
    {"UnformattedHighCapacity", sim::CardKind::Sdhc, 2, false, 0x03, 3, 0, 1},
    // CMD0 goes again until the card answers idle: after no answer, after an
    // error answer (CRC error, idle bit set), after both.
    {"Cmd0Unanswered", sim::CardKind::Sd, 2, true, 0x42, 3, 0, 0, 2, {on_cmd0(sim::Fault::Kind::NoR1, 1)}},
    {"Cmd0CrcError", sim::CardKind::Sd, 2, true, 0x42, 3, 0, 0, 2, {on_cmd0(sim::Fault::Kind::ErrorR1, 1, 0x09)}},
    {"Cmd0IdleOnTheLastTry", sim::CardKind::Sd, 2, true, 0x42, 3, 0, 0, 8,
     {on_cmd0(sim::Fault::Kind::NoR1, 1), on_cmd0(sim::Fault::Kind::NoR1, 2), on_cmd0(sim::Fault::Kind::NoR1, 3),
      on_cmd0(sim::Fault::Kind::NoR1, 4), on_cmd0(sim::Fault::Kind::NoR1, 5), on_cmd0(sim::Fault::Kind::NoR1, 6),
      on_cmd0(sim::Fault::Kind::NoR1, 7)}},
};

class BringUp : public CardTest, public ::testing::WithParamInterface<BringUpCase> {};

TEST_P(BringUp, IdentifiesTheCardAndRestoresTheClock) {
    const BringUpCase& c = GetParam();
    options_.card.kind = c.kind;
    options_.card.ready_after_polls = c.ready_after_polls;
    options_.faults = c.faults;
    options_.card.if_cond_echo_flip = c.echo_flip;
    options_.card.ocr_flip = c.ocr_flip;
    if (!c.formatted) use_blank_card();
    fresh([&c](Session& s) {
        std::uint8_t type = 0x5A;
        SDCard_MemoryStart = 0x1234u;  // what an earlier bring-up may have left
        run_driver(s, [] {
            SDCard_Start();
            SDCard_Select(0u);
            SDCard_SD_Clock_SetFractionalDividerRegister(kEntryDivider, 0u);
        });
        s.bus().set_keep_log(true);
        run_driver(s, [&type] { type = SDCard_InitCard(); });

        EXPECT_EQ(type, c.result);
        EXPECT_EQ(SDCard_CardType, c.result);
        auto counts = s.bus().command_counts();
        EXPECT_EQ(counts["ACMD41"], c.acmd41);
        EXPECT_EQ(counts["CMD1"], c.cmd1);
        EXPECT_EQ(counts["CMD58"], c.cmd58);
        EXPECT_EQ(counts["CMD0"], c.cmd0);
        // CRC checking on, then CMD8, right after the card answered idle.
        const bool answered_idle = c.cmd0 < 8 || !c.faults.empty();
        EXPECT_EQ(counts["CMD8"], answered_idle ? 1u : 0u);
        EXPECT_EQ(counts["CMD59"], answered_idle ? 1u : 0u);
        EXPECT_EQ(s.card().crc_checking(), answered_idle && c.kind != sim::CardKind::None);

        EXPECT_EQ(SDCard_Speed, 1u);
        EXPECT_EQ(s.bus().divider(), kEntryDivider);
        const bool identified = (c.result & 0x0Fu) != 0;
        for (const CsWindow& w : cs_windows(s.bus().log())) {
            const bool identification = w.mosi[0] == 0x40 || w.mosi[0] == 0x41 || w.mosi[0] == 0x48 ||
                                        w.mosi[0] == 0x77 || w.mosi[0] == 0x69 || w.mosi[0] == 0x7A ||
                                        w.mosi[0] == 0x7B;
            const std::uint16_t want = identification ? kIdentificationDivider : kEntryDivider;
            for (std::uint16_t d : w.dividers) ASSERT_EQ(d, want) << "command byte " << int{w.mosi[0]};
            EXPECT_TRUE(identified || identification) << "command byte " << int{w.mosi[0]} << " to an unidentified card";
        }

        EXPECT_EQ(SDCard_MemoryStart, identified && c.formatted ? 2048u : 0u);
    });
}

INSTANTIATE_TEST_SUITE_P(Link, BringUp, ::testing::ValuesIn(kBringUpCases),
                         CaseName{});

// ---- The application's run -------------------------------------------------

TEST_F(CardTest, MainSequenceOnAFreshFat16CardRunsWithoutViolation) {
    const harness::RunResult run = run_main();
    EXPECT_EQ(run.end, harness::RunEnd::Idle) << run.stop_reason;
    EXPECT_EQ(run.card_type, 0x42u);
    EXPECT_EQ(run.bringup_passes, 2u);
    EXPECT_TRUE(run.violations.empty()) << ::testing::PrintToString(run.violations);
}

TEST_F(CardTest, MainSequenceWakesTheCardDeselectedAndFramesEveryCommand) {
    fresh([](Session& s) {
        s.bus().set_keep_log(true);
        const auto stop = s.call([] { (void)cardlog_firmware_main(); });
        ASSERT_TRUE(stop.has_value());
        ASSERT_EQ(stop->kind, host::StopKind::Idle) << stop->reason;
        const ByteLog& log = s.bus().log();
        for (const auto& byte : log) ASSERT_TRUE(byte.eth_cs) << "Ethernet chip-select high for every byte";

        const std::vector<CsWindow> windows = cs_windows(log);
        ASSERT_FALSE(windows.empty());
        // Before the first CMD0: the ten wake-up bytes of bring-up and the two
        // fillers of the command, all with chip-select high: 96 clocks, more
        // than the 74 the card needs.
        EXPECT_EQ(windows[0].mosi[0], 0x40);
        EXPECT_EQ(windows[0].idle_before, 12u);
        EXPECT_GE(windows[0].idle_before * 8, 74u);
        EXPECT_GE(s.card().wakeup_clocks(), 74u);

        unsigned go_idle = 0;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const CsWindow& w = windows[i];
            SCOPED_TRACE("command window " + std::to_string(i) + " at log byte " + std::to_string(w.first));
            ASSERT_GE(w.size(), 10u);
            EXPECT_EQ(w.mosi[0] & 0xC0, 0x40) << "a window starts with a command frame";
            EXPECT_EQ(w.mosi.back(), 0xFF) << "and ends with a filler";
            EXPECT_TRUE(w.idle_all_ff);
            // Two fillers before every command; the wake-up bytes come on top
            // before CMD0 of each bring-up.
            const bool wake = w.mosi[0] == 0x40;
            go_idle += wake ? 1 : 0;
            EXPECT_EQ(w.idle_before, wake ? 12u : 2u);
        }
        EXPECT_EQ(go_idle, 2u) << "the application brings the card up twice";
        EXPECT_TRUE(s.bus().violations().empty()) << ::testing::PrintToString(s.bus().violations());
    });
}

}  // namespace
}  // namespace cardlog::test
