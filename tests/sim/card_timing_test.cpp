// The card's timing: the named profiles, the seeded draws, and latencies
// that run on the card's own clock (the wire time of the bytes clocked) at
// whatever rate the bytes come.
#include <gtest/gtest.h>

#include <set>

#include "card_timing.h"
#include "board_spi_clock.h"
#include "crc.h"
#include "spi_host.h"

namespace cardlog::sim {
namespace {

using test::find_byte;
using test::first_r1;
using test::SpiHost;

TEST(CardProfile, NamesTheirLatencies) {
    EXPECT_EQ(card_profile("fast"), CardTiming{});
    const CardTiming envelope = *card_profile("envelope");
    EXPECT_EQ(envelope.ncr, Latency::fixed(8));
    EXPECT_EQ(envelope.read_access_ns, Latency::fixed(100 * kMs));
    EXPECT_EQ(envelope.write_busy_ns, Latency::fixed(250 * kMs));
    EXPECT_EQ(envelope.ready_after_ns, Latency::fixed(1000 * kMs));
    const CardTiming random = *card_profile("random");
    EXPECT_EQ(random.ncr, (Latency{1, 8}));
    EXPECT_EQ(random.read_access_ns, (Latency{0, 100 * kMs}));
    EXPECT_EQ(random.write_busy_ns, (Latency{0, 250 * kMs}));
    EXPECT_EQ(random.long_busy_ns, (Latency{100 * kMs, 250 * kMs}));
    EXPECT_EQ(random.profile, "random");
    EXPECT_FALSE(card_profile("slow").has_value());
}

TEST(LatencyDraw, SameSeedSameDrawsEveryValueOfTheRangeInside) {
    LatencyDraw a(7), b(7), c(8);
    std::set<std::uint64_t> seen;
    bool differs = false;
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t x = a(Latency{1, 8});
        EXPECT_EQ(x, b(Latency{1, 8}));
        differs = differs || x != c(Latency{1, 8});
        seen.insert(x);
    }
    EXPECT_EQ(seen, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(differs) << "another seed, other draws";
    EXPECT_EQ(a(Latency::fixed(42)), 42u);
    unsigned ones = 0;
    for (int i = 0; i < 16000; ++i) ones += a.one_in(16) ? 1 : 0;
    EXPECT_NEAR(ones, 1000, 150);
    EXPECT_FALSE(a.one_in(0));
}

// A read's token comes after at least read_token_delay fillers, and at the
// first byte that starts once the access time since R1's end has passed:
// ceil(access / byte time) fillers at the rate in force.
TEST(CardTiming, ReadTokenWaitsForTheAccessTimeAtEitherRate) {
    struct Case {
        std::uint16_t divider;
        std::uint64_t access_ns;
        unsigned min_fillers;
        int fillers;
    };
    const Case cases[] = {
        {test::kFastDivider, 0, 1, 1},          {test::kFastDivider, 100 * kUs, 1, 50},
        {test::kFastDivider, 101 * kUs, 1, 51}, {test::kFastDivider, 1 * kUs, 3, 3},
        {test::kSlowDivider, 100 * kMs, 1, 34},  // 3 ms a byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("divider " + std::to_string(c.divider) + ", access " + std::to_string(c.access_ns) + " ns");
        CardConfig config;
        config.read_token_delay = c.min_fillers;
        config.timing.read_access_ns = Latency::fixed(c.access_ns);
        SpiHost host(config);
        host.init_sd();
        host.bus().set_clock(host::spi_clock(c.divider));
        host.simple(16, 4);
        const std::vector<std::uint8_t> bytes = host.command(17, 8, 200);
        host.end();
        ASSERT_EQ(bytes[1], 0x00);  // R1 after one filler
        EXPECT_EQ(find_byte(bytes, 0xFE), 2 + c.fillers);
    }
}

// Busy lasts at least write_busy_bytes bytes and until the busy time since
// the data response has passed; time between bytes does not count.
TEST(CardTiming, WriteBusyRunsOnTheWireTime) {
    struct Case {
        std::uint64_t busy_ns;
        std::size_t busy_bytes;
    };
    for (const Case c : {Case{0, 4}, Case{6 * kUs, 4}, Case{1 * kMs, 500}, Case{1 * kMs + 1, 501}}) {
        SCOPED_TRACE(std::to_string(c.busy_ns) + " ns");
        CardConfig config;
        config.timing.write_busy_ns = Latency::fixed(c.busy_ns);
        SpiHost host(config);
        host.init_sd();
        ASSERT_EQ(first_r1(host.command(24, 512, 2)), 0x00);
        host.xfer(0xFE);
        const std::vector<std::uint8_t> block(512, 0x5A);
        for (std::uint8_t b : block) host.xfer(b);
        const std::uint16_t crc = crc16(block);
        host.xfer(static_cast<std::uint8_t>(crc >> 8));
        host.xfer(static_cast<std::uint8_t>(crc));
        EXPECT_EQ(host.xfer() & 0x1F, 0x05);
        host.clock().advance_ns(10 * kMs * 1000);  // no clock edges
        EXPECT_EQ(host.wait_ready(), c.busy_bytes);
        host.end();
        EXPECT_EQ(host.image().bytes()[512], 0x5A);
    }
}

// A random card is the same card for the same seed: the same bytes for the
// same host traffic, NCR within the standard's 1 to 8.
TEST(CardTiming, RandomCardRepeatsItselfForItsSeed) {
    const auto traffic = [](std::uint64_t seed) {
        CardConfig config;
        config.timing = *card_profile("random");
        config.timing.seed = seed;
        config.timing.read_access_ns = {0, 100 * kUs};  // short enough for the 200 bytes read below
        SpiHost host(config);
        host.init_sd();
        std::vector<std::uint8_t> all;
        for (std::uint32_t address : {0u, 512u, 1024u, 0u}) {
            host.simple(16, 4);
            const std::vector<std::uint8_t> bytes = host.command(17, address, 200);
            host.end();
            const int r1_at = find_byte(bytes, 0x00);
            EXPECT_GE(r1_at, 1);
            EXPECT_LE(r1_at, 8);
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        return all;
    };
    EXPECT_EQ(traffic(3), traffic(3));
    EXPECT_NE(traffic(3), traffic(4));
}

}  // namespace
}  // namespace cardlog::sim
