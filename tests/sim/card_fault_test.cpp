// Faults injected into the simulated card, and their trace lines.
#include <gtest/gtest.h>

#include "sim/crc.h"
#include "tests/sim/spi_host.h"

namespace cardlog::sim {
namespace {

using test::count_of;
using test::find_byte;
using test::first_r1;
using test::pattern_byte;
using test::SpiHost;

// Card after identification, at the working clock, block length 4.
Fault fault_of(Fault::Kind kind) {
    Fault fault;
    fault.kind = kind;
    return fault;
}

class CardFault : public ::testing::Test {
protected:
    // CMD16 sets four-byte blocks, so a whole read fits in a short reply and the trace lines stay
    // small.
    CardFault() {
        host.init_sd();
        host.simple(16, 4);
    }
    std::uint8_t read_r1(std::uint32_t address) {
        // Twelve reply bytes hold the whole exchange with the default card: filler, R1, filler,
        // token, four data bytes and two CRC bytes make ten. Without an R1 they all read 0xFF,
        // which first_r1 also returns for "none found".
        const std::uint8_t r1 = first_r1(host.command(17, address, 12));
        host.end();
        return r1;
    }
    // CMD24 of a block of `fill`; returns the data response byte (0xFF when
    // there was no data phase) and waits out the busy time.
    std::uint8_t write(std::uint32_t address, std::uint8_t fill) {
        // The block length stays at 512 afterwards, so a later read_r1 in the same test would
        // clock only the start of its block.
        host.simple(16, 512);
        std::uint8_t response = 0xFF;
        if (first_r1(host.command(24, address, 2)) == 0x00) {
            // Token, 512 data bytes and two bytes in the CRC's place; the byte clocked right after
            // them is the data response. The 0xFF pair is not a computed CRC, and the tests still
            // expect such a block to be accepted.
            host.xfer(0xFE);
            host.xfer_n(512, fill);
            host.xfer_n(2, 0xFF);
            response = host.xfer();
            busy = host.wait_ready();
        }
        host.end();
        return response;
    }
    SpiHost host;
    // Busy bytes counted by the last write() that reached its data phase. A refused CMD24 leaves
    // the older value here.
    std::size_t busy = 0;
};

TEST_F(CardFault, NoR1ForTheNthCommandOfAKind) {
    Fault fault = fault_of(Fault::Kind::NoR1);
    fault.command = 17;
    // Only CMD17 advances the count: address 0 is match 1 and is served, address 4 is match 2 and
    // gets no R1, and address 8 is served because the fault is spent.
    fault.nth = 2;
    host.card().inject(fault);
    EXPECT_EQ(host.simple(16, 4), 0x00);  // other commands do not count
    EXPECT_EQ(read_r1(0), 0x00);
    EXPECT_EQ(read_r1(4), 0xFF);
    EXPECT_EQ(read_r1(8), 0x00);
    const std::string trace = host.bus().trace(false);
    EXPECT_EQ(count_of(trace, "! fault: no-r1 on CMD17 arg=00000004 (match 2)"), 1u) << trace;
    EXPECT_NE(trace.find("CMD17 arg=00000004 r1=none"), std::string::npos);
}

TEST_F(CardFault, NoR1AtAnAddressOnEveryMatch) {
    Fault fault = fault_of(Fault::Kind::NoR1);
    fault.address = 0x200;
    fault.nth = 0;
    host.card().inject(fault);
    EXPECT_EQ(read_r1(0x200), 0xFF);
    EXPECT_EQ(read_r1(0x204), 0x00);
    EXPECT_EQ(host.simple(16, 0x200), 0xFF);    // any command with that argument
    EXPECT_EQ(host.card().block_length(), 4u);  // not executed
    EXPECT_EQ(read_r1(0x200), 0xFF);
    EXPECT_EQ(count_of(host.bus().trace(false), "! fault: no-r1"), 3u);
}

TEST_F(CardFault, NoDataToken) {
    Fault fault = fault_of(Fault::Kind::NoDataToken);
    host.card().inject(fault);
    // A four-byte block would be over after about ten bytes, so 600 leave ample room for a late
    // token to show up.
    const std::vector<std::uint8_t> bytes = host.command(17, 0, 600);
    host.end();
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(find_byte(bytes, 0xFE), -1);
    // Comparing the whole reply also rules out stray data without a token: everything but the R1
    // at index 1 must be an undriven 0xFF.
    EXPECT_EQ(bytes, [] {
        std::vector<std::uint8_t> expected(600, 0xFF);
        expected[1] = 0x00;
        return expected;
    }());
    EXPECT_EQ(read_r1(0), 0x00);  // the fault fired once
    const std::string trace = host.bus().trace(false);
    EXPECT_NE(trace.find("CMD17 arg=00000000 r1=00 token=none"), std::string::npos) << trace;
    EXPECT_NE(trace.find("! fault: no-data-token on CMD17"), std::string::npos);
}

// A trace that ends inside a command (the run stopped there) shows the wait
// it ended in as "cut", not as a card that never answered; once the command
// is over the same wait reads "none".
TEST_F(CardFault, AWaitTheTraceEndsInIsCutNotNone) {
    struct Case {
        Fault::Kind fault;
        int command;
        const char* cut;   // the line while the command is open
        const char* over;  // once chip-select went high
    };
    const Case cases[] = {
        {Fault::Kind::NoR1, 17, "CMD17 arg=00000000 r1=cut bytes=12", "CMD17 arg=00000000 r1=none bytes=13"},
        {Fault::Kind::NoDataToken, 17, "CMD17 arg=00000000 r1=00 token=cut bytes=12",
         "CMD17 arg=00000000 r1=00 token=none bytes=13"},
        {Fault::Kind::LongBusy, 24, "CMD24 arg=00000000 r1=00 write=cut bytes=12",
         "CMD24 arg=00000000 r1=00 write=none bytes=13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        SpiHost fresh;
        fresh.init_sd();
        fresh.simple(16, c.command == 24 ? 512 : 4);
        fresh.card().inject(fault_of(c.fault));
        (void)fresh.command(c.command, 0, 6);  // the frame and 6 bytes, chip-select still low
        EXPECT_NE(fresh.bus().trace(false).find(std::string(c.cut) + "\n"), std::string::npos)
            << fresh.bus().trace(false);
        fresh.end();  // a filler, then chip-select high: the trace may end here, the command is over
        EXPECT_NE(fresh.bus().trace(false).find(std::string(c.over) + "\n"), std::string::npos)
            << fresh.bus().trace(false);
    }
}

TEST_F(CardFault, RejectedWriteLeavesTheImage) {
    for (std::uint8_t response : {std::uint8_t{0x0B}, std::uint8_t{0x0D}}) {
        Fault fault = fault_of(Fault::Kind::RejectWrite);
        fault.data_response = response;
        host.card().inject(fault);
        EXPECT_EQ(write(1024, 0x99), response);
        // A rejected block is not programmed, so the first byte after the response is already
        // non-zero and wait_ready counts nothing.
        EXPECT_EQ(busy, 0u);
        EXPECT_EQ(host.image().bytes()[1024], pattern_byte(1024));
    }
    // With no fault left, the same write to the same address goes through, which shows that the
    // unchanged byte above was due to the rejection.
    EXPECT_EQ(write(1024, 0x99), 0x05);  // each fault fired once
    EXPECT_EQ(host.image().bytes()[1024], 0x99);
    const std::string trace = host.bus().trace(false);
    EXPECT_EQ(count_of(trace, "! fault: reject-write on CMD24 arg=00000400"), 2u) << trace;
    EXPECT_NE(trace.find("resp=0d"), std::string::npos);
}

TEST_F(CardFault, LongBusy) {
    Fault fault = fault_of(Fault::Kind::LongBusy);
    fault.busy_bytes = 40000;
    host.card().inject(fault);
    EXPECT_EQ(write(0, 0x44), 0x05);
    // wait_ready counts the zero bytes up to its default limit, so that limit must not be below
    // 40000 or the count would stop short.
    EXPECT_EQ(busy, 40000u);
    EXPECT_EQ(host.image().bytes()[0], 0x44);
    EXPECT_EQ(write(512, 0x45), 0x05);
    // The fault was used up by the first write, so the second has the default four busy bytes
    // again.
    EXPECT_EQ(busy, 4u);
    EXPECT_NE(host.bus().trace(false).find("busy=40000 "), std::string::npos);
}

// An R1 with error bits: the command is not executed and has no data phase.
TEST(CardFaultKind, ErrorR1RefusesTheMatchingCommand) {
    struct Case {
        int command;
        std::uint32_t arg;
        std::uint8_t r1;
    };
    const Case cases[] = {{16, 512, 0x40}, {17, 0x200, 0x20}, {24, 0x400, 0x08}, {55, 0, 0x84}};
    for (const Case& c : cases) {
        SCOPED_TRACE("CMD" + std::to_string(c.command));
        SpiHost fresh;
        fresh.init_sd();
        Fault fault = fault_of(Fault::Kind::ErrorR1);
        fault.command = c.command;
        fault.r1 = c.r1;
        fresh.card().inject(fault);
        // The block length is 512 here, so a served read would need about 518 bytes with R1, token
        // and CRC. 600 bytes would therefore show any data phase.
        const std::vector<std::uint8_t> reply = fresh.command(c.command, c.arg, 600);
        if (c.command == 24) {  // a host that sends its block anyway: the card ignores it
            fresh.xfer(0xFE);
            fresh.xfer_n(514, 0x77);
        }
        fresh.end();
        // Bit 7 of an R1 is zero on the wire, as that is how a host tells it from filler. The card
        // masks the configured value, so 0x84 goes out as 0x04.
        const std::uint8_t sent = c.r1 & 0x7F;
        EXPECT_EQ(reply[1], sent);
        EXPECT_EQ(find_byte(reply, 0xFE, 2), -1);  // no read data
        EXPECT_EQ(fresh.card().block_length(), 512u);
        EXPECT_EQ(fresh.image().bytes()[0x400], pattern_byte(0x400));
        EXPECT_EQ(fresh.simple(c.command == 55 ? 55 : 13, 0), 0x00);  // the fault fired once, the card works on
        char r1_text[3];
        std::snprintf(r1_text, sizeof r1_text, "%02x", static_cast<unsigned>(sent));
        const std::string trace = fresh.bus().trace(false);
        EXPECT_EQ(count_of(trace, "! fault: error-r1 on CMD" + std::to_string(c.command)), 1u) << trace;
        // In the trace, "bytes=" follows the R1 directly; a read with a data phase has "token=" or
        // "read=" in that place.
        EXPECT_NE(trace.find(" r1=" + std::string(r1_text) + " bytes="), std::string::npos) << trace;
    }
}

// Faults of a read's data phase, with what the host sees and the trace line.
TEST(CardFaultKind, ReadDataPhaseFaults) {
    struct Case {
        Fault::Kind kind;
        std::uint8_t error_token;
        const char* fault_text;
        const char* trace_text;
    };
    const Case cases[] = {
        {Fault::Kind::ErrorToken, 0x01, "! fault: error-token on CMD17 arg=00000200 (match 1) token=01",
         "CMD17 arg=00000200 r1=00 token=01 "},
        {Fault::Kind::ErrorToken, 0xE8, "! fault: error-token on CMD17 arg=00000200 (match 1) token=08",
         "CMD17 arg=00000200 r1=00 token=08 "},
        {Fault::Kind::BadDataCrc, 0, "! fault: bad-data-crc on CMD17 arg=00000200 (match 1): data inverted",
         "CMD17 arg=00000200 r1=00 read=4 data="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault_text);
        SpiHost fresh;
        fresh.init_sd();
        fresh.simple(16, 4);
        Fault fault = fault_of(c.kind);
        fault.address = 0x200;
        fault.error_token = c.error_token;
        fresh.card().inject(fault);
        EXPECT_EQ(fresh.simple(17, 0), 0x00);  // another address does not count
        const std::vector<std::uint8_t> bytes = fresh.command(17, 0x200, 12);
        fresh.end();
        ASSERT_EQ(bytes[1], 0x00);
        const std::string trace = fresh.bus().trace(false);
        EXPECT_EQ(count_of(trace, c.fault_text), 1u) << trace;
        EXPECT_NE(trace.find(c.trace_text), std::string::npos) << trace;
        if (c.kind == Fault::Kind::ErrorToken) {
            EXPECT_EQ(bytes[3], c.error_token & 0x1F);
            EXPECT_EQ(find_byte(bytes, 0xFE), -1);
            continue;
        }
        ASSERT_EQ(bytes[3], 0xFE);
        std::uint8_t truth[4];
        for (unsigned i = 0; i < 4; ++i) {
            truth[i] = pattern_byte(0x200 + i);
            EXPECT_EQ(bytes[4 + i], static_cast<std::uint8_t>(~truth[i]));
        }
        const std::uint16_t crc = crc16(truth);
        EXPECT_EQ(bytes[8], crc >> 8);  // the CRC of the true data
        EXPECT_EQ(bytes[9], crc & 0xFF);
        EXPECT_NE(trace.find("dcrc=bad"), std::string::npos) << trace;
    }
}

TEST(CardPowerCut, AfterByteNTheCardIsDead) {
    SpiHost host;
    host.init_sd();
    // The fault counts bytes from the start of the bus, not from its injection, so the total is
    // taken after init_sd() and the length of the coming exchange is added.
    const std::uint64_t cut_after = host.bus().bytes() + 2 + 6 + 2;  // idle, frame, delay and R1
    Fault fault = fault_of(Fault::Kind::PowerCut);
    fault.after_byte = cut_after;
    host.card().inject(fault);
    const std::vector<std::uint8_t> reply = host.command(13, 0, 3);
    EXPECT_EQ(reply[1], 0x00);  // R1 was byte cut_after
    EXPECT_EQ(reply[2], 0xFF);  // R2 lost with the power
    host.end();
    EXPECT_FALSE(host.card().powered());
    // A card without power drives nothing, so every reply byte is 0xFF and no R1 is found.
    EXPECT_EQ(host.simple(16, 4), 0xFF);
    const std::string trace = host.bus().trace(false);
    EXPECT_NE(trace.find("! fault: power-cut after byte " + std::to_string(cut_after)), std::string::npos) << trace;
}

TEST(CardPowerCut, WriteInItsBusyTimeNeverLands) {
    CardConfig config;
    config.write_busy_bytes = 100;
    SpiHost host(config);
    host.init_sd();
    host.command(24, 512, 2);
    host.xfer(0xFE);
    host.xfer_n(514, 0x66);
    EXPECT_EQ(host.xfer(), 0x05);
    host.xfer_n(10);
    host.card().power_cut();
    EXPECT_EQ(host.xfer(), 0xFF);
    host.end();
    host.idle(200);
    EXPECT_EQ(host.image().bytes()[512], pattern_byte(512));
    const std::string trace = host.bus().trace(false);
    EXPECT_NE(trace.find("! fault: write to 00000200 lost"), std::string::npos) << trace;
    EXPECT_NE(trace.find("! fault: power-cut by the test"), std::string::npos);
}

}  // namespace
}  // namespace cardlog::sim

namespace cardlog::sim {
namespace {

// A cut while a block is programmed loses it whole, or, with the torn
// option, leaves its first part new; a cut before the block was taken
// leaves the block old either way. The cut's outcome says which it was.
TEST(CardPowerCut, TornOrLostBlock) {
    using CutBlock = FaultOutcome::CutBlock;
    struct Case {
        bool torn;
        std::uint64_t cut_into;  // bytes after the command's frame starts
        unsigned new_bytes;      // how many bytes of the block landed
        const char* event;
        CutBlock block;  // what the outcome says the cut did
    };
    // Frame 6, delay 1, R1 1, token 1, data and CRC 514, response 1, busy 100.
    const Case cases[] = {
        {true, 6 + 2 + 1 + 514 + 1 + 50, 256, "! fault: write to 00000200 torn: first 256 bytes new, the rest old",
         CutBlock::Torn},
        {false, 6 + 2 + 1 + 514 + 1 + 50, 0, "! fault: write to 00000200 lost", CutBlock::Lost},
        // In the data phase: nothing was being programmed, nothing torn.
        {true, 6 + 2 + 1 + 300, 0, "! fault: power-cut after byte", CutBlock::None},
        {true, 6 + 2 + 1 + 514 + 1 + 200, 512, "CMD24 arg=00000200 r1=00 write=512", CutBlock::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        CardConfig config;
        config.write_busy_bytes = 100;
        SpiHost host(config);
        host.init_sd();
        host.idle(2);
        Fault fault;
        fault.kind = Fault::Kind::PowerCut;
        fault.torn = c.torn;
        fault.after_byte = host.bus().bytes() + c.cut_into;
        host.card().inject(fault);
        host.send_frame(24, 512);
        host.xfer_n(2);
        host.xfer(0xFE);
        host.xfer_n(514, 0x66);
        host.xfer();
        host.wait_ready(300);
        host.end();
        host.idle(300);
        const std::span<const std::uint8_t> image = host.image().bytes();
        for (unsigned i = 0; i < 512; ++i) {
            ASSERT_EQ(image[512 + i], i < c.new_bytes ? 0x66 : pattern_byte(512 + i)) << "byte " << i;
        }
        const std::string trace = host.bus().trace(false);
        EXPECT_NE(trace.find(c.event), std::string::npos) << trace;
        const std::vector<FaultOutcome> outcomes = host.card().fault_outcomes();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].cut_block, c.block);
        EXPECT_EQ(outcomes[0].cut_address, c.block == CutBlock::None ? 0u : 512u);
    }
}

}  // namespace
}  // namespace cardlog::sim
