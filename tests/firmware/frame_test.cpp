// Command frames and pacing on the wire, judged from the bus's byte log and
// the virtual clock.
#include <gtest/gtest.h>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "link_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

using Bytes = std::vector<std::uint8_t>;

// ---- Frames ---------------------------------------------------------------

struct FrameCase {
    const char* name;
    void (*op)();
    // Per command window, in order: its first bytes as sent, the last frame
    // byte its CRC7 with the end bit. A simple command is listed whole: six
    // frame bytes, three response bytes, one trailing filler, nothing more.
    std::vector<Bytes> windows;
    std::vector<bool> whole;  // the window is exactly the listed bytes
};

const Bytes kSimpleTail = {0xFF, 0xFF, 0xFF, 0xFF};

Bytes simple(Bytes frame) {
    frame.insert(frame.end(), kSimpleTail.begin(), kSimpleTail.end());
    return frame;
}

const FrameCase kFrameCases[] = {
    {"GoIdleCarriesItsCrc", [] { (void)SDCard_Cmd_00(); },
     {simple({0x40, 0x00, 0x00, 0x00, 0x00, 0x95})}, {true}},
    {"SetBlockLength512", [] { (void)SDCard_SetSize(512u); },
     {simple({0x50, 0x00, 0x00, 0x02, 0x00, 0x15})}, {true}},
    {"PartitionTableReadAt446", [] { (void)SDCard_GetTable(); },
     {simple({0x50, 0x00, 0x00, 0x00, 0x42, 0xD5}), {0x51, 0x00, 0x00, 0x01, 0xBE, 0x6B}}, {true, false}},
    {"IdentificationPair",
     [] {
         (void)SDCard_Cmd_55();
         (void)SDCard_ACmd_41(0u);
     },
     {simple({0x77, 0x00, 0x00, 0x00, 0x00, 0x65}), simple({0x69, 0x00, 0x00, 0x00, 0x00, 0xE5})}, {true, true}},
    {"HighCapacityPollCarriesHcs", [] { (void)SDCard_ACmd_41(SDCard_HCS); },
     {simple({0x69, 0x40, 0x00, 0x00, 0x00, 0x77})}, {true}},
    // The answers of CMD8 and CMD58 are R1 and four bytes.
    {"InterfaceCondition", [] { (void)SDCard_Cmd_08(); },
     {{0x48, 0x00, 0x00, 0x01, 0xAA, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, {true}},
    {"OperatingConditionsRegister", [] { (void)SDCard_Cmd_58(); },
     {{0x7A, 0x00, 0x00, 0x00, 0x00, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, {true}},
    {"MmcOperatingCondition", [] { (void)SDCard_Cmd_01(); },
     {simple({0x41, 0x00, 0x00, 0x00, 0x00, 0xF9})}, {true}},
};

class Frames : public CardTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(Frames, AreSentWithTwoDeselectedFillersBeforeAndOneFillerAfter) {
    const FrameCase& c = GetParam();
    fresh([&c](Session& s) {
        ASSERT_EQ(bring_up(s), 0x42u);
        s.bus().set_keep_log(true);
        run_driver(s, c.op);
        const std::vector<CsWindow> windows = cs_windows(s.bus().log());
        ASSERT_EQ(windows.size(), c.windows.size());
        for (std::size_t w = 0; w < windows.size(); ++w) {
            SCOPED_TRACE("command window " + std::to_string(w));
            const CsWindow& got = windows[w];
            const Bytes& want = c.windows[w];
            ASSERT_GE(got.size(), want.size());
            EXPECT_EQ(Bytes(got.mosi.begin(), got.mosi.begin() + static_cast<long>(want.size())), want);
            if (c.whole[w]) {
                EXPECT_EQ(got.size(), want.size());
            }
            EXPECT_EQ(got.mosi.back(), 0xFF) << "the last byte before deselect is a filler";
            EXPECT_EQ(got.idle_before, 2u) << "two fillers with chip-select high come first";
            EXPECT_TRUE(got.idle_all_ff);
        }
        EXPECT_TRUE(s.bus().line(sim::Line::CardCs)) << "the card is deselected at the end";
    });
}

INSTANTIATE_TEST_SUITE_P(Link, Frames, ::testing::ValuesIn(kFrameCases),
                         CaseName{});

// ---- R1 position ------------------------------------------------------------

// The driver takes as R1 the first byte with bit 7 clear among the 9 after
// the frame (NCR is 1 to 8 bytes), then clocks one more byte. CMD58 is used
// because its OCR bytes follow R1, so the bytes after it are not all
// fillers: with a ready card the card sends <NCR x 0xFF> 0x00 0x80 0xFF ...
// after the frame.
struct R1Case {
    const char* name;
    unsigned ncr;
    std::uint8_t expected;  // what the driver takes as R1
    std::size_t window;     // bytes of the command window
};

const R1Case kR1Cases[] = {
    {"AfterOneByte", 1, 0x00, 10},     // FF [00] 80: frame, 3 response bytes, 1 filler
    {"AtOnce", 0, 0x00, 9},            // [00] 80
    {"AfterEightBytes", 8, 0x00, 17},  // 8 x FF [00] 80
    {"TooLate", 9, 0xFF, 17},          // 9 x FF, R1 in the byte after: not taken
};

class R1Position : public CardTest, public ::testing::WithParamInterface<R1Case> {};

TEST_P(R1Position, IsTheFirstByteWithBit7ClearWithinNine) {
    const R1Case& c = GetParam();
    fresh([&c](Session& s) {
        (void)bring_up(s);
        ASSERT_FALSE(s.card().idle());
        s.card().set_ncr(sim::Latency::fixed(c.ncr));  // from here on
        s.bus().set_keep_log(true);
        std::uint8_t r1 = 0x5A;
        run_driver(s, [&r1] {
            SDCard_Cmd(0x7Au, 0u);  // CMD58 READ_OCR
            r1 = SDCard_GetR1();
            SDCard_EndCmd();
        });
        const std::vector<CsWindow> windows = cs_windows(s.bus().log());
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(windows[0].size(), c.window);
        EXPECT_EQ(r1, c.expected);
    });
}

INSTANTIATE_TEST_SUITE_P(Link, R1Position, ::testing::ValuesIn(kR1Cases),
                         CaseName{});

// ---- Pacing -----------------------------------------------------------------

// Byte time on the wire: 8 bits x 6 block clocks x (divider + 1) / 24 MHz.
constexpr std::uint64_t kByteAtWorkingRate = 2'000;        // divider 0
constexpr std::uint64_t kByteAtIdentification = 3'000'000;  // divider 1499
constexpr std::uint64_t kMs = 1'000'000;

struct PacingCase {
    const char* name;
    void (*op)();
    std::uint8_t speed;
    std::uint16_t divider;
    std::uint64_t waits_ms;  // CyDelay time
    std::uint64_t total_ns;  // waits plus 12 bytes on the wire
};

void set_block_length() { (void)SDCard_SetSize(512u); }
void go_idle() { (void)SDCard_Cmd_00(); }

const PacingCase kPacingCases[] = {
    // after select, after the frame, after deselect: 3 x 100 ms + 12 x 3 ms = 336 ms
    {"SimpleCommandAtIdentificationRate", set_block_length, 0, 1499, 300, 300 * kMs + 12 * kByteAtIdentification},
    {"SimpleCommandAtWorkingRate", set_block_length, 1, 0, 0, 12 * kByteAtWorkingRate},
    {"SimpleCommandFastClockStillPaced", set_block_length, 0, 0, 300, 300 * kMs + 12 * kByteAtWorkingRate},
    // 200 ms before select, 100 ms after select, none after the frame, 100 ms after deselect
    {"GoIdleAtIdentificationRate", go_idle, 0, 1499, 400, 400 * kMs + 12 * kByteAtIdentification},
    {"GoIdleAtWorkingRate", go_idle, 1, 0, 200, 200 * kMs + 12 * kByteAtWorkingRate},
};

class Pacing : public CardTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(Pacing, CommandTakesItsWaitsAndByteTime) {
    const PacingCase& c = GetParam();
    fresh([&c](Session& s) {
        ASSERT_EQ(bring_up(s), 0x42u);
        SDCard_Speed = c.speed;
        run_driver(s, [&c] { SDCard_SD_Clock_SetFractionalDividerRegister(c.divider, 0u); });
        const std::uint64_t t0 = s.clock().now_ns();
        const std::uint64_t delay0 = s.platform().delay_ms_total;
        const std::uint64_t bytes0 = s.bus().bytes();
        run_driver(s, c.op);
        EXPECT_EQ(s.bus().bytes() - bytes0, 12u);
        EXPECT_EQ(s.platform().delay_ms_total - delay0, c.waits_ms);
        EXPECT_EQ(s.clock().now_ns() - t0, c.total_ns);
    });
}

INSTANTIATE_TEST_SUITE_P(Link, Pacing, ::testing::ValuesIn(kPacingCases),
                         CaseName{});

}  // namespace
}  // namespace cardlog::test
