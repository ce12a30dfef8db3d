// Sector transfer and the shared sector buffer: the busy-wait bound of a
// write, rejected writes, failed reads, the skip of a read of the buffered
// sector, the write-back of a changed image, writes outside the volume and
// transfers whose block length the card did not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "SDCard_File.h"  // the file layer and every layer below it
#include "link_support.h"

namespace cardlog::test {
namespace {

using test::PrintTo;

// Two sectors in the data area of the FAT16 card, far beyond anything the
// tools put there; the card takes them as byte addresses.
constexpr std::uint32_t kSectorA = 60000u;
constexpr std::uint32_t kSectorB = 60001u;
constexpr std::uint32_t kAddressA = kSectorA * 512u;
constexpr std::uint32_t kAddressB = kSectorB * 512u;

using Sector = std::array<std::uint8_t, 512>;

Sector image_sector(Session& s, std::uint32_t sector) {
    Sector out{};
    s.image().read(std::uint64_t{sector} * 512u, out);
    return out;
}

Sector buffer_image() {
    Sector out{};
    for (std::size_t i = 0; i < 256; ++i) {
        out[i] = SDCard_SectBuf1[i];
        out[256 + i] = SDCard_SectBuf2[i];
    }
    return out;
}

// The sector fill_buffer(seed) makes.
Sector buffer_image_of(std::uint8_t seed) {
    Sector out{};
    for (std::size_t i = 0; i < 256; ++i) {
        out[i] = static_cast<std::uint8_t>(seed + i);
        out[256 + i] = static_cast<std::uint8_t>(seed + 3 * i + 1);
    }
    return out;
}

void fill_buffer(std::uint8_t seed) {
    const Sector image = buffer_image_of(seed);
    std::copy(image.begin(), image.begin() + 256, SDCard_SectBuf1);
    std::copy(image.begin() + 256, image.end(), SDCard_SectBuf2);
}

std::uint8_t read_sector(Session& s, std::uint32_t sector) {
    std::uint8_t status = 0x5A;
    run_driver(s, [&status, sector] { status = SDCard_ReadSect(sector); });
    return status;
}

std::uint8_t write_sector(Session& s, std::uint32_t sector) {
    std::uint8_t status = 0x5A;
    run_driver(s, [&status, sector] { status = SDCard_WriteSect(sector); });
    return status;
}

// Bytes of a CMD24 window other than busy polls: 6 frame bytes, the filler
// after the frame, one poll for R1 (it arrives right after that filler),
// the N_WR byte, the 0xFE token, 512 data bytes, 2 CRC bytes, the data
// response and the trailing filler of the end of command.
constexpr std::size_t kWriteWindowRejected = 6 + 1 + 1 + 1 + 1 + 512 + 2 + 1 + 1;
// An accepted write adds the filler after the data response.
constexpr std::size_t kWriteWindowAccepted = kWriteWindowRejected + 1;

// ---- Busy wait --------------------------------------------------------------

// The card drives 0x00 for write_busy_bytes bytes after the data response.
// The driver clocks one of them as a filler and then polls, so the first
// non-zero answer comes on poll write_busy_bytes (on poll 1 when the card is
// not busy at all).
struct BusyCase {
    const char* name;
    unsigned busy_bytes;
    bool long_busy_fault;  // the card stays busy well past the driver's waits
    std::uint8_t status;
    std::size_t polls;
};

const BusyCase kBusyCases[] = {
    {"NotBusy", 0, false, 0x00, 1},
    {"ShortBusy", 4, false, 0x00, 4},
    {"ReleasedOnTheLastPoll", SDCard_BUSY_POLLS, false, 0x00, SDCard_BUSY_POLLS},
    {"ReleasedAfterTheLastPoll", SDCard_BUSY_POLLS + 1, false, SDCard_FAIL, SDCard_BUSY_POLLS},
    {"StaysBusy", 4, true, SDCard_FAIL, SDCard_BUSY_POLLS},
};

class WriteBusy : public CardTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(WriteBusy, WaitsForTheReleaseUpToTheLastPoll) {
    const BusyCase& c = GetParam();
    options_.card.write_busy_bytes = c.busy_bytes;
    if (c.long_busy_fault) {
        sim::Fault fault;
        fault.kind = sim::Fault::Kind::LongBusy;
        fault.busy_bytes = 4 * SDCard_BUSY_POLLS;
        options_.faults.push_back(fault);
    }
    fresh([&c](Session& s) {
        ASSERT_EQ(bring_up(s), 0x42u);
        fill_buffer(0x11);
        SDCard_DirtyFlag = 1u;
        s.bus().set_keep_log(true);
        EXPECT_EQ(write_sector(s, kSectorA), c.status);
        const std::vector<CsWindow> writes = windows_of(cs_windows(s.bus().log()), 0x58);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].argument(), kAddressA);
        EXPECT_EQ(writes[0].size() - kWriteWindowAccepted, c.polls);
        EXPECT_EQ(SDCard_BuffLoc, kSectorA);
        EXPECT_EQ(SDCard_DirtyFlag & 1u, 0u);
        EXPECT_EQ(SDCard_CardBusy, c.status == 0 ? 0u : SDCard_BUSY_WAIT) << "the next command waits for the release";
        if (c.status == 0) {
            EXPECT_EQ(image_sector(s, kSectorA), buffer_image());
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Link, WriteBusy, ::testing::ValuesIn(kBusyCases),
                         CaseName{});

// ---- The edges of every wait, as the caller sees them -------------------------

// Latencies in the card's time, at the working rate of 2 us a byte: the
// driver waits 200 ms for a read's data token, 500 ms for the end of a
// write's busy time, 9 bytes for R1. After a write whose busy wait ran out,
// the next command waits for the card to release its data line first, so
// the card never sees a command while it is busy.
enum class Op { Read, Write };

struct EdgeCase {
    const char* name;
    Op op;
    void (*card)(harness::RunOptions&);
    std::uint8_t status;
    bool lands;  // a write: the block reaches the card
};

void no_answer_to(harness::RunOptions& o, sim::Fault::Kind kind, int command) {
    sim::Fault fault;
    fault.kind = kind;
    fault.command = command;
    fault.address = kAddressA;
    o.faults.push_back(fault);
}

const EdgeCase kEdges[] = {
    {"TokenAfter199ms", Op::Read, [](harness::RunOptions& o) { o.card.timing.read_access_ns = sim::Latency::fixed(199 * sim::kMs); },
     0x00, false},
    {"TokenAfter201ms", Op::Read, [](harness::RunOptions& o) { o.card.timing.read_access_ns = sim::Latency::fixed(201 * sim::kMs); },
     SDCard_FAIL, false},
    {"TokenNever", Op::Read, [](harness::RunOptions& o) { no_answer_to(o, sim::Fault::Kind::NoDataToken, 17); },
     SDCard_FAIL, false},
    {"ReadR1AfterEightBytes", Op::Read, [](harness::RunOptions& o) { o.card.timing.ncr = sim::Latency::fixed(8); },
     0x00, false},
    {"ReadR1Never", Op::Read, [](harness::RunOptions& o) { no_answer_to(o, sim::Fault::Kind::NoR1, 17); },
     SDCard_FAIL, false},
    {"BusyFor499ms", Op::Write, [](harness::RunOptions& o) { o.card.timing.write_busy_ns = sim::Latency::fixed(499 * sim::kMs); },
     0x00, true},
    // Reported as failed, as every write whose busy wait ran out; the card
    // programs the block all the same.
    {"BusyFor501ms", Op::Write, [](harness::RunOptions& o) { o.card.timing.write_busy_ns = sim::Latency::fixed(501 * sim::kMs); },
     SDCard_FAIL, true},
    {"BusyFor999ms", Op::Write, [](harness::RunOptions& o) { o.card.timing.write_busy_ns = sim::Latency::fixed(999 * sim::kMs); },
     SDCard_FAIL, true},
    {"WriteR1AfterEightBytes", Op::Write, [](harness::RunOptions& o) { o.card.timing.ncr = sim::Latency::fixed(8); },
     0x00, true},
    {"WriteR1Never", Op::Write, [](harness::RunOptions& o) { no_answer_to(o, sim::Fault::Kind::NoR1, 24); },
     SDCard_FAIL, false},
};

// The 512-byte blocks in which two images differ.
std::vector<std::uint64_t> blocks_changed(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after) {
    std::vector<std::uint64_t> changed;
    for (std::size_t at = 0; at < before.size(); at += 512) {
        if (!std::equal(before.begin() + at, before.begin() + at + 512, after.begin() + at)) changed.push_back(at / 512);
    }
    return changed;
}

class WaitEdge : public CardTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(WaitEdge, GivesTheCallerItsResultAndTouchesNoOtherSector) {
    const EdgeCase& c = GetParam();
    c.card(options_);
    fresh([&c](Session& s) {
        // Identified; mounted too unless every read fails.
        ASSERT_EQ(bring_up(s) & 0x0Fu, 0x02u);
        const std::vector<std::uint8_t> before(s.image().bytes().begin(), s.image().bytes().end());
        const std::size_t violations = s.bus().violations().size();  // bring-up leaves ETH_CS alone
        if (c.op == Op::Read) {
            EXPECT_EQ(read_sector(s, kSectorA), c.status);
            EXPECT_EQ(SDCard_BuffLoc, c.status == 0 ? kSectorA : SDCard_NO_SECT);
            if (c.status == 0) {
                EXPECT_EQ(buffer_image(), image_sector(s, kSectorA));
            }
        } else {
            fill_buffer(0x44);
            SDCard_DirtyFlag = 1u;
            EXPECT_EQ(write_sector(s, kSectorA), c.status);
            EXPECT_EQ(SDCard_BuffLoc, kSectorA);
            // The next command: a read of another sector.
            EXPECT_EQ(read_sector(s, kSectorB), 0u);
            EXPECT_FALSE(s.card().busy());
        }
        EXPECT_EQ(s.bus().violations().size(), violations) << s.bus().violations().back();
        const std::vector<std::uint64_t> changed = blocks_changed(before, s.image().bytes());
        EXPECT_EQ(changed, c.lands ? std::vector<std::uint64_t>{kSectorA} : std::vector<std::uint64_t>{});
    });
}

INSTANTIATE_TEST_SUITE_P(Link, WaitEdge, ::testing::ValuesIn(kEdges), CaseName{});

// A write whose card stays busy past both waits, the write's and the next
// command's: that command is not sent, nor any other until a bring-up,
// which waits for the card once more and finds it released.
TEST_F(CardTest, CardStillBusyAfterTheSecondWaitGetsNoCommandUntilTheNextBringUp) {
    sim::Fault fault;
    fault.kind = sim::Fault::Kind::LongBusy;
    fault.busy_bytes = SDCard_BUSY_POLLS * 5 / 2;  // released in the bring-up's wait
    options_.faults.push_back(fault);
    fresh([](Session& s) {
        ASSERT_EQ(bring_up(s), 0x42u);
        const std::size_t violations = s.bus().violations().size();  // bring-up leaves ETH_CS alone
        fill_buffer(0x55);
        SDCard_DirtyFlag = 1u;
        EXPECT_EQ(write_sector(s, kSectorA), SDCard_FAIL);
        const auto commands = s.bus().command_counts();
        EXPECT_EQ(read_sector(s, kSectorB), SDCard_FAIL) << "the wait for the release ran out";
        EXPECT_EQ(read_sector(s, kSectorB), SDCard_FAIL) << "given up: no second wait";
        EXPECT_EQ(SDCard_CardBusy, SDCard_BUSY_LOST);
        EXPECT_EQ(s.bus().command_counts(), commands) << "a command went to the busy card";
        EXPECT_TRUE(s.card().busy());

        EXPECT_EQ(bring_up(s), 0x42u);
        EXPECT_EQ(SDCard_CardBusy, 0u);
        EXPECT_EQ(read_sector(s, kSectorB), 0u);
        EXPECT_EQ(buffer_image(), image_sector(s, kSectorB));
        EXPECT_EQ(image_sector(s, kSectorA), buffer_image_of(0x55)) << "the card programmed the block";
        EXPECT_EQ(s.bus().violations().size(), violations) << s.bus().violations().back();
    });
}

// ---- Rejected write ---------------------------------------------------------

class RejectedWrite : public CardTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(RejectedWrite, FailsWithoutBusyWaitAndStillCountsAsTheSectorImage) {
    sim::Fault fault;
    fault.kind = sim::Fault::Kind::RejectWrite;
    fault.data_response = GetParam();
    options_.faults.push_back(fault);
    fresh([](Session& s) {
        ASSERT_EQ(bring_up(s), 0x42u);
        ASSERT_EQ(read_sector(s, kSectorB), 0u);
        const Sector before = image_sector(s, kSectorA);
        fill_buffer(0x22);
        SDCard_DirtyFlag = 1u;
        s.bus().set_keep_log(true);
        EXPECT_EQ(write_sector(s, kSectorA), SDCard_FAIL);
        const std::vector<CsWindow> writes = windows_of(cs_windows(s.bus().log()), 0x58);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].size(), kWriteWindowRejected) << "no filler and no busy polls after the response";
        EXPECT_EQ(SDCard_BuffLoc, kSectorA);
        EXPECT_EQ(SDCard_DirtyFlag & 1u, 0u);
        EXPECT_EQ(image_sector(s, kSectorA), before);
    });
}

INSTANTIATE_TEST_SUITE_P(Link, RejectedWrite, ::testing::Values(std::uint8_t{0x0B}, std::uint8_t{0x0D}),
                         [](const auto& info) { return info.param == 0x0B ? "CrcError" : "WriteError"; });

// ---- Failed read --------------------------------------------------------------

struct FailedReadCase {
    const char* name;
    sim::Fault::Kind kind;
};

const FailedReadCase kFailedReads[] = {
    {"NoAnswer", sim::Fault::Kind::NoR1},
    {"NoDataToken", sim::Fault::Kind::NoDataToken},
};

class FailedRead : public CardTest, public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(FailedRead, EmptiesTheBufferSoTheNextReadGoesToTheCard) {
    sim::Fault fault;
    fault.kind = GetParam().kind;
    fault.command = 17;
    fault.address = kAddressA;
    fault.nth = 1;  // only the first read of the sector fails
    options_.faults.push_back(fault);
    fresh([](Session& s) {
        ASSERT_EQ(bring_up(s), 0x42u);
        ASSERT_EQ(read_sector(s, kSectorB), 0u);
        ASSERT_EQ(SDCard_BuffLoc, kSectorB);
        EXPECT_EQ(read_sector(s, kSectorA), SDCard_FAIL);
        EXPECT_EQ(SDCard_BuffLoc, SDCard_NO_SECT);

        s.bus().set_keep_log(true);
        EXPECT_EQ(read_sector(s, kSectorA), 0u);
        const std::vector<CsWindow> reads = windows_of(cs_windows(s.bus().log()), 0x51);
        ASSERT_EQ(reads.size(), 1u) << "the retry reads the card";
        EXPECT_EQ(reads[0].argument(), kAddressA);
        EXPECT_EQ(SDCard_BuffLoc, kSectorA);
        EXPECT_EQ(buffer_image(), image_sector(s, kSectorA));
    });
}

INSTANTIATE_TEST_SUITE_P(Link, FailedRead, ::testing::ValuesIn(kFailedReads),
                         CaseName{});

// ---- Data changed in flight ------------------------------------------------------

struct ChangedReadCase {
    const char* name;
    unsigned nth;  // the changed read: the first of the sector, or 0 for every one
    std::uint8_t status;
};

const ChangedReadCase kChangedReads[] = {
    {"OnceIsReadAgain", 1, 0x00},
    {"TwiceFailsTheRead", 0, SDCard_FAIL},
};

class ChangedRead : public CardTest, public ::testing::WithParamInterface<ChangedReadCase> {};

TEST_P(ChangedRead, IsReadOnceMoreAndUsedOnlyWhenItsCrcMatches) {
    const ChangedReadCase& c = GetParam();
    sim::Fault fault;
    fault.kind = sim::Fault::Kind::BadDataCrc;
    fault.command = 17;
    fault.address = kAddressA;
    fault.nth = c.nth;
    options_.faults.push_back(fault);
    fresh([&c](Session& s) {
        ASSERT_EQ(bring_up(s), 0x42u);
        s.bus().set_keep_log(true);
        EXPECT_EQ(read_sector(s, kSectorA), c.status);
        const std::vector<CsWindow> reads = windows_of(cs_windows(s.bus().log()), 0x51);
        ASSERT_EQ(reads.size(), 2u) << "a changed block is read once more, and only once";
        EXPECT_EQ(reads[1].argument(), kAddressA);
        EXPECT_EQ(SDCard_BuffLoc, c.status == 0 ? kSectorA : SDCard_NO_SECT);
        if (c.status == 0) {
            EXPECT_EQ(buffer_image(), image_sector(s, kSectorA));
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Link, ChangedRead, ::testing::ValuesIn(kChangedReads), CaseName{});

// ---- Reading the buffered sector ----------------------------------------------

class BufferedRead : public CardTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BufferedRead, MakesNoCardTrafficAndKeepsTheDirtyBit) {
    const bool dirty = GetParam();
    fresh([dirty](Session& s) {
        ASSERT_EQ(bring_up(s), 0x42u);
        ASSERT_EQ(read_sector(s, kSectorA), 0u);
        if (dirty) {
            SDCard_SectBuf2[7] ^= 0xFF;  // as the byte writer would
            SDCard_DirtyFlag = 1u;
        }
        const Sector held = buffer_image();
        const std::uint64_t bytes = s.bus().bytes();
        EXPECT_EQ(read_sector(s, kSectorA), 0u);
        EXPECT_EQ(s.bus().bytes(), bytes);
        EXPECT_EQ(SDCard_DirtyFlag, dirty ? 1u : 0u);
        EXPECT_EQ(SDCard_BuffLoc, kSectorA);
        EXPECT_EQ(buffer_image(), held);
    });
}

INSTANTIATE_TEST_SUITE_P(Link, BufferedRead, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Dirty" : "Clean"; });

// ---- Write-back before reading another sector ---------------------------------

TEST_F(CardTest, ReadOfAnotherSectorWritesTheChangedImageBackOnceFirst) {
    fresh([](Session& s) {
        ASSERT_EQ(bring_up(s), 0x42u);
        ASSERT_EQ(read_sector(s, kSectorA), 0u);
        fill_buffer(0x33);
        SDCard_DirtyFlag = 1u;
        const Sector changed = buffer_image();
        s.bus().set_keep_log(true);
        EXPECT_EQ(read_sector(s, kSectorB), 0u);

        std::vector<std::uint8_t> commands;
        const std::vector<CsWindow> windows = cs_windows(s.bus().log());
        for (const CsWindow& w : windows) commands.push_back(w.mosi[0]);
        EXPECT_EQ(commands, (std::vector<std::uint8_t>{0x50, 0x58, 0x50, 0x51}))
            << "CMD16, CMD24, CMD16, CMD17";
        ASSERT_EQ(windows.size(), 4u);
        EXPECT_EQ(windows[1].argument(), kAddressA);
        EXPECT_EQ(windows[3].argument(), kAddressB);
        EXPECT_EQ(image_sector(s, kSectorA), changed);
        EXPECT_EQ(SDCard_DirtyFlag & 1u, 0u);
        EXPECT_EQ(SDCard_BuffLoc, kSectorB);
        EXPECT_EQ(buffer_image(), image_sector(s, kSectorB));
    });
}

// ---- Writes outside the volume ---------------------------------------------------

struct OutsideCase {
    const char* name;
    std::uint32_t sector;
};

// The card: partition from sector 2048 to the end of its 65536 sectors.
const OutsideCase kOutside[] = {
    {"PartitionTable", 0},
    {"GapBeforeThePartition", 40},
    {"BootSector", 2048},
    {"LastReservedSector", 2051},
    {"PastTheLastCluster", 0xFFFFFFFFu},  // the first sector after the volume's last cluster
};

class OutsideWrite : public CardTest, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(OutsideWrite, IsRefusedWithNothingOnTheWire) {
    const OutsideCase& c = GetParam();
    fresh([&c](Session& s) {
        ASSERT_EQ(bring_up(s), 0x42u);
        const std::uint32_t address =
            c.sector != 0xFFFFFFFFu ? c.sector : SDCard_DataStart + SDCard_ClusterCount * SDCard_ClusterSize;
        const bool on_card = address < (32u << 20) / 512u;
        const Sector before = on_card ? image_sector(s, address) : Sector{};
        fill_buffer(0x44);
        SDCard_DirtyFlag = 1u;
        s.bus().set_keep_log(true);
        EXPECT_EQ(write_sector(s, address), SDCard_FAIL);
        EXPECT_TRUE(cs_windows(s.bus().log()).empty()) << "no command at all";
        EXPECT_EQ(SDCard_DirtyFlag & 1u, 0u);
        if (on_card) {
            EXPECT_EQ(image_sector(s, address), before);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Link, OutsideWrite, ::testing::ValuesIn(kOutside), CaseName{});

TEST_F(CardTest, NoSectorIsWrittenBeforeAVolumeIsMounted) {
    use_blank_card();
    fresh([](Session& s) {
        EXPECT_EQ(bring_up(s), 0x02u);
        fill_buffer(0x55);
        SDCard_DirtyFlag = 1u;
        s.bus().set_keep_log(true);
        EXPECT_EQ(write_sector(s, kSectorA), SDCard_FAIL);
        EXPECT_TRUE(cs_windows(s.bus().log()).empty());
    });
}

// ---- A block length the card did not take ------------------------------------------

struct LengthCase {
    const char* name;
    bool write;
};

class UnansweredLength : public CardTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(UnansweredLength, MeansNoDataPhaseAndAFailure) {
    const bool write = GetParam().write;
    sim::Fault fault;
    fault.kind = sim::Fault::Kind::NoR1;
    fault.command = 16;
    fault.nth = 0;  // every CMD16 from the mark on goes unanswered
    fresh([write, fault](Session& s) {
        ASSERT_EQ(bring_up(s), 0x42u);
        const Sector before = image_sector(s, kSectorA);
        fill_buffer(0x66);
        SDCard_DirtyFlag = write ? 1u : 0u;
        s.card().inject(fault);
        s.bus().set_keep_log(true);
        EXPECT_EQ(write ? write_sector(s, kSectorA) : read_sector(s, kSectorA), SDCard_FAIL);
        const std::vector<CsWindow> windows = cs_windows(s.bus().log());
        ASSERT_EQ(windows.size(), 1u) << "the CMD16 alone";
        EXPECT_EQ(windows[0].mosi[0], 0x50);
        EXPECT_EQ(image_sector(s, kSectorA), before);
        if (!write) {
            EXPECT_EQ(SDCard_BuffLoc, SDCard_NO_SECT);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Link, UnansweredLength, ::testing::Values(LengthCase{"Read", false}, LengthCase{"Write", true}),
                         CaseName{});

// ---- Offsets into the two buffer halves ------------------------------------

struct OffsetCase {
    std::uint16_t offset;
    std::uint8_t* expected;
};

TEST_F(CardTest, BufferOffsetsMapOntoTheTwoHalvesModulo512) {
    fresh([](Session& s) {
        run_driver(s, [] { SDCard_Start(); });
        const OffsetCase cases[] = {
            {0, &SDCard_SectBuf1[0]},     {255, &SDCard_SectBuf1[255]}, {256, &SDCard_SectBuf2[0]},
            {511, &SDCard_SectBuf2[255]}, {512, &SDCard_SectBuf1[0]},   {515, &SDCard_SectBuf1[3]},
            {768, &SDCard_SectBuf2[0]},   {0xFFFF, &SDCard_SectBuf2[255]},
        };
        for (const OffsetCase& c : cases) EXPECT_EQ(SDCard_GetBuffPtr(c.offset), c.expected) << "offset " << c.offset;
        EXPECT_EQ(SDCard_GetBuffPtr(515), SDCard_GetBuffPtr(3));
    });
}

}  // namespace
}  // namespace cardlog::test
