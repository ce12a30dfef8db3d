// The bus: wire timing, raw log, the checker's rules and the trace text.
#include "bus.h"
#include "board_spi_clock.h"

#include <gtest/gtest.h>

#include "spi_host.h"

namespace cardlog::sim {
namespace {

using test::first_r1;
using test::SpiHost;

// The bus is built by hand because SpiHost raises ETH_CS and slows the clock before its first
// byte, which would hide the start-up state. A byte is eight SCLK periods at 4 MHz / (divider +
// 1), so it lasts (divider + 1) * 2000 ns: 750 * 2000 = 1,500,000 for the start-up divider 749,
// 2000 for divider 0 and 3,000,000 for 1499.
TEST(Bus, ResetLevelsAndByteTime) {
    test::TempFile file(test::pattern_image(1));
    ImageFile image(file.path());
    SimClock clock;
    SdCard card(CardConfig{}, image);
    Bus bus(clock, card, host::spi_clock_at_start_up());
    EXPECT_TRUE(bus.line(Line::CardCs));
    EXPECT_TRUE(bus.line(Line::CardPwr));
    EXPECT_FALSE(bus.line(Line::EthCs));
    EXPECT_EQ(bus.divider(), 749);
    EXPECT_EQ(bus.byte_time_ns(), 1'500'000u);
    bus.set_clock(host::spi_clock(0));
    EXPECT_EQ(bus.byte_time_ns(), 2'000u);
    bus.set_clock(host::spi_clock(1499));
    EXPECT_EQ(bus.byte_time_ns(), 3'000'000u);
    bus.exchange(0xFF);
    // Exchanging a byte leaves the simulated clock alone. A caller that forgets to advance it
    // would stamp all its bytes with the same time.
    EXPECT_EQ(clock.now_ns(), 0u);  // the caller owns time
}

// The three idle bytes go out before logging is switched on, so they count in bytes() but leave no
// record: one record against four bytes. Selecting the card clocks nothing by itself.
TEST(Bus, RawLogIsKeptOnlyWhenAsked) {
    SpiHost host;
    host.idle(3);
    EXPECT_TRUE(host.bus().log().empty());
    host.bus().set_keep_log(true);
    host.bus().set_line(Line::CardPwr, false);
    host.bus().set_clock(host::spi_clock(5));
    host.select(true);
    host.xfer(0x40);
    ASSERT_EQ(host.bus().log().size(), 1u);
    const Bus::ByteRecord& r = host.bus().log()[0];
    EXPECT_EQ(r.mosi, 0x40);
    EXPECT_EQ(r.miso, 0xFF);
    EXPECT_FALSE(r.cs);
    EXPECT_FALSE(r.pwr);
    EXPECT_TRUE(r.eth_cs);
    EXPECT_EQ(r.divider, 5);
    // The stamp is the start of the byte: three idle bytes of 3 ms each at SpiHost's first
    // divider, 1499. The later change to divider 5 does not rescale time already passed.
    EXPECT_EQ(r.time_ns, 3 * 3'000'000u);
    EXPECT_EQ(host.bus().bytes(), 4u);
}

// A run is an unbroken stretch of bytes with the line low. Bytes 1 to 5 give one entry, and
// raising the line for bytes 6 to 10 arms the rule again, so byte 11 gives the second. Bytes are
// numbered from 1 and stamped at their start: ten bytes of 3 ms come before byte 11, hence
// 0.030000 s.
TEST(Checker, EthernetChipSelectLowIsFlaggedOncePerRun) {
    SpiHost host;
    host.bus().set_line(Line::EthCs, false);
    host.idle(5);
    host.bus().set_line(Line::EthCs, true);
    host.idle(5);
    host.bus().set_line(Line::EthCs, false);
    host.idle(1);
    ASSERT_EQ(host.bus().violations().size(), 2u);
    EXPECT_EQ(host.bus().violations()[0], "byte clocked while ETH_CS is low (byte 1, t=0.000000 s)");
    EXPECT_EQ(host.bus().violations()[1], "byte clocked while ETH_CS is low (byte 11, t=0.030000 s)");
}

TEST(Checker, FastClockWhileTheCardIsIdentified) {
    struct Case {
        std::uint16_t divider;
        bool flagged;
    };
    // The cases straddle the 400 kHz limit for identification: divider 8 gives 4 MHz / 9 = 444 kHz
    // and is flagged, divider 9 gives exactly 400 kHz and is allowed. Three entries are due
    // because app() sends CMD55 ahead of ACMD41, and each command sent too fast is reported: CMD0,
    // CMD55, ACMD41.
    for (const Case c : {Case{0, true}, Case{8, true}, Case{9, false}, Case{749, false}}) {
        SpiHost host;
        host.bus().set_clock(host::spi_clock(c.divider));
        host.idle(10);
        host.simple(0, 0);
        host.app(41, 0);
        EXPECT_EQ(host.bus().violations().size(), c.flagged ? 3u : 0u) << c.divider;
        if (c.flagged) {
            EXPECT_NE(host.bus().violations()[0].find("CMD0 sent at SCLK"), std::string::npos);
            EXPECT_NE(host.bus().violations()[2].find("ACMD41 sent at SCLK"), std::string::npos);
        }
    }
}

TEST(Checker, FastClockOnceReadyIsFine) {
    SpiHost host;
    host.init_sd();
    host.simple(16, 512);
    EXPECT_TRUE(host.bus().violations().empty());
}

TEST(Checker, CommandWhileBusy) {
    SpiHost host;
    host.init_sd();
    host.command(24, 0, 2);
    host.xfer();  // N_WR
    host.xfer(0xFE);
    // 512 data bytes and two CRC bytes. The card answers with its data response only after all
    // 514, so a different count would shift every byte that follows.
    host.xfer_n(514);
    host.xfer();  // data response; 4 busy bytes follow
    host.end();   // one busy byte
    host.simple(13, 0);
    ASSERT_EQ(host.bus().violations().size(), 1u);
    EXPECT_NE(host.bus().violations()[0].find("CMD13 sent while the card is busy"), std::string::npos);
    // Once the busy time is waited out, the same CMD13 adds no entry, so the count stays at one.
    host.wait_ready();
    host.end();
    host.simple(13, 0);
    EXPECT_EQ(host.bus().violations().size(), 1u);
}

TEST(Checker, WriteWithABlockLengthOtherThan512) {
    SpiHost host;
    host.init_sd();
    host.simple(16, 32);
    // The card refuses the command as well, with the parameter error bit (0x40) in R1, so no data
    // block follows. The checker's entry comes on top of that answer.
    EXPECT_EQ(host.simple(24, 0), 0x40);
    ASSERT_EQ(host.bus().violations().size(), 1u);
    EXPECT_NE(host.bus().violations()[0].find("CMD24 with block length 32 (writes need 512)"), std::string::npos);
}

TEST(Checker, ViolationsTheCardSees) {
    SpiHost host;
    host.init_sd();
    host.select(true);
    // 0x51 is the first byte of a CMD17 frame (0x40 + 17). With the two zero bytes and the
    // trailing byte that end() clocks while still selected, the card has taken 4 of 6 frame bytes.
    host.xfer_n(1, 0x51);
    host.xfer_n(2, 0x00);
    host.end();  // frame cut short
    host.command(24, 0, 2);
    host.xfer();  // N_WR
    host.xfer(0xFE);
    // No end() follows here, since its trailing byte would count as data. The idle byte is clocked
    // with the card deselected, so the count stays at 100.
    host.xfer_n(100, 0xAA);
    host.idle(1);  // block cut short; the card notices at the next clock
    ASSERT_EQ(host.bus().violations().size(), 2u);
    EXPECT_NE(host.bus().violations()[0].find("chip-select raised after 4 of 6 command frame bytes"),
              std::string::npos);
    EXPECT_NE(host.bus().violations()[1].find("after 100 of 514 write block bytes"), std::string::npos);
}

// N_WR: at least one byte between a write's R1 and its start token. The
// card takes the token either way; the checker flags the one that came too
// soon, once.
TEST(Checker, WriteStartTokenNeedsAByteAfterR1) {
    for (const unsigned gap : {0u, 1u, 5u}) {
        SpiHost host;
        host.init_sd();
        host.command(24, 0, 2);  // NCR 1, then R1
        host.xfer_n(gap);
        host.xfer(0xFE);
        host.xfer_n(514);
        // Only the low five bits of a data response are defined, and 0x05 means the data were
        // accepted. This holds for gap 0 too: the early token is reported but the write goes
        // through.
        EXPECT_EQ(host.xfer() & 0x1F, 0x05) << "gap " << gap;
        host.wait_ready();
        host.end();
        const auto& found = host.bus().violations();
        if (gap == 0) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_NE(found[0].find("write start token right after R1: N_WR is at least 1 byte"), std::string::npos);
        } else {
            EXPECT_TRUE(found.empty()) << "gap " << gap << ": " << found.front();
        }
    }
}

// A frame the card loses with its power was not cut short by the host.
TEST(Checker, FrameLostWithThePowerIsNoViolation) {
    SpiHost host;
    host.init_sd();
    host.select(true);
    host.xfer_n(3, 0x51);
    Fault cut;
    cut.kind = Fault::Kind::PowerCut;
    // bytes() counts the whole run, bring-up included, so it has to be read after the three frame
    // bytes to place the cut on the next one. Had the card kept its power, the half-sent frame
    // would be reported as in ViolationsTheCardSees.
    cut.after_byte = host.bus().bytes();  // the card dies on the deselected byte
    host.card().inject(cut);
    host.idle(1);
    EXPECT_FALSE(host.card().powered());
    EXPECT_TRUE(host.bus().violations().empty()) << host.bus().violations().front();
}

// The driver's transactions, byte for byte: filler bytes before select, R1
// from the second byte after the frame, one trailing byte.
class DriverLikeHost {
public:
    // Keeps a reference only, so the SpiHost must outlive this object.
    explicit DriverLikeHost(SpiHost& host) : host_(host) {}
    // R1 is taken from a fixed place, not searched for: reply[0] is the gap byte and reply[1] the
    // answer, so it relies on a card that answers in the second byte. With the six frame bytes,
    // three reply bytes and the trailing one, each such command makes the trace's bytes=10.
    std::uint8_t simple(int index, std::uint32_t arg) {
        const std::vector<std::uint8_t> reply = host_.command(index, arg, 3);
        host_.end();
        return reply[1];
    }
    // Clocks up to 254 bytes and drops those that differ from the expected one. An error R1 is
    // therefore not told apart from silence: both end in false once the bytes run out.
    bool check_reply(std::uint8_t expected) {
        for (int i = 0; i < 254; ++i) {
            if (host_.xfer() == expected) return true;
        }
        return false;
    }
    // Returns an empty vector if R1 0x00 or the start token 0xFE does not come. CMD17 is sent with
    // no reply bytes clocked, so that check_reply meets R1 itself, and R1 must be found before the
    // token is looked for. The two CRC bytes are left unread.
    std::vector<std::uint8_t> read(std::uint32_t address, unsigned length) {
        simple(16, length);
        host_.command(17, address, 0);
        std::vector<std::uint8_t> data;
        if (check_reply(0x00) && check_reply(0xFE)) data = host_.xfer_n(length);
        host_.end();
        return data;
    }
    // One reply byte, the gap, is clocked with the frame, and check_reply then finds R1. The
    // result is the card's data response; the busy poll after it does not change it. Polling goes
    // on before end() because a command sent to a busy card is a violation.
    bool write(std::uint32_t address, std::uint8_t fill) {
        simple(16, 512);
        host_.command(24, address, 1);
        bool ok = false;
        if (check_reply(0x00)) {
            host_.xfer();  // N_WR
            host_.xfer(0xFE);
            host_.xfer_n(512, fill);
            host_.xfer_n(2);
            ok = (host_.xfer() & 0x0F) == 0x05;
            if (ok) {
                host_.xfer();
                unsigned polls = 0;
                while (polls < 32768 && host_.xfer() == 0x00) ++polls;
            }
        }
        host_.end();
        return ok;
    }
    // Returns 2 for SD, 1 for MMC, 0 when no card answered ready.
    int bring_up() {
        host_.bus().set_clock(host::spi_clock(test::kSlowDivider));
        // Ten bytes are 80 clocks with the card deselected, above the 74 an SD card needs after
        // power-up before its first command.
        host_.idle(10);
        simple(0, 0);
        int kind = 0;
        for (int pass = 0; pass < 254 && kind == 0; ++pass) {
            simple(55, 0);
            if (simple(41, 0) == 0x00) kind = 2;
        }
        // CMD1 is tried only when no ACMD41 was answered ready, so an MMC card first sits through
        // all 254 SD passes.
        for (int pass = 0; pass < 255 && kind == 0; ++pass) {
            if (simple(1, 0) == 0x00) kind = 1;
        }
        host_.bus().set_clock(host::spi_clock(test::kFastDivider));
        return kind;
    }

private:
    SpiHost& host_;
};

TEST(Trace, GoldenTextOfADriverSequence) {
    CardConfig config;
    config.ready_after_polls = 1;
    config.write_busy_bytes = 3;
    SpiHost host(config);
    DriverLikeHost driver(host);
    driver.bring_up();
    EXPECT_EQ(driver.read(446, 4), (std::vector<std::uint8_t>{test::pattern_byte(446), test::pattern_byte(447),
                                                               test::pattern_byte(448), test::pattern_byte(449)}));
    EXPECT_TRUE(driver.write(1024, 0xE5));
    EXPECT_EQ(driver.read(1024, 512).size(), 512u);
    EXPECT_TRUE(host.bus().violations().empty());
    // The byte counts can be checked by hand. The 4-byte CMD17 is 6 frame, 1 gap, R1, 1 filler,
    // token, 4 data and 1 trailing byte, 15 in all. CMD24 is 6 + 1 + 1 + 1 + 1 + 512 + 2 + 1 = 525
    // up to its data response, then 3 busy bytes, the first ready byte and the trailing one: 530.
    // "idle 12" is bring_up's ten bytes and the two fillers before the select.
    const std::string expected =
        "clock div=1499 sclk=2667Hz\n"
        "eth_cs=1\n"
        "idle 12 cs=1\n"
        "CMD0 arg=00000000 crc=95 r1=01 bytes=10\n"
        "idle 2 cs=1\n"
        "CMD55 arg=00000000 r1=01 bytes=10\n"
        "idle 2 cs=1\n"
        "ACMD41 arg=00000000 r1=01 bytes=10\n"
        "idle 2 cs=1\n"
        "CMD55 arg=00000000 r1=01 bytes=10\n"
        "idle 2 cs=1\n"
        "ACMD41 arg=00000000 r1=00 bytes=10\n"
        "clock div=0 sclk=4000000Hz\n"
        "idle 2 cs=1\n"
        "CMD16 arg=00000004 r1=00 bytes=10\n"
        "idle 2 cs=1\n"
        "CMD17 arg=000001be r1=00 read=4 data=333a4148 bytes=15\n"
        "idle 2 cs=1\n"
        "CMD16 arg=00000200 r1=00 bytes=10\n"
        "idle 2 cs=1\n"
        "CMD24 arg=00000400 r1=00 write=512 data=e5e5e5e5.. resp=05 busy=3 bytes=530\n"
        "idle 2 cs=1\n"
        "CMD16 arg=00000200 r1=00 bytes=10\n"
        "idle 2 cs=1\n"
        "CMD17 arg=00000400 r1=00 read=512 data=e5e5e5e5.. bytes=523\n";
    EXPECT_EQ(host.bus().trace(false), expected);
    const auto counts = host.bus().command_counts();
    EXPECT_EQ(counts.at("CMD55"), 2u);
    EXPECT_EQ(counts.at("ACMD41"), 2u);
    EXPECT_EQ(counts.at("CMD16"), 3u);
    // An application command is counted under its ACMD name alone, not under the plain number as
    // well.
    EXPECT_EQ(counts.count("CMD41"), 0u);
}

TEST(Checker, DriverBringUpOfEachKindIsClean) {
    struct Case {
        CardKind kind;
        int found;
    };
    for (const Case c : {Case{CardKind::Sd, 2}, Case{CardKind::Mmc, 1}, Case{CardKind::None, 0}}) {
        SpiHost host(test::config_for(c.kind, 3));
        DriverLikeHost driver(host);
        EXPECT_EQ(driver.bring_up(), c.found) << card_kind_name(c.kind);
        // The data are not looked at: the read is there to show that the checker stays silent
        // after each outcome of the bring-up, the empty slot included.
        driver.read(446, 64);
        EXPECT_TRUE(host.bus().violations().empty()) << card_kind_name(c.kind);
    }
}

// What a host must not do to a block-addressed card: set a block length,
// address a block beyond the card, or leave a block read before its data
// are all clocked (its CRC may be left, as on every card).
TEST(CheckerHighCapacity, FlagsBlockLengthBlocksBeyondTheCardAndPartialReads) {
    struct Case {
        const char* what;
        int index;
        std::uint32_t arg;
        std::size_t reply;  // bytes clocked after the frame before the trailing byte and deselect
        const char* violation;  // nullptr: none
    };
    // NCR 1, R1, 1 filler, token, 512 data, 2 CRC; end() clocks one byte more.
    const Case cases[] = {
        {"whole block", 17, 63, 1 + 1 + 1 + 1 + 512 + 1, nullptr},
        {"CRC left", 17, 63, 1 + 1 + 1 + 1 + 511, nullptr},
        {"last byte left", 17, 63, 1 + 1 + 1 + 1 + 510, "chip-select raised with 1 of 512 read data bytes not clocked"},
        {"partial", 17, 5, 1 + 1 + 1 + 1 + 4, "chip-select raised with 507 of 512 read data bytes not clocked"},
        {"beyond", 17, 64, 3, "CMD17 arg=00000040 for block 64 of a high-capacity card of 64 blocks"},
        {"block length", 16, 4, 3, "CMD16 sent to a high-capacity card"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpiHost host(test::config_for(CardKind::Sdhc, 0));
        host.reset();
        host.command(8, 0x1AA, 7);
        host.end();
        // Bit 30 tells the card that the host handles high capacity; such a card does not report
        // ready to a host that leaves it out.
        host.app(41, 1u << 30);
        host.bus().set_clock(host::spi_clock(test::kFastDivider));
        // The trailing byte of end() counts as data when the block is unfinished. "partial" clocks
        // 4 data bytes here and a fifth in end(), leaving 507; "last byte left" reaches 511, and
        // "CRC left" exactly 512, which is allowed. Arguments are block numbers, so 63 is the last
        // block of this card and 64 the first beyond it.
        host.command(c.index, c.arg, c.reply);
        host.end();
        // The card sees the raised chip-select only at the next clock, so without this byte a read
        // cut short would not be reported yet.
        host.idle(1);
        const auto& v = host.bus().violations();
        if (c.violation == nullptr) {
            EXPECT_TRUE(v.empty()) << ::testing::PrintToString(v);
        } else {
            ASSERT_EQ(v.size(), 1u) << ::testing::PrintToString(v);
            EXPECT_NE(v[0].find(c.violation), std::string::npos) << v[0];
        }
    }
}

TEST(Trace, TimesOnlyWhenAsked) {
    SpiHost host;
    host.reset();
    const std::string timed = host.bus().trace(true);
    EXPECT_EQ(timed.substr(0, 9), "0.000000 ");
    // Twelve bytes of 3 ms each pass before the CMD0 frame, and a line carries the time at which
    // it starts.
    EXPECT_NE(timed.find("\n0.036000 CMD0 "), std::string::npos) << timed;
    EXPECT_EQ(host.bus().trace(false).find("0.0"), std::string::npos);
}

TEST(Trace, ExtraResponsesErrorsAndFullReads) {
    SpiHost host(test::config_for(CardKind::Sdhc, 0));
    host.reset();
    host.command(8, 0x1AA, 7);
    host.end();
    host.simple(55, 0);
    host.simple(41, 1u << 30);
    host.command(58, 0, 7);
    host.end();
    host.bus().set_clock(host::spi_clock(test::kFastDivider));
    host.simple(17, 64 * 512);         // beyond the card
    // Both CRC bytes are clocked here, which is what makes the trace show dcrc; reads that stop at
    // the data have no such field. The total is 6 + 519 + 1 = 526 bytes.
    host.command(17, 0, 1 + 1 + 2 + 512 + 2 + 1);  // all of it, CRC included
    host.end();
    const std::string trace = host.bus().trace(false);
    EXPECT_NE(trace.find("CMD8 arg=000001aa crc=87 r1=01 r7=000001aa bytes=14"), std::string::npos) << trace;
    // The top byte c0 has bit 31, power-up finished, and bit 30, block addressing, both set.
    EXPECT_NE(trace.find("CMD58 arg=00000000 r1=00 r3=c0ff8000 bytes=14"), std::string::npos);
    EXPECT_NE(trace.find("CMD17 arg=00008000 r1=40 bytes=10"), std::string::npos);
    EXPECT_NE(trace.find("CMD17 arg=00000000 r1=00 read=512 data="), std::string::npos);
    EXPECT_NE(trace.find(".. dcrc=ok bytes=526"), std::string::npos);
}

TEST(Trace, SameBytesSameText) {
    const auto run = [](std::uint64_t extra_delay_ns) {
        SpiHost host;
        DriverLikeHost driver(host);
        driver.bring_up();
        // Moves simulated time without clocking a byte. The untimed text must not change, so that
        // traces can be compared by their bytes alone.
        host.clock().advance_ns(extra_delay_ns);
        driver.read(0, 64);
        return host.bus().trace(false);
    };
    EXPECT_EQ(run(0), run(123'456'789));
}

}  // namespace
}  // namespace cardlog::sim
