// Block length, reads, writes and the bus behaviour of the simulated card.
#include <gtest/gtest.h>

#include "crc.h"
#include "board_spi_clock.h"
#include "spi_host.h"

namespace cardlog::sim {
namespace {

using test::find_byte;
using test::first_r1;
using test::pattern_byte;
using test::SpiHost;

TEST(CardBlockLength, AcceptsOneTo512) {
    SpiHost host;
    host.init_sd();
    struct Case {
        std::uint32_t length;
        std::uint8_t r1;
        unsigned in_force;
    };
    // All cases run on one card, so their order matters: a refused length must leave the last
    // accepted one in force. 0 and 513 therefore still show 512, and 0x10000 shows the 2 set just
    // before it.
    for (const Case c : {Case{1, 0x00, 1}, Case{512, 0x00, 512}, Case{0, 0x40, 512}, Case{513, 0x40, 512},
                         Case{2, 0x00, 2}, Case{0x10000, 0x40, 2}}) {
        EXPECT_EQ(host.simple(16, c.length), c.r1) << c.length;
        EXPECT_EQ(host.card().block_length(), c.in_force) << c.length;
    }
}

// A read as a host makes it: block length, CMD17, enough bytes for the
// whole answer.
struct ReadResult {
    std::uint8_t r1;
    std::vector<std::uint8_t> bytes;  // everything after the frame
};

// The R1 of CMD16 is dropped, so a refused length would leave the previous one in force for the
// read. The 120 spare bytes must hold both delays, R1, the token and the CRC: with delays of 8 and
// 100 and a length of 4, the answer takes 8 + 1 + 100 + 1 + 4 + 2 = 116 of the 124 bytes clocked.
ReadResult read_at(SpiHost& host, std::uint32_t length, std::uint32_t address) {
    host.simple(16, length);
    std::vector<std::uint8_t> bytes = host.command(17, address, length + 120);
    host.end();
    return {first_r1(bytes), bytes};
}

TEST(CardRead, ReturnsExactlyTheBlockLengthWithinOne512Block) {
    struct Case {
        std::uint32_t length, address;
        std::uint8_t r1;
    };
    // A read may end on a 512-byte boundary but not cross it: 4 bytes at 1020 stop at 1024 and
    // pass, while 4 at 1022 would reach 1026 and get 0x20. The image ends at 64 * 512, so a read
    // starting there gets 0x40, and the last case takes its final two bytes.
    const Case cases[] = {
        {512, 0, 0x00},     {512, 1024, 0x00},   {2, 510, 0x00},     {4, 1020, 0x00},
        {32, 480, 0x00},    {64, 446, 0x00},     {1, 511, 0x00},     {2, 511, 0x20},
        {64, 480, 0x20},    {512, 1, 0x20},      {4, 1022, 0x20},    {512, 64 * 512, 0x40},
        {2, 64 * 512 - 2, 0x00},
    };
    SpiHost host;
    host.init_sd();
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + " at " + std::to_string(c.address));
        const ReadResult read = read_at(host, c.length, c.address);
        EXPECT_EQ(read.r1, c.r1);
        const int r1_at = 1;  // after the one-byte response delay
        EXPECT_EQ(read.bytes[r1_at], c.r1);
        if (c.r1 != 0x00) {
            EXPECT_EQ(find_byte(read.bytes, 0xFE, r1_at + 1), -1) << "no data after an error";
            continue;
        }
        ASSERT_EQ(read.bytes[r1_at + 1], 0xFF);  // token delay 1
        ASSERT_EQ(read.bytes[r1_at + 2], 0xFE);
        // With the default delays the answer is filler, R1, filler, token, so data starts at index
        // 4. The CRC follows it, high byte first, and then the line is back at 0xFF.
        const std::size_t data = r1_at + 3;
        for (std::uint32_t i = 0; i < c.length; ++i) ASSERT_EQ(read.bytes[data + i], pattern_byte(c.address + i)) << i;
        const std::uint16_t crc = crc16(std::span<const std::uint8_t>(read.bytes.data() + data, c.length));
        EXPECT_EQ(read.bytes[data + c.length], crc >> 8);
        EXPECT_EQ(read.bytes[data + c.length + 1], crc & 0xFF);
        EXPECT_EQ(read.bytes[data + c.length + 2], 0xFF);
    }
    EXPECT_TRUE(host.bus().violations().empty());
}

TEST(CardRead, DelaysFollowTheConfiguration) {
    struct Case {
        unsigned response_delay, token_delay;
    };
    // The token is expected at response delay + 1 + token delay: for 3 and 7 that is index 11, for
    // 8 and 100 index 109.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 7}, Case{8, 100}}) {
        CardConfig config;
        config.timing.ncr = Latency::fixed(c.response_delay);
        config.read_token_delay = c.token_delay;
        SpiHost host(config);
        host.init_sd();
        const ReadResult read = read_at(host, 4, 8);
        EXPECT_EQ(read.r1, 0x00);
        for (unsigned i = 0; i < c.response_delay; ++i) EXPECT_EQ(read.bytes[i], 0xFF);
        EXPECT_EQ(read.bytes[c.response_delay], 0x00);
        EXPECT_EQ(find_byte(read.bytes, 0xFE), static_cast<int>(c.response_delay + 1 + c.token_delay));
    }
}

TEST(CardRead, DeselectEndsTheTransfer) {
    SpiHost host;
    host.init_sd();
    // The block length is still 512 here. Four of the 100 bytes go to the delays, R1 and token, so
    // the card is cut off after 96 data bytes.
    host.command(17, 512, 100);  // stop half-way through the block
    host.end();
    EXPECT_EQ(host.simple(16, 2), 0x00);  // the card listens again
    // A different address from the abandoned read, so leftover data from that transfer would not
    // match the pattern expected at 600.
    const ReadResult read = read_at(host, 2, 600);
    EXPECT_EQ(read.bytes[4], pattern_byte(600));
}

// A write as a host makes it: CMD24, wait for R1, token, data, CRC, then
// `tail` more bytes (data response and busy). The card stays selected.
std::vector<std::uint8_t> write_at(SpiHost& host, std::uint32_t address, std::uint8_t fill, std::size_t tail = 40) {
    // Two bytes are enough only for a response delay of at most one byte; with a longer one R1
    // would not be seen and no block would be sent.
    const std::vector<std::uint8_t> reply = host.command(24, address, 2);
    std::vector<std::uint8_t> after;
    // When the command is refused nothing more is clocked and the result is empty, so a caller
    // must expect acceptance or check the size before indexing.
    if (first_r1(reply) == 0x00) {
        host.xfer(0xFE);
        std::vector<std::uint8_t> block(512, fill);
        for (std::uint8_t b : block) host.xfer(b);
        const std::uint16_t crc = crc16(block);
        host.xfer(static_cast<std::uint8_t>(crc >> 8));
        host.xfer(static_cast<std::uint8_t>(crc));
        after = host.xfer_n(tail);
    }
    return after;
}

TEST(CardWrite, AcceptsAligned512ByteBlocksOnly) {
    SpiHost host;
    host.init_sd();
    EXPECT_EQ(first_r1(host.command(24, 100, 3)), 0x20);
    host.end();
    EXPECT_EQ(first_r1(host.command(24, 64 * 512, 3)), 0x40);
    host.end();
    // Address 1024 is aligned and inside the image, so only the block length of 64 can cause this
    // refusal.
    host.simple(16, 64);
    EXPECT_EQ(first_r1(host.command(24, 1024, 3)), 0x40);
    // A block sent anyway is ignored: no data response, image unchanged.
    host.xfer(0xFE);
    // 520 bytes span the 512 of data, 2 of CRC and 6 more in which a data response would show up.
    const std::vector<std::uint8_t> rest = host.xfer_n(520, 0x00);
    host.end();
    EXPECT_EQ(find_byte(rest, 0x05), -1);
    EXPECT_EQ(host.image().bytes()[1024], pattern_byte(1024));
}

TEST(CardWrite, DataResponseThenBusyThenTheImageChanges) {
    for (unsigned busy : {0u, 1u, 4u, 1000u}) {
        CardConfig config;
        config.write_busy_bytes = busy;
        SpiHost host(config);
        host.init_sd();
        // A tail of 1 takes just the data response, leaving all the busy bytes for the loop below
        // to count.
        const std::vector<std::uint8_t> after = write_at(host, 1536, 0x3C, 1);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0] & 0x1F, 0x05);
        host.select(true);
        std::size_t held = 0;
        // The limit of busy + 10 ends the loop even if the card never releases the line. For a
        // busy time of 4, the image must be unchanged after held bytes 1 to 3; the fourth is not
        // checked, and the next byte must not be 0x00.
        while (held < busy + 10 && host.xfer() == 0x00) {  // still selected
            ++held;
            if (held < busy) {
                ASSERT_EQ(host.image().bytes()[1536], pattern_byte(1536)) << "written while busy";
            }
        }
        host.end();
        EXPECT_EQ(held, busy);
        EXPECT_FALSE(host.card().busy());
        EXPECT_EQ(host.image().bytes()[1536], 0x3C);
        // 1536 and 2047 are the first and last bytes of the block; 1535 and 2048 are its
        // neighbours and must keep their pattern.
        EXPECT_EQ(host.image().bytes()[2047], 0x3C);
        EXPECT_EQ(host.image().bytes()[2048], pattern_byte(2048));
        EXPECT_EQ(host.image().bytes()[1535], pattern_byte(1535));
    }
}

TEST(CardWrite, BusyRunsOnWhileDeselected) {
    CardConfig config;
    config.write_busy_bytes = 10;
    SpiHost host(config);
    host.init_sd();
    write_at(host, 512, 0x77, 1);
    host.end();  // clocks the first busy byte
    EXPECT_TRUE(host.card().busy());
    host.idle(5);
    host.select(true);
    // The ten busy bytes are used up as 1 by end(), 5 while idle and 4 here, so the next byte
    // reads 0xFF.
    EXPECT_EQ(host.xfer_n(4), (std::vector<std::uint8_t>(4, 0x00)));
    EXPECT_EQ(host.xfer(), 0xFF);
    EXPECT_EQ(host.image().bytes()[512], 0x77);
}

TEST(CardWrite, CrcCheckingWhenTheHostTurnsItOn) {
    SpiHost host;
    host.init_sd();
    EXPECT_EQ(host.simple(59, 1), 0x00);
    EXPECT_EQ(host.simple(16, 512), 0x00);  // helper frames carry correct CRCs
    // The third argument replaces the frame's correct CRC byte. With checking on, the card answers
    // with the CRC error bit, 0x08.
    EXPECT_EQ(host.simple(16, 512, 0xFF), 0x08);
    // Correct block CRC: accepted.
    EXPECT_EQ(write_at(host, 0, 0x11, 1)[0] & 0x1F, 0x05);
    // Waiting out the default four busy bytes lets the first write finish before the next command
    // is sent.
    EXPECT_EQ(host.wait_ready(), 4u);
    host.end();
    // Wrong block CRC: data CRC error, nothing written.
    host.command(24, 512, 2);
    host.xfer(0xFE);
    host.xfer_n(512, 0x22);
    host.xfer_n(2, 0x00);
    // The low five bits hold the data response; 0x0B reports a CRC error, where 0x05 means
    // accepted.
    EXPECT_EQ(host.xfer() & 0x1F, 0x0B);
    host.end();
    EXPECT_EQ(host.image().bytes()[512], pattern_byte(512));
}

TEST(CardBus, DeselectedCardIgnoresFrames) {
    SpiHost host;
    host.init_sd();
    // A whole CMD0 frame and polls with chip-select high.
    for (std::uint8_t b : {0x40, 0x00, 0x00, 0x00, 0x00, 0x95, 0xFF, 0xFF, 0xFF}) EXPECT_EQ(host.xfer(b), 0xFF);
    // An executed CMD0 would have put the card back into idle state, so a card that is still ready
    // shows the frame was ignored.
    EXPECT_FALSE(host.card().idle());
    EXPECT_EQ(host.simple(16, 4), 0x00);
    EXPECT_EQ(host.card().block_length(), 4u);
}

TEST(CardBus, AbsentCardLeavesTheLineHigh) {
    CardConfig config;
    config.kind = CardKind::None;
    SpiHost host(config);
    // Ten bytes give 80 clocks, above the 74 a card needs to wake up, so the silence that follows
    // is not due to a short wake-up.
    host.idle(10);
    for (int index : {0, 55, 41, 1, 16, 17}) {
        const std::vector<std::uint8_t> reply = host.command(index, 0, 20);
        host.end();
        EXPECT_EQ(reply, std::vector<std::uint8_t>(20, 0xFF)) << index;
    }
    host.bus().set_clock(host::spi_clock(test::kFastDivider));
    host.simple(17, 0);
    EXPECT_FALSE(host.card().in_identification());
    EXPECT_TRUE(host.bus().violations().empty());
}

}  // namespace
}  // namespace cardlog::sim
